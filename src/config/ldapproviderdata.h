// The configuration record: every setting of one address book, stored as properties of the
// message service's profile section under the tags of kProfileSettings.
#pragma once

#include <array>
#include <string>

#include "config/profilesettings.h"
#include "mapidefs.h"

class CLDAPProfileData {
 public:
  CLDAPProfileData() { Reset(); }
  ~CLDAPProfileData() { Reset(); }

  void Reset();
  // Fills the record from values as GetProps returns them: each tag of the table, matched as a
  // whole, sets its field; anything else (PT_ERROR values included) is skipped, so a missing
  // or wrongly typed property leaves its field at the default.
  void LoadProps(ULONG count, const SPropValue* values);
  // Builds one value per setting in profile-list order in one MAPI buffer that the caller frees. When
  // an allocation fails everything is freed and the result is 0 values and null.
  void BuildProps(ULONG* count, LPSPropValue* values) const;

  std::string DisplayName;
  LONG ShowNamesBy;
  std::string Comment;
  std::string ServerName;
  LONG Port;
  bool UseSSL;
  bool UseVersion3;
  bool DeepSearch;
  std::string SearchDN;
  LONG TimeOut;
  std::string SchemaMapping;
  std::string CacheFileName;
  std::array<BYTE, 16> ReservedId;
  std::string SearchString;
  bool Authenticate;
  std::string BindDN;
  std::string Password;
};
