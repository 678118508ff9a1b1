// What a user record sees of the address book that made it: the provider's MAPIUID its
// identifiers carry, the module whose resources its details page uses, and MAPI's support
// object. The backend is one; each user holds a reference on it.
#pragma once

#include "base/gunknown.h"
#include "mapidefs.h"
#include "mapiptr.h"
#include "mapispi.h"
#include "windows.h"

class UserHome : public CUnknown {
 public:
  UserHome(HINSTANCE instance, IMAPISupport* support)
      : ProviderUID{},  // a home that sets no UID of its own has all zeroes
        Instance(instance),
        Support(ComPtr<IMAPISupport>::AddRefed(support)) {}

  MAPIUID ProviderUID;
  HINSTANCE Instance;
  ComPtr<IMAPISupport> Support;
};
