// An advise sink that lives on a test's stack: it counts the references the table takes and
// gives back (`refs`, one for the test itself) and never deletes itself. A test's sink adds
// OnNotify.
#pragma once

#include "mapicode.h"
#include "mapidefs.h"

class StackAdviseSink : public IMAPIAdviseSink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, LPVOID* out) override {
    *out = nullptr;
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  virtual ~StackAdviseSink() = default;

  ULONG refs = 1;
};
