/*
 * Reads the address book's settings record from a profile section, shows it in the configuration
 * dialog and, after OK, writes the edited properties back. The buffers and the record live outside
 * the guarded lambda, which captures them by reference. Each failure sets hr before it raises, so
 * hr carries the code that explains the failure.
 */
#include "config/configure.h"

#include <memory>

#include "base/guard.h"
#include "base/gunknown.h"
#include "config/configdialog.h"
#include "config/ldapproviderdata.h"
#include "mapiptr.h"

HRESULT ConfigureProfileSection(IProfSect* section, const std::string& caption) {
  // The value that stands until the guarded code sets its own.
  HRESULT hr = MAPI_E_NO_SUPPORT;
  MapiBuffer<SPropValue> stored(pfnFreeBuffer);
  MapiBuffer<SPropValue> edited(pfnFreeBuffer);
  std::unique_ptr<CLDAPProfileData> data;
  return Guarded(hr, [&] {
    if (!section) {
      hr = MAPI_E_INVALID_PARAMETER;
      RaiseFailure("ERROR: no profile section");
    }
    data = std::make_unique<CLDAPProfileData>();
    ULONG count = 0;
    // Only the tags that ProfilePropTags names are read, and LoadProps takes whatever count
    // GetProps reports.
    hr = section->GetProps(ProfilePropTags(), 0, &count, stored.put_typed());
    if (FAILED(hr)) RaiseFailure("ERROR: getting the profile properties");
    data->LoadProps(count, stored.get());

    switch (ShowConfigDialog(caption, *data)) {
      case DialogEnd::NoDisplay: hr = MAPI_E_NO_SUPPORT; RaiseFailure("ERROR: no display for the configuration dialog");
      // A broken installation, not a process that cannot show windows.
      case DialogEnd::Missing:
        hr = MAPI_E_CALL_FAILED;
        RaiseFailure("ERROR: the configuration dialog cannot be loaded");
      case DialogEnd::OutOfMemory: hr = E_OUTOFMEMORY; RaiseFailure("Out of memory");
      case DialogEnd::Cancelled: break;
      case DialogEnd::Ok: {
        ULONG editedCount = 0;
        data->BuildProps(&editedCount, edited.put_typed());
        // Nothing is written unless BuildProps produced the full property set; a shorter set still
        // ends in S_OK.
        if (editedCount == PROFILE_PROP_COUNT) {
          hr = section->SetProps(editedCount, edited.get(), nullptr);
          if (FAILED(hr)) RaiseFailure("ERROR: Setting the profile properties");
        }
        break;
      }
    }
    // Reached after Cancelled as well as after a saved OK, so a cancel reports success.
    hr = S_OK;
  });
}
