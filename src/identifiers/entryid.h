// The entry identifiers the provider makes and reads: a 32-byte header (four zero flag bytes,
// the provider's MAPIUID, the kind, three zero bytes, the MAPI object type, the key length
// including its NUL; numbers little-endian) followed by the NUL-terminated key. Clients store
// them with messages, so the layout never changes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "identifiers/cbinary.h"
#include "mapidefs.h"

constexpr ULONG ENTRYID_UID_OFFSET = 4;
constexpr ULONG ENTRYID_KIND_OFFSET = 20;
constexpr ULONG ENTRYID_OBJECT_TYPE_OFFSET = 24;
constexpr ULONG ENTRYID_KEY_LENGTH_OFFSET = 28;
constexpr ULONG ENTRYID_HEADER_SIZE = 32;

// Kinds of entry identifier.
constexpr ULONG ENTRY_KIND_ROOT = 1;       // the root container, key "0"
constexpr ULONG ENTRY_KIND_DIRECTORY = 2;  // the directory container, key "0"
constexpr ULONG ENTRY_KIND_MAILUSER = 3;   // one user, keyed by the distinguished name

// Appends the bytes of the identifier of the given kind, object type and key to `out`.
// Throws std::bad_alloc when the key is too long for the header's length field.
void AppendEntryID(std::string& out, const MAPIUID& providerUID, ULONG kind, ULONG objectType, std::string_view key);
// The same identifier in a buffer of its own, owned by the caller; null when memory runs out.
std::unique_ptr<CBinary> MakeEntryID(const MAPIUID& providerUID, ULONG kind, ULONG objectType, std::string_view key);

// True when the identifier is at least a header long, readable (when `checkReadable`) and
// carries `providerUID`.
bool HasEntryIDHeader(const MAPIUID& providerUID, ULONG cbEntryID, LPENTRYID lpEntryID, bool checkReadable);
// The kind byte of an identifier that has a header.
ULONG EntryIDKind(LPENTRYID lpEntryID);
// The key an identifier carries: the NUL-terminated text at offset 32, which has to end within
// the identifier and must not be empty, with a key length of at least 2 in the header.
// MAPI_E_INVALID_ENTRYID otherwise. The UID, kind and object type are not looked at.
HRESULT EntryIDKey(ULONG cbEntryID, LPENTRYID lpEntryID, std::string* key);
