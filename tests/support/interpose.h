// Tests that watch the LDAP calls define a function under the call's own name; the real one is
// found behind it.
#pragma once

#include <dlfcn.h>

#include <cstdlib>

// The next definition of `symbol` (a mangled name) after the caller's own; aborts when there is
// none, since a test that cannot reach the real call cannot run.
template <class Function>
Function* Real(const char* symbol) {
  void* found = dlsym(RTLD_NEXT, symbol);
  if (!found) std::abort();
  return reinterpret_cast<Function*>(found);
}
