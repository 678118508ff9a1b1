/*
 * Empties the backend's containers under its lock, then releases them and its users unlocked.
 */
#include "backend_cycles.h"

#include <utility>

void BreakBackendCycles(ABLDAPBackeEnd& backend) {
  ComPtr<IABContainer> root, dir;
  {
    ObjectLock lock(backend);
    root = std::move(backend.RootContainer);
    dir = std::move(backend.DirContainer);
  }
  root.reset();
  dir.reset();
  backend.ClearUsers();
}
