// The address book's settings as a profile stores them: one row per setting with its property,
// its name and its defaults. The configuration record reads and writes the profile through this
// table, and pxab's client commands, which build without the provider, read the same table: so
// this header needs MAPI's types and nothing of the provider.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "mapidefs.h"
#include "mapitags.h"

// Our own profile properties, in the range MAPI leaves to providers. UseSSL, BindDN and Password
// lie in the top sixteen IDs, which MAPI keeps as secure profile properties.
constexpr ULONG PR_LDAP_SHOW_NAMES_BY = PROP_TAG(PT_LONG, 0x6601);
constexpr ULONG PR_LDAP_SERVER_NAME = PROP_TAG(PT_STRING8, 0x6602);
constexpr ULONG PR_LDAP_PORT = PROP_TAG(PT_LONG, 0x6603);
constexpr ULONG PR_LDAP_AUTHENTICATE = PROP_TAG(PT_BOOLEAN, 0x6604);
constexpr ULONG PR_LDAP_SEARCH_DN = PROP_TAG(PT_STRING8, 0x6605);
constexpr ULONG PR_LDAP_TIMEOUT = PROP_TAG(PT_LONG, 0x6607);
constexpr ULONG PR_LDAP_SCHEMA_MAPPING = PROP_TAG(PT_STRING8, 0x6611);
constexpr ULONG PR_LDAP_RESERVED_ID = PROP_TAG(PT_BINARY, 0x6612);
constexpr ULONG PR_LDAP_VERSION3 = PROP_TAG(PT_BOOLEAN, 0x6613);
constexpr ULONG PR_LDAP_DEEP_SEARCH = PROP_TAG(PT_BOOLEAN, 0x6614);
constexpr ULONG PR_LDAP_CACHE_FILE_NAME = PROP_TAG(PT_STRING8, 0x6616);
constexpr ULONG PR_LDAP_SEARCH_STRING = PROP_TAG(PT_STRING8, 0x6617);
constexpr ULONG PR_LDAP_USE_SSL = PROP_TAG(PT_BOOLEAN, 0x67F1);
constexpr ULONG PR_LDAP_BIND_DN = PROP_TAG(PT_STRING8, 0x67F2);
constexpr ULONG PR_LDAP_PASSWORD = PROP_TAG(PT_STRING8, 0x67F3);

struct ProfileSetting {
  // The configuration record's field that holds the setting, and the name pxab's commands
  // give it (`pxab profile --set ServerName=...`, the keys of `pxab profile show`).
  const char* name;
  // The property that stores it. Its type is the setting's type: PT_STRING8 (a text, stored
  // even when empty), PT_LONG, PT_BOOLEAN (a flag, written as 0 or 1) or PT_BINARY (16 bytes).
  ULONG tag;
  // The property's name as pxab shows it.
  const char* tagName;
  // The record's default for a number or a flag (1 for true). Every text defaults to empty,
  // the binary to 16 zero bytes. A setting the profile lacks reads as this default.
  LONG byDefault;
  // The directory manager's default for its field of the same name (AttribList, filled from
  // SchemaMapping). The manager has no field for DisplayName, ShowNamesBy, Comment, Port and
  // ReservedId. Only UseVersion3 differs on purpose: a bare manager leaves the protocol version
  // to the library, while a new profile asks for version 3.
  LONG managerDefault;
};

// Every setting, in the order of the profile property list: the tag array handed to GetProps
// and the value array written back are in this order. New settings go at the end.
inline constexpr ProfileSetting kProfileSettings[] = {
    {"DisplayName", PR_DISPLAY_NAME, "PR_DISPLAY_NAME", 0, 0},
    {"ShowNamesBy", PR_LDAP_SHOW_NAMES_BY, "PR_LDAP_SHOW_NAMES_BY", 0, 0},
    {"Comment", PR_COMMENT, "PR_COMMENT", 0, 0},
    {"ServerName", PR_LDAP_SERVER_NAME, "PR_LDAP_SERVER_NAME", 0, 0},
    // Stored and reloaded only: the connection's port follows UseSSL.
    {"Port", PR_LDAP_PORT, "PR_LDAP_PORT", 389, 0},
    {"UseSSL", PR_LDAP_USE_SSL, "PR_LDAP_USE_SSL", 0, 0},
    {"UseVersion3", PR_LDAP_VERSION3, "PR_LDAP_VERSION3", 1, 0},
    {"DeepSearch", PR_LDAP_DEEP_SEARCH, "PR_LDAP_DEEP_SEARCH", 0, 0},
    {"SearchDN", PR_LDAP_SEARCH_DN, "PR_LDAP_SEARCH_DN", 0, 0},
    {"TimeOut", PR_LDAP_TIMEOUT, "PR_LDAP_TIMEOUT", 60, 60},
    {"SchemaMapping", PR_LDAP_SCHEMA_MAPPING, "PR_LDAP_SCHEMA_MAPPING", 0, 0},
    // Carried through reading and writing unchanged; nothing else reads or sets it.
    {"ReservedId", PR_LDAP_RESERVED_ID, "PR_LDAP_RESERVED_ID", 0, 0},
    {"CacheFileName", PR_LDAP_CACHE_FILE_NAME, "PR_LDAP_CACHE_FILE_NAME", 0, 0},
    {"SearchString", PR_LDAP_SEARCH_STRING, "PR_LDAP_SEARCH_STRING", 0, 0},
    // False: an anonymous search without any bind.
    {"Authenticate", PR_LDAP_AUTHENTICATE, "PR_LDAP_AUTHENTICATE", 0, 0},
    {"BindDN", PR_LDAP_BIND_DN, "PR_LDAP_BIND_DN", 0, 0},
    // Held and stored as plain 8-bit text.
    {"Password", PR_LDAP_PASSWORD, "PR_LDAP_PASSWORD", 0, 0},
};

constexpr ULONG PROFILE_PROP_COUNT = static_cast<ULONG>(std::size(kProfileSettings));

// The setting stored under `tag` (the whole tag, type included), or null.
constexpr const ProfileSetting* FindSetting(ULONG tag) {
  for (const ProfileSetting& setting : kProfileSettings)
    if (setting.tag == tag) return &setting;
  return nullptr;
}
// The setting of that name, or null.
constexpr const ProfileSetting* FindSetting(std::string_view name) {
  for (const ProfileSetting& setting : kProfileSettings)
    if (name == setting.name) return &setting;
  return nullptr;
}
// Where `setting` stands in the profile property list.
constexpr std::size_t SettingIndex(const ProfileSetting& setting) {
  return static_cast<std::size_t>(&setting - kProfileSettings);
}

// The tags of the table, in its order: the profile property list.
inline constexpr SizedSPropTagArray(PROFILE_PROP_COUNT, ProfilePropList) = [] {
  _SPropTagArray_ProfilePropList list{};
  list.cValues = PROFILE_PROP_COUNT;
  for (ULONG i = 0; i < PROFILE_PROP_COUNT; ++i) list.aulPropTag[i] = kProfileSettings[i].tag;
  return list;
}();
// The same list as GetProps takes it.
inline LPSPropTagArray ProfilePropTags() {
  return const_cast<LPSPropTagArray>(reinterpret_cast<const SPropTagArray*>(&ProfilePropList));
}
