// Editing the settings of one address book: the record read from a profile section, shown in
// the configuration dialog, and written back after OK. The service entry and the backend's
// Configure both run it.
#pragma once

#include <string>

#include "mapispi.h"

// The name the LDAP backend goes by; the configuration dialog shows it as its caption.
inline constexpr const char* kLDAPBackendName = "Pernix LDAP Address Book";

// Reads the configuration record from `section`, shows the configuration dialog for it titled
// `caption` and, after OK, writes all 17 properties back with one SetProps (no SaveChanges:
// profile sections are not transacted). S_OK also when the user cancels; MAPI_E_NO_SUPPORT
// when this process cannot show a window.
HRESULT ConfigureProfileSection(IProfSect* section, const std::string& caption);
