/*
 * Locates the address book's service in a profile and reads the settings in its section.
 * StoredSettings::Read must come first: it fetches every profile setting in one GetProps. Stored
 * then finds a setting's answer at the index its record has in that list, and Text, Number and
 * Flag build on Stored and fall back to the record's default.
 */
#include "profile_service.h"

#include <cstring>

#include "client_session.h"
#include "config/profilesettings.h"
#include "mapiutil.h"

HRESULT FindAddressBookService(IMsgServiceAdmin* services, MAPIUID& uid) {
  ComPtr<IMAPITable> table;
  HRESULT hr = services->GetMsgServiceTable(0, table.put());
  Rows rows;
  // Asking for 0x7FFFFFFF rows fetches the whole table in one call.
  if (SUCCEEDED(hr)) hr = table->QueryRows(0x7FFFFFFF, 0, rows.put());
  if (FAILED(hr)) return hr;
  for (ULONG i = 0; i < rows.size(); ++i) {
    const SPropValue* name = PpropFindProp(rows[i].lpProps, rows[i].cValues, PR_SERVICE_NAME);
    const SPropValue* id = PpropFindProp(rows[i].lpProps, rows[i].cValues, PR_SERVICE_UID);
    // Rows lacking a name or a UID are skipped; the first name match whose UID has MAPIUID's size
    // wins.
    if (name && id && name->Value.lpszA && std::strcmp(name->Value.lpszA, kServiceName) == 0 &&
        id->Value.bin.cb == sizeof uid) {
      std::memcpy(&uid, id->Value.bin.lpb, sizeof uid);
      return S_OK;
    }
  }
  return MAPI_E_NOT_FOUND;
}

HRESULT StoredSettings::Read(IProfSect* section) {
  count_ = 0;
  return section->GetProps(ProfilePropTags(), 0, &count_, values_.put_typed());
}

const SPropValue* StoredSettings::Stored(ULONG tag) const {
  const ProfileSetting* setting = FindSetting(tag);
  if (!setting || !values_) return nullptr;
  // GetProps answers in the order asked, a missing property as a PT_ERROR value.
  const std::size_t i = SettingIndex(*setting);
  // A PT_ERROR answer, or one of another type, carries a different tag, so it reads as missing.
  return i < count_ && values_.get()[i].ulPropTag == tag ? &values_.get()[i] : nullptr;
}

std::string StoredSettings::Text(ULONG tag) const {
  const SPropValue* value = Stored(tag);
  return value && value->Value.lpszA ? value->Value.lpszA : "";
}

LONG StoredSettings::Number(ULONG tag) const {
  const SPropValue* value = Stored(tag);
  if (value) return value->Value.l;
  const ProfileSetting* setting = FindSetting(tag);
  return setting ? setting->byDefault : 0;
}

bool StoredSettings::Flag(ULONG tag) const {
  const SPropValue* value = Stored(tag);
  if (value) return value->Value.b != 0;
  const ProfileSetting* setting = FindSetting(tag);
  return setting && setting->byDefault != 0;
}
