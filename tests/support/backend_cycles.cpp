#include "backend_cycles.h"

#include <utility>

#include "provider/cabcontainer.h"

void BreakBackendCycles(ABLDAPBackeEnd& backend) {
  ComPtr<CABContainer> root, dir;
  {
    ObjectLock lock(backend);
    root = std::move(backend.RootContainer);
    dir = std::move(backend.DirContainer);
  }
  root.reset();
  dir.reset();
  backend.ClearUsers();
}
