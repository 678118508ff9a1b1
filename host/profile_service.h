// The address book's message service in a MAPI profile, and the settings stored in its
// profile section, read as the configuration record reads them.
#pragma once

#include <string>

#include "mapiptr.h"
#include "mapix.h"

// The address book's message service in MAPI's service catalogue.
constexpr const char* kServiceName = "PXBL";

// Looks for the address book's service among the profile's services: S_OK with its UID in
// `uid`, MAPI_E_NOT_FOUND when the profile holds none, or the result of the failing call.
HRESULT FindAddressBookService(IMsgServiceAdmin* services, MAPIUID& uid);

// The settings of one service section, read with one GetProps of the profile property list.
// A setting the section lacks, or holds with another type, reads as the record's default.
class StoredSettings {
 public:
  HRESULT Read(IProfSect* section);

  // The stored value of the setting `tag`, or null when the section lacks it.
  const SPropValue* Stored(ULONG tag) const;
  std::string Text(ULONG tag) const;
  LONG Number(ULONG tag) const;
  bool Flag(ULONG tag) const;

 private:
  ULONG count_ = 0;
  MapiBuffer<SPropValue> values_;
};
