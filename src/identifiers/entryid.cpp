/*
 * Builds and reads the provider's entry identifiers: a 32-byte header followed by a NUL-terminated
 * key. AppendEntryID writes the header and key into a string, and MakeEntryID copies that into a
 * CBinary of its own. The readers check the provider UID, read the kind byte or pull out the key,
 * and stay within cbEntryID.
 */
#include "identifiers/entryid.h"

#include <cstring>
#include <limits>
#include <new>

#include "base/byteorder.h"
#include "base/guard.h"
#include "mapicode.h"
#include "windows.h"

namespace {
const BYTE* Bytes(LPENTRYID entryID) { return reinterpret_cast<const BYTE*>(entryID); }
}  // namespace

void AppendEntryID(std::string& out, const MAPIUID& providerUID, ULONG kind, ULONG objectType, std::string_view key) {
  // The length counts the NUL, and header plus key must fit a ULONG; the limit is checked by
  // subtracting from the maximum, so the check itself cannot wrap.
  if (key.size() > std::numeric_limits<ULONG>::max() - ENTRYID_HEADER_SIZE - 1) throw std::bad_alloc();
  const ULONG keyLength = static_cast<ULONG>(key.size()) + 1;
  // Zero-filled, so the flag bytes and the padding after the kind stay zero.
  unsigned char header[ENTRYID_HEADER_SIZE] = {};
  std::memcpy(&header[ENTRYID_UID_OFFSET], providerUID.ab, sizeof(providerUID.ab));
  header[ENTRYID_KIND_OFFSET] = static_cast<BYTE>(kind);
  PutLittleEndian32(&header[ENTRYID_OBJECT_TYPE_OFFSET], objectType);
  PutLittleEndian32(&header[ENTRYID_KEY_LENGTH_OFFSET], keyLength);
  // Key "0" gives a key length of 2 and 34 bytes in all: the header, '0', then NUL.
  out.append(reinterpret_cast<const char*>(header), sizeof header).append(key).push_back('\0');
}

std::unique_ptr<CBinary> MakeEntryID(const MAPIUID& providerUID, ULONG kind, ULONG objectType, std::string_view key) {
  std::unique_ptr<CBinary> result;
  HRESULT hr = S_OK;
  Guarded(hr, [&] {
    std::string bytes;
    AppendEntryID(bytes, providerUID, kind, objectType, key);
    auto entryID =
        std::make_unique<CBinary>(static_cast<ULONG>(bytes.size()), reinterpret_cast<const BYTE*>(bytes.data()));
    // CBinary::Assign leaves cb at 0 when it cannot allocate, so a size mismatch means memory ran
    // out and result stays null.
    if (entryID->cb != bytes.size()) RaiseFailure("Out of memory");
    result = std::move(entryID);
  });
  return result;
}

bool HasEntryIDHeader(const MAPIUID& providerUID, ULONG cbEntryID, LPENTRYID lpEntryID, bool checkReadable) {
  if (cbEntryID < ENTRYID_HEADER_SIZE || !lpEntryID) return false;
  if (checkReadable && IsBadReadPtr(lpEntryID, cbEntryID)) return false;
  return std::memcmp(Bytes(lpEntryID) + ENTRYID_UID_OFFSET, providerUID.ab, sizeof(providerUID.ab)) == 0;
}

// Reads byte 20 without any bounds check: only for identifiers at least a header long.
ULONG EntryIDKind(LPENTRYID lpEntryID) { return Bytes(lpEntryID)[ENTRYID_KIND_OFFSET]; }

HRESULT EntryIDKey(ULONG cbEntryID, LPENTRYID lpEntryID, std::string* key) {
  if (!key) return MAPI_E_INVALID_PARAMETER;
  key->clear();
  if (cbEntryID < ENTRYID_HEADER_SIZE || !lpEntryID || IsBadReadPtr(lpEntryID, cbEntryID))
    return MAPI_E_INVALID_ENTRYID;
  const BYTE* bytes = Bytes(lpEntryID);
  // A key length under 2 leaves no room for a key beyond its NUL.
  if (GetLittleEndian32(bytes + ENTRYID_KEY_LENGTH_OFFSET) < 2) return MAPI_E_INVALID_ENTRYID;
  const BYTE* keyStart = bytes + ENTRYID_HEADER_SIZE;
  // Searches only within cbEntryID, so a key with no NUL inside the identifier fails instead of
  // reading past it.
  const BYTE* end = static_cast<const BYTE*>(std::memchr(keyStart, 0, cbEntryID - ENTRYID_HEADER_SIZE));
  if (!end || end == keyStart) return MAPI_E_INVALID_ENTRYID;
  key->assign(reinterpret_cast<const char*>(keyStart), static_cast<std::size_t>(end - keyStart));
  return S_OK;
}
