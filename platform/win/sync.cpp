#include "windows.h"

#include <atomic>
#include <mutex>
#include <new>

namespace {
// The section's lock, made by the first thread that needs it; a thread that loses the race to
// store its own takes the winner's.
std::recursive_mutex& MutexOf(LPCRITICAL_SECTION cs) {
  std::atomic_ref<void*> slot(cs->lock);
  void* lock = slot.load(std::memory_order_acquire);
  if (!lock) {
    auto* made = new std::recursive_mutex();
    if (slot.compare_exchange_strong(lock, made, std::memory_order_acq_rel, std::memory_order_acquire))
      lock = made;
    else
      delete made;
  }
  return *static_cast<std::recursive_mutex*>(lock);
}
}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs) { cs->lock = nullptr; }
void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete static_cast<std::recursive_mutex*>(cs->lock);
  cs->lock = nullptr;
}
void EnterCriticalSection(LPCRITICAL_SECTION cs) { MutexOf(cs).lock(); }
void LeaveCriticalSection(LPCRITICAL_SECTION cs) { MutexOf(cs).unlock(); }
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return MutexOf(cs).try_lock() ? TRUE : FALSE; }

LONG InterlockedIncrement(LONG volatile* value) {
  return std::atomic_ref<LONG>(*const_cast<LONG*>(value)).fetch_add(1) + 1;
}
LONG InterlockedDecrement(LONG volatile* value) {
  return std::atomic_ref<LONG>(*const_cast<LONG*>(value)).fetch_sub(1) - 1;
}
