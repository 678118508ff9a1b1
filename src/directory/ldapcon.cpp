#include "directory/ldapcon.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <io.h>  // _commit
#endif

#include "directory/byteorder.h"
#include "provider/guard.h"
#include "pxport.h"
#include "windows.h"

namespace {
constexpr const char* kCaption = "Pernix";

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// `format` filled printf-style, however long the result.
std::string Formatted(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

// Translates `format`, fills it with one text and shows it as an error box.
void ShowError(const char* format, const char* value) {
  MessageBoxA(nullptr, Formatted(px::port::Translate(format).c_str(), value).c_str(), kCaption, MB_ICONERROR | MB_OK);
}

// The LDAP boxes: `first` translated and filled with the thread's last LDAP result code
// (upper-case hexadecimal), then `second` translated and appended as it stands.
int ShowLdapBox(const char* first, const char* second, UINT style) {
  std::string text = Formatted(px::port::Translate(first).c_str(), LdapGetLastError());
  text += px::port::Translate(second);
  return MessageBoxA(nullptr, text.c_str(), kCaption, style);
}

constexpr const char* kWorkOffline = ".\nDo you want to work offline?";

bool AskOffline(const char* first) { return ShowLdapBox(first, kWorkOffline, MB_ICONQUESTION | MB_YESNO) == IDYES; }

struct ResultRelease {
  void operator()(LDAPMessage* result) const { ldap_msgfree(result); }
};

}  // namespace

LDAPListManager::LDAPListManager() { Reset(); }

LDAPListManager::~LDAPListManager() {
  if (Connection) {
    ldap_unbind(Connection);
    Connection = nullptr;
  }
  Reset();
}

void LDAPListManager::Reset() {
  ServerName.clear();
  UseSSL = false;
  UseVersion3 = false;
  DeepSearch = false;
  SearchDN.clear();
  SearchString.clear();
  TimeOut = 60;
  AttribList.Clear();
  CacheFileName.clear();
  Authenticate = false;
  BindDN.clear();
  Password.clear();
  Items.clear();
}

bool LDAPListManager::Fetch() {
  bool result = false;
  try {
    // A manager is fetched once, while empty; a repeated fetch starts afresh rather than
    // adding a second copy of the directory to the first.
    Items.clear();
    if (Connection) {
      ldap_unbind(Connection);
      Connection = nullptr;
    }
    Connection =
        UseSSL ? ldap_sslinit(ServerName.data(), LDAP_SSL_PORT, 1) : ldap_sslinit(ServerName.data(), LDAP_PORT, 0);
    if (!Connection) {
      // A server name the client cannot use (a URL, an empty or out-of-range port, an open
      // bracket) fails here, before any connection: the user learns it as a connection failure
      // with its code, and may work offline.
      if (AskOffline("Unable to connect to the LDAP server. Error Code 0x%X")) result = LoadCache();
      return result;
    }
    if (UseVersion3) {
      const int version = LDAP_VERSION3;
      if (ldap_set_option(Connection, LDAP_OPT_VERSION, &version) != LDAP_SUCCESS)
        RaiseFailure("ldap_set_option  failed");
    }
    if (TimeOut != 0 && ldap_set_option(Connection, LDAP_OPT_TIMELIMIT, &TimeOut) != LDAP_SUCCESS)
      RaiseFailure("ldap_set_option  failed");
    if (ldap_connect(Connection, nullptr) != LDAP_SUCCESS) {
      if (AskOffline("Unable to connect to the LDAP server. Error Code 0x%X")) result = LoadCache();
    } else if (Authenticate &&
               ldap_bind_s(Connection, BindDN.data(), Password.data(), LDAP_AUTH_SIMPLE) != LDAP_SUCCESS) {
      if (AskOffline("Authentication failure to the LDAP server. Error Code 0x%X")) result = LoadCache();
    } else {
      result = Search();
      ldap_unbind(Connection);
      Connection = nullptr;
      // A snapshot that cannot be saved is still a snapshot.
      if (result) SaveCache();
    }
  } catch (...) {
  }
  if (Connection) {
    ldap_unbind(Connection);
    Connection = nullptr;
  }
  return result;
}

bool LDAPListManager::Search() {
  try {
    std::vector<char*> attributes = AttribList.RequestedAttributes();
    const ULONG scope = DeepSearch ? LDAP_SCOPE_SUBTREE : LDAP_SCOPE_ONELEVEL;
    // One search, its entries taken as they arrive and released one by one: the client works
    // while the server still sends, and never holds the whole result besides the items.
    // Filled aside and added at the end, so that a failure half-way adds nothing.
    LDAPItemList found;
    constexpr ULONG kFailed = static_cast<ULONG>(-1);
    const ULONG id = ldap_search(Connection, SearchDN.data(), scope, SearchString.data(), attributes.data(), 0);
    ULONG rc = id == kFailed ? LdapGetLastError() : ULONG{LDAP_SUCCESS};
    while (id != kFailed) {
      LDAPMessage* message = nullptr;
      const ULONG type = ldap_result(Connection, id, LDAP_MSG_ONE, nullptr, &message);
      const std::unique_ptr<LDAPMessage, ResultRelease> result{message};
      if (type == LDAP_RES_SEARCH_ENTRY) {
        if (LDAPMessage* entry = ldap_first_entry(Connection, result.get()))
          found.AddFromEntry(Connection, entry, AttribList);
      } else if (type == LDAP_RES_SEARCH_RESULT) {
        // Also a size or time limit: the entries before it are no snapshot.
        rc = ldap_result2error(Connection, result.get(), 0);
        break;
      } else if (type == 0 || type == kFailed) {
        rc = LdapGetLastError() != LDAP_SUCCESS ? LdapGetLastError() : ULONG{LDAP_LOCAL_ERROR};
        break;
      }
    }
    if (rc != LDAP_SUCCESS) {
      ShowLdapBox("LDAP search failed. Error Code 0x%X",
                  ".\nPlease check the search base and search string in the configuration settings.",
                  MB_ICONERROR | MB_OK);
      RaiseFailure("ldap_search_s failed");
    }
    Items.Append(std::move(found));
    return true;
  } catch (...) {
    return false;
  }
}

bool LDAPListManager::SaveCache() {
  bool result = false;
  std::string temporary;
  try {
    if (CacheFileName.empty()) RaiseFailure("No cache file name set");
    // The snapshot goes to a new file beside the old one and replaces it only once it is
    // whole and on the disk: a full disk or a failed write leaves the last good snapshot.
    // Something other than a file at the path (a folder, a FIFO, a device) is never replaced.
    // The folder is made when it is missing: a path in a folder that does not exist yet
    // would otherwise never get a snapshot. What an earlier save left when it crashed goes.
    File file;
    if (!px::port::IsOtherThanFile(CacheFileName) && px::port::MakeFoldersAbove(CacheFileName)) {
      px::port::RemoveAbandonedTemporaries(CacheFileName);
      file.reset(px::port::CreateTemporaryBeside(CacheFileName, temporary));
    }
    if (!file) {
      ShowError(
          "Unable to create the cache file '%s'. Please  set a valid file name in the configuration "
          "settings.",
          CacheFileName.c_str());
      RaiseFailure("Cannot create the cache file");
    }
    unsigned char header[12];
    PutLittleEndian32(header, kCacheFileMagic);
    PutLittleEndian32(header + 4, kCacheFileVersion);
    PutLittleEndian32(header + 8, static_cast<std::uint32_t>(Items.size()));
    if (std::fwrite(header, 1, sizeof header, file.get()) != sizeof header)
      RaiseFailure("Error writing the cache header to the cache file");
    // The records are gathered in large pieces: one write per piece instead of two per text.
    constexpr std::size_t kPiece = 1 << 20;
    std::string piece;
    piece.reserve(kPiece + 4096);
    const auto write = [&] {
      if (std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size())
        RaiseFailure("Error writing an item to the cache file");
      piece.clear();
    };
    for (std::size_t i = 0; i < Items.size(); ++i) {
      if (!Items.Texts(i).AppendRecord(piece)) RaiseFailure("Error writing an item to the cache file");
      if (piece.size() >= kPiece) write();
    }
    write();
    if (std::fflush(file.get()) != 0 || _commit(_fileno(file.get())) != 0) RaiseFailure("Error writing the cache file");
    if (std::fclose(file.release()) != 0) RaiseFailure("Error writing the cache file");
    if (!MoveFileExA(temporary.c_str(), CacheFileName.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      RaiseFailure("Cannot replace the cache file");
    temporary.clear();
    result = true;
  } catch (...) {
  }
  if (!temporary.empty()) std::remove(temporary.c_str());
  return result;
}

bool LDAPListManager::LoadCache() {
  bool result = false;
  try {
    Items.clear();
    if (CacheFileName.empty()) RaiseFailure("No cache file name set");
    // Only a regular file: a FIFO or a device would block or never end.
    const File file{px::port::OpenRegularFile(CacheFileName)};
    if (!file) {
      ShowError("Unable to open the cache file '%s'.", CacheFileName.c_str());
      RaiseFailure("Cannot open the cache file");
    }
    // The whole file in one read: its bytes become the snapshot's texts. Memory follows the
    // bytes really there, never a count or a length the file announces.
    std::size_t size = 0;
    std::size_t capacity = 0;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) {
      // One byte more than the file holds, so that the one read already meets its end.
      const long end = std::ftell(file.get());
      if (end >= 0) capacity = static_cast<std::size_t>(end) + 1;
      if (std::fseek(file.get(), 0, SEEK_SET) != 0) RaiseFailure("Unable to load the cache file header");
    }
    auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
    for (;;) {
      // A file that grows, or whose size is not known, is read on in larger steps.
      if (size == capacity) {
        const std::size_t larger = std::max<std::size_t>(capacity + capacity / 2, 64 * 1024);
        auto more = std::make_unique_for_overwrite<char[]>(larger);
        if (size) std::memcpy(more.get(), bytes.get(), size);
        bytes = std::move(more);
        capacity = larger;
      }
      const std::size_t got = std::fread(bytes.get() + size, 1, capacity - size, file.get());
      size += got;
      if (got == 0 || (size < capacity && std::feof(file.get()))) break;
    }
    if (std::ferror(file.get())) RaiseFailure("File read error");
    if (size < 12) RaiseFailure("Unable to load the cache file header");
    const auto* header = reinterpret_cast<const unsigned char*>(bytes.get());
    if (GetLittleEndian32(header) != kCacheFileMagic) RaiseFailure("No a LDAP cache file");
    if (GetLittleEndian32(header + 4) != kCacheFileVersion) RaiseFailure("Incorrect version of the cache file");
    const std::uint32_t count = GetLittleEndian32(header + 8);
    // A record that fails to read leaves nothing behind; the ones before it stay.
    if (!Items.AddFromCache(std::move(bytes), size, 12, count))
      RaiseFailure("Error Loading LDAP item from the cache file");
    result = true;
  } catch (...) {
  }
  return result;
}
