/*
 * Implements the base object and the MAPI memory helpers. The three allocation routines start as
 * the platform's and are replaced together through SetMemoryRoutines. CUnknown pairs an
 * interlocked count, which starts at one for its creator, with a critical section that lives as
 * long as the object. NewPropValueArray and AllocateMore set hr and raise, so they must run inside
 * Guarded, while CopyPropList wraps its own body.
 */
#include "base/gunknown.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "base/guard.h"
#include "mapiguid.h"

LPALLOCATEBUFFER pfnAllocateBuffer = MAPIAllocateBuffer;
LPALLOCATEMORE pfnAllocateMore = MAPIAllocateMore;
LPFREEBUFFER pfnFreeBuffer = MAPIFreeBuffer;

HRESULT SetMemoryRoutines(LPALLOCATEBUFFER allocateBuffer, LPALLOCATEMORE allocateMore, LPFREEBUFFER freeBuffer) {
  // Every caller of the routines calls them unchecked; a missing one keeps the set in use.
  if (!allocateBuffer || !allocateMore || !freeBuffer) return MAPI_E_INVALID_PARAMETER;
  pfnAllocateBuffer = allocateBuffer;
  pfnAllocateMore = allocateMore;
  pfnFreeBuffer = freeBuffer;
  return S_OK;
}

CUnknown::CUnknown() : RefCount(1) { InitializeCriticalSection(&CritSect); }

CUnknown::~CUnknown() { DeleteCriticalSection(&CritSect); }

HRESULT STDMETHODCALLTYPE CUnknown::QueryInterface(REFIID iid, LPVOID* out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  // Only IID_IUnknown is answered, and the pointer handed out carries its own reference for the
  // caller to release.
  if (iid == IID_IUnknown) {
    *out = this;
    AddRef();
    return S_OK;
  }
  return MAPI_E_INTERFACE_NOT_SUPPORTED;
}

ULONG STDMETHODCALLTYPE CUnknown::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&RefCount)); }

ULONG STDMETHODCALLTYPE CUnknown::Release() {
  // The count the decrement left, not a second plain read of RefCount: that read would race
  // with the other threads' interlocked changes.
  const LONG remaining = InterlockedDecrement(&RefCount);
  if (remaining != 0) return static_cast<ULONG>(remaining);
  // The last reference is gone: the virtual destructor frees the derived object and deletes its
  // critical section.
  delete this;
  return 0;
}

void CUnknown::Lock() { EnterCriticalSection(&CritSect); }
void CUnknown::Unlock() { LeaveCriticalSection(&CritSect); }

BOOL WINAPI DllEntryPoint(HINSTANCE, DWORD, LPVOID) { return TRUE; }

MapiBuffer<SPropValue> NewPropValueArray(ULONG count, HRESULT& hr) {
  // The check divides rather than multiplies, so that count * sizeof(SPropValue) cannot wrap past
  // ULONG before the allocation sees it.
  if (count > std::numeric_limits<ULONG>::max() / sizeof(SPropValue)) {
    hr = MAPI_E_NOT_ENOUGH_MEMORY;
    RaiseFailure("Out of memory");
  }
  MapiBuffer<SPropValue> values(pfnFreeBuffer);
  hr = pfnAllocateBuffer(static_cast<ULONG>(count * sizeof(SPropValue)), values.put());
  // A success code that still leaves a null buffer is also reported as exhaustion.
  if (FAILED(hr) || !values) {
    if (SUCCEEDED(hr)) hr = MAPI_E_NOT_ENOUGH_MEMORY;
    values.release();
    RaiseFailure("Out of memory");
  }
  std::memset(values.get(), 0, count * sizeof(SPropValue));
  return values;
}

LPVOID AllocateMore(std::size_t size, LPVOID root, HRESULT& hr) {
  if (size > std::numeric_limits<ULONG>::max()) {
    hr = MAPI_E_NOT_ENOUGH_MEMORY;
    RaiseFailure("Out of memory");
  }
  LPVOID block = nullptr;
  // The block is linked to root, so freeing the root with the free routine frees this block as
  // well.
  hr = pfnAllocateMore(static_cast<ULONG>(size), root, &block);
  if (FAILED(hr)) RaiseFailure("Out of memory");
  if (!block) {
    hr = MAPI_E_NOT_ENOUGH_MEMORY;
    RaiseFailure("Out of memory");
  }
  return block;
}

HRESULT CopyPropList(const SPropTagArray& list, ULONG flags, LPSPropTagArray* out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  HRESULT hr = MAPI_E_NO_SUPPORT;
  return Guarded(hr, [&] {
    if (flags & MAPI_UNICODE) {
      hr = MAPI_E_BAD_CHARWIDTH;
      RaiseFailure("Do not support UNICODE");
    }
    MapiBuffer<SPropTagArray> tags(pfnFreeBuffer);
    hr = pfnAllocateBuffer(CbNewSPropTagArray(list.cValues), tags.put());
    if (FAILED(hr) || !tags) {
      if (SUCCEEDED(hr)) hr = MAPI_E_NOT_ENOUGH_MEMORY;
      tags.release();
      RaiseFailure("Unable to allocate array");
    }
    // Copies the count and all its tags in one block, whose size CbNewSPropTagArray gives for
    // list.cValues.
    std::memcpy(tags.get(), &list, CbNewSPropTagArray(list.cValues));
    *out = tags.release();
    hr = S_OK;
  });
}

int TracedCount(const CUnknown& object, int change) {
  // Reads the count atomically but apart from the interlocked step, so another thread may change
  // it in between: a count of 2 traced for a Release shows 1.
  return static_cast<int>(std::atomic_ref<const LONG>(object.RefCount).load()) + change;
}
