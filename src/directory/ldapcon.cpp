#include "directory/ldapcon.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <io.h>  // _commit
#endif

#include "base/byteorder.h"
#include "base/guard.h"
#include "directory/cacheage.h"
#include "directory/ldapsteps.h"
#include "directory/ldapsync.h"
#include "pxport.h"
#include "trace/trace.h"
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
// Shows the box; `failure` receives its first text (untranslated) with the code, and the
// library's reason for the failure on `ld` (or on this thread) where it gives one.
int ShowLdapBox(LDAP* ld, std::string& failure, const char* first, const char* second, UINT style) {
  const ULONG code = LdapGetLastError();
  std::string text = Formatted(px::port::Translate(first).c_str(), code);
  text += px::port::Translate(second);
  failure = Formatted(first, code);
  PCHAR reason = nullptr;
  if (ldap_get_option(ld, LDAP_OPT_ERROR_STRING, &reason) == LDAP_SUCCESS && reason) {
    // The library's own text: not released.
    if (*reason) failure += std::string(": ") + reason;
  }
  return MessageBoxA(nullptr, text.c_str(), kCaption, style);
}

constexpr const char* kWorkOffline = ".\nDo you want to work offline?";
constexpr const char* kUnableToConnect = "Unable to connect to the LDAP server. Error Code 0x%X";
constexpr const char* kSearchFailed = "LDAP search failed. Error Code 0x%X";

bool AskOffline(LDAP* ld, std::string& failure, const char* first) {
  return ShowLdapBox(ld, failure, first, kWorkOffline, MB_ICONQUESTION | MB_YESNO) == IDYES;
}

// The bytes of the open file, read whole in one read: they become the snapshot's texts.
// Memory follows the bytes really there, never a count or a length the file announces.
std::unique_ptr<char[]> ReadWholeFile(std::FILE* file, std::size_t& size) {
  size = 0;
  std::size_t capacity = 0;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    // One byte more than the file holds, so that the one read already meets its end.
    const long end = std::ftell(file);
    if (end >= 0) capacity = static_cast<std::size_t>(end) + 1;
    if (std::fseek(file, 0, SEEK_SET) != 0) RaiseFailure("Unable to load the cache file header");
  }
  auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
  px::port::PreferLargePages(bytes.get(), capacity);
  for (;;) {
    // A file that grows, or whose size is not known, is read on in larger steps.
    if (size == capacity) {
      const std::size_t larger = std::max<std::size_t>(capacity + capacity / 2, 64 * 1024);
      auto more = std::make_unique_for_overwrite<char[]>(larger);
      px::port::PreferLargePages(more.get(), larger);
      if (size) std::memcpy(more.get(), bytes.get(), size);
      bytes = std::move(more);
      capacity = larger;
    }
    const std::size_t got = std::fread(bytes.get() + size, 1, capacity - size, file);
    size += got;
    if (got == 0 || (size < capacity && std::feof(file))) break;
  }
  if (std::ferror(file)) RaiseFailure("File read error");
  return bytes;
}

// The number of records the cache file's header announces; raises for a file that is not a
// cache file of this version.
std::uint32_t CacheRecordCount(const char* bytes, std::size_t size) {
  if (size < 12) RaiseFailure("Unable to load the cache file header");
  const auto* header = reinterpret_cast<const unsigned char*>(bytes);
  if (GetLittleEndian32(header) != kCacheFileMagic) RaiseFailure("No a LDAP cache file");
  if (GetLittleEndian32(header + 4) != kCacheFileVersion) RaiseFailure("Incorrect version of the cache file");
  return GetLittleEndian32(header + 8);
}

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
  CacheMaxAge = 0;
  Authenticate = false;
  BindDN.clear();
  Password.clear();
  Items.clear();
  CallerSaves = false;
  Unsaved = false;
  SaveOrder.clear();
  SyncSettings.clear();
  OrderKey = nullptr;
  SnapshotMade = Made::Nothing;
  Added = Changed = Removed = 0;
  statePending_ = false;
  itemIds_.clear();
}

bool LDAPListManager::Fetch() {
  bool result = false;
  FailureText.clear();
  CacheFailure = "";
  try {
    // A manager is fetched once, while empty; a repeated fetch starts afresh rather than
    // adding a second copy of the directory to the first.
    Items.clear();
    Unsaved = false;
    SaveOrder.clear();
    SnapshotMade = Made::Nothing;
    Added = Changed = Removed = 0;
    statePending_ = false;
    itemIds_.clear();
    offerRead_ = false;
    if (Connection) {
      ldap_unbind(Connection);
      Connection = nullptr;
    }
    // The client takes a young enough snapshot as it stands: the server is not asked.
    if (CacheFileIsYoung(CacheFileName, CacheMaxAge)) {
      TraceText("LDAPListManager::Fetch - snapshot from the cache file, younger than %lld seconds",
                static_cast<long long>(CacheMaxAge));
      result = LoadCache();
      if (result) SnapshotMade = Made::Cache;
      return result;
    }
    const ldapsteps::Opened opened = ldapsteps::Open({ServerName, UseSSL, UseVersion3, TimeOut}, Connection);
    if (opened == ldapsteps::Opened::UnusableName) {
      // A server name the client cannot use (a URL, an empty or out-of-range port, an open
      // bracket) fails here, before any connection: the user learns it as a connection failure
      // with its code, and may work offline.
      if (AskOffline(Connection, FailureText, kUnableToConnect) && (result = LoadCache())) SnapshotMade = Made::Cache;
      return result;
    }
    if (opened != ldapsteps::Opened::Yes) RaiseFailure("ldap_set_option  failed");
    if (ldapsteps::Connect(Connection) != LDAP_SUCCESS) {
      if (AskOffline(Connection, FailureText, kUnableToConnect) && (result = LoadCache())) SnapshotMade = Made::Cache;
    } else if (Authenticate && ldapsteps::Bind(Connection, BindDN, Password, TimeOut) != LDAP_SUCCESS) {
      // A server that stops answering before the bind completes cannot be reached; a refusal
      // is the bind's own failure.
      if (AskOffline(Connection, FailureText,
                     ldapsteps::ConnectionLost(LdapGetLastError())
                         ? kUnableToConnect
                         : "Authentication failure to the LDAP server. Error Code 0x%X") &&
          (result = LoadCache()))
        SnapshotMade = Made::Cache;
    } else {
      // Where the settings allow it and the server offers a way, the snapshot follows the
      // directory's changes; the root DSE is read once, for that and for paging.
      SyncMechanism mechanism = SyncMechanism::None;
      SyncOffer offer;
      bool lost = false;
      bool synchronised = false;
      if (!SyncSettings.empty()) {
        const ULONG rc = ReadSyncOffer(Connection, TrackedSearch(), offer);
        if (ldapsteps::ConnectionLost(rc)) {
          lost = true;
        } else {
          offerRead_ = true;
          offerPaging_ = offer.Paging;
          mechanism = ChooseMechanism(offer);
        }
      }
      if (!lost && mechanism != SyncMechanism::None) synchronised = result = Synchronise(offer, mechanism, lost);
      if (!lost && !synchronised) {
        result = Search();
        lost = !result && SearchLost;
        if (result) SnapshotMade = Made::Whole;
        // A state kept for another snapshot is of no use any more.
        if (result && !SyncSettings.empty()) std::remove(SyncStateFileName(CacheFileName).c_str());
      }
      // The server went away during the search: as good as unreachable, so the user may work
      // from the last snapshot instead of being sent to the search settings.
      const bool offline = lost && AskOffline(Connection, FailureText, kUnableToConnect);
      ldap_unbind(Connection);
      Connection = nullptr;
      // A snapshot that cannot be saved is still a snapshot.
      if (result && CallerSaves)
        Unsaved = true;
      else if (result)
        SaveCache();
      if (offline) {
        result = LoadCache();
        SnapshotMade = result ? Made::Cache : Made::Nothing;
      }
    }
  } catch (...) {
  }
  if (Connection) {
    ldap_unbind(Connection);
    Connection = nullptr;
  }
  return result;
}

constexpr std::size_t kTellEvery = 256;

void LDAPListManager::Tell(LDAPItemList& found, std::size_t& told) {
  if (EntriesArrived && found.size() > told) EntriesArrived(found, told);
  told = found.size();
}

bool LDAPListManager::Search() {
  SearchLost = false;
  try {
    // The entries are taken as they arrive and released one by one: the client works while the
    // server still sends, and never holds the whole result besides the items. Filled aside and
    // added at the end, so that a failure half-way adds nothing. A server that offers paging is
    // read in pages, so that its size limit (Active Directory's 1,000) does not cut the
    // directory short; every page goes into the one snapshot, in result order.
    LDAPItemList found;
    std::size_t told = 0;
    bool paged = offerPaging_;
    ULONG rc = offerRead_ ? ULONG{LDAP_SUCCESS} : ldapsteps::OffersPaging(Connection, TimeOut, paged);
    if (rc == LDAP_SUCCESS) {
      ldapsteps::Search search;
      search.base = SearchDN;
      search.scope = DeepSearch ? LDAP_SCOPE_SUBTREE : LDAP_SCOPE_ONELEVEL;
      search.filter = SearchString;
      search.attributes = AttribList.RequestedAttributes();
      search.timeOut = TimeOut;
      search.paged = paged;
      search.entry = [&](LDAP* ld, LDAPMessage* entry) {
        found.AddFromEntry(ld, entry, AttribList);
        // Told in groups while the rest still streams in.
        if (found.size() - told >= kTellEvery) Tell(found, told);
      };
      search.requested = [&] { Tell(found, told); };
      rc = ldapsteps::Run(Connection, search);
    }
    if (rc != LDAP_SUCCESS) {
      // A connection lost on the way is the caller's question to ask, not the search settings'.
      if ((SearchLost = ldapsteps::ConnectionLost(rc))) RaiseFailure("ldap_search_s failed");
      ShowLdapBox(Connection, FailureText, kSearchFailed,
                  ".\nPlease check the search base and search string in the configuration settings.",
                  MB_ICONERROR | MB_OK);
      RaiseFailure("ldap_search_s failed");
    }
    Tell(found, told);
    Items.Append(std::move(found));
    return true;
  } catch (...) {
    return false;
  }
}

void LDAPListManager::ForEachCachePiece(const std::function<void(std::string_view)>& piece) const {
  unsigned char header[12];
  PutLittleEndian32(header, kCacheFileMagic);
  PutLittleEndian32(header + 4, kCacheFileVersion);
  PutLittleEndian32(header + 8, static_cast<std::uint32_t>(Items.size()));
  piece(std::string_view(reinterpret_cast<const char*>(header), sizeof header));
  // The records are gathered in large pieces: one write per piece instead of two per text.
  constexpr std::size_t kPiece = 1 << 20;
  std::string records;
  records.reserve(kPiece + 4096);
  const bool ordered = SaveOrder.size() == Items.size();
  for (std::size_t i = 0; i < Items.size(); ++i) {
    const std::size_t item = ordered ? SaveOrder[i] : i;
    if (item >= Items.size() || !Items.Texts(item).AppendRecord(records))
      RaiseFailure("Error writing an item to the cache file");
    if (records.size() >= kPiece) {
      piece(records);
      records.clear();
    }
  }
  piece(records);
}

bool LDAPListManager::CacheFileHoldsItems() const {
  const File file{px::port::OpenRegularFile(CacheFileName)};
  // A file that others may read is written anew, which makes it the owner's alone.
  if (!file || !px::port::IsOwnerOnly(file.get())) return false;
  bool same = true;
  std::string bytes;
  ForEachCachePiece([&](std::string_view piece) {
    if (!same) return;
    bytes.resize(piece.size());
    same = std::fread(bytes.data(), 1, piece.size(), file.get()) == piece.size() && piece == bytes;
  });
  return same && std::fgetc(file.get()) == EOF && !std::ferror(file.get());
}

bool LDAPListManager::SaveCache() {
  if (!WriteCacheFile()) return false;
  if (statePending_) {
    try {
      // The state names the file's items in the file's order and the file's very bytes.
      std::uint64_t size = 0;
      std::uint64_t digest = Fnv1a({});
      ForEachCachePiece([&](std::string_view piece) {
        size += piece.size();
        digest = Fnv1a(piece, digest);
      });
      state_.CacheSize = size;
      state_.CacheDigest = digest;
      state_.Ids.clear();
      state_.Ids.reserve(itemIds_.size() * SyncState::kIdSize);
      const bool ordered = SaveOrder.size() == Items.size();
      for (std::size_t i = 0; i < Items.size(); ++i)
        if (!state_.AddId(itemIds_.at(ordered ? SaveOrder[i] : i))) RaiseFailure("An identifier is damaged");
      // Written only now, after the cache file: a crash in between leaves a state that no
      // longer fits the file.
      if (WriteSyncState(SyncStateFileName(CacheFileName), state_)) statePending_ = false;
    } catch (...) {
    }
    // A state that could not be written must not stay beside a file it no longer fits.
    if (statePending_) std::remove(SyncStateFileName(CacheFileName).c_str());
  }
  return true;
}

bool LDAPListManager::WriteCacheFile() {
  bool result = false;
  std::string temporary;
  try {
    if (CacheFileName.empty()) RaiseFailure("No cache file name set");
    // A snapshot the file already holds byte for byte leaves the file as it is: the same file,
    // the same time of change, nothing written.
    if (CacheFileHoldsItems()) return true;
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
    bool header = true;
    ForEachCachePiece([&](std::string_view piece) {
      if (std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size())
        RaiseFailure(header ? "Error writing the cache header to the cache file"
                            : "Error writing an item to the cache file");
      header = false;
    });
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
  CacheFailure = "";
  try {
    Items.clear();
    if (CacheFileName.empty()) RaiseFailure("No cache file name set");
    // Only a regular file: a FIFO or a device would block or never end.
    const File file{px::port::OpenRegularFile(CacheFileName)};
    if (!file) {
      ShowError("Unable to open the cache file '%s'.", CacheFileName.c_str());
      RaiseFailure("Cannot open the cache file");
    }
    std::size_t size = 0;
    std::unique_ptr<char[]> bytes = ReadWholeFile(file.get(), size);
    const std::uint32_t count = CacheRecordCount(bytes.get(), size);
    // A record that fails to read leaves nothing behind; the ones before it stay.
    if (!Items.AddFromCache(std::move(bytes), size, 12, count))
      RaiseFailure("Error Loading LDAP item from the cache file");
    result = true;
  } catch (const MapiFailure& failure) {
    // Kept for whoever reports the failure: the status row, pxab.
    CacheFailure = failure.message;
  } catch (const std::bad_alloc&) {
    CacheFailure = "Out of memory";
  } catch (...) {
    CacheFailure = "Unable to load the cache file";
  }
  return result;
}

SyncSearch LDAPListManager::TrackedSearch() const {
  SyncSearch search;
  search.SearchDN = SearchDN;
  search.DeepSearch = DeepSearch;
  search.SearchString = SearchString;
  search.AttribList = AttribList;
  search.TimeOut = TimeOut;
  return search;
}

bool LDAPListManager::ReadCacheQuietly(
    LDAPItemList& items, const std::function<bool(std::string_view bytes, std::size_t count)>& fits) const {
  try {
    const File file{px::port::OpenRegularFile(CacheFileName)};
    if (!file) return false;
    std::size_t length = 0;
    std::unique_ptr<char[]> bytes = ReadWholeFile(file.get(), length);
    const std::uint32_t count = CacheRecordCount(bytes.get(), length);
    if (!fits(std::string_view(bytes.get(), length), count)) return false;
    return items.AddFromCache(std::move(bytes), length, 12, count) && items.size() == count;
  } catch (...) {
    return false;
  }
}

void LDAPListManager::TakeItems(const std::vector<LDAPItemTexts>& items, std::vector<std::string> ids) {
  // Made as a cache file is read: the texts of all items in one block.
  unsigned char header[12];
  PutLittleEndian32(header, kCacheFileMagic);
  PutLittleEndian32(header + 4, kCacheFileVersion);
  PutLittleEndian32(header + 8, static_cast<std::uint32_t>(items.size()));
  std::string records(reinterpret_cast<const char*>(header), sizeof header);
  for (const LDAPItemTexts& item : items)
    if (!item.AppendRecord(records)) RaiseFailure("Error writing an item to the cache file");
  auto bytes = std::make_unique_for_overwrite<char[]>(records.size());
  std::memcpy(bytes.get(), records.data(), records.size());
  LDAPItemList made;
  if (!made.AddFromCache(std::move(bytes), records.size(), sizeof header, static_cast<std::uint32_t>(items.size())))
    RaiseFailure("Error Loading LDAP item from the cache file");
  Items = std::move(made);
  itemIds_ = std::move(ids);
}

bool LDAPListManager::Synchronise(const SyncOffer& offer, SyncMechanism mechanism, bool& lost) {
  lost = false;
  const SyncSearch search = TrackedSearch();
  std::string reason;
  SyncState saved;
  LDAPItemList cached;
  bool follow = ReadSyncState(SyncStateFileName(CacheFileName), saved, reason);
  if (follow && saved.Mechanism != mechanism) {
    reason = "the server now tells its changes another way";
    follow = false;
  }
  if (follow) {
    reason = "the cache file cannot be read";
    follow = ReadCacheQuietly(cached, [&](std::string_view bytes, std::size_t count) {
      return SyncStateFits(saved, SyncSettings, offer.ServerIdentity, bytes, count, reason);
    });
  }
  SyncChanges changes;
  if (follow) {
    changes = RequestChanges(Connection, search, offer, mechanism, saved.Cookie);
    if (changes.WholeReadRequired) {
      if (ldapsteps::ConnectionLost(changes.Code)) {
        lost = true;
        return false;
      }
      reason = changes.Reason;
      follow = false;
    }
  }
  if (follow) {
    // The snapshot as it was, each item where it was: changed items in their place, new ones
    // after all others in the order they came, and the items that left the result gone.
    std::unordered_map<std::string_view, std::size_t> where;
    where.reserve(cached.size());
    for (std::size_t i = 0; i < cached.size(); ++i) where.emplace(saved.Id(i), i);
    std::vector<bool> gone(cached.size(), false);
    if (changes.PresentPhase) {
      const std::unordered_set<std::string_view> present(changes.Present.begin(), changes.Present.end());
      for (std::size_t i = 0; i < cached.size(); ++i) gone[i] = !present.count(saved.Id(i));
    }
    for (const std::string& id : changes.Deleted)
      if (const auto found = where.find(id); found != where.end()) gone[found->second] = true;
    std::vector<const LDAPItem*> replaced(cached.size(), nullptr);
    std::vector<const SyncedEntry*> added;
    std::unordered_map<std::string_view, std::size_t> addedAt;
    for (const SyncedEntry& entry : changes.Changed) {
      if (const auto found = where.find(entry.Id); found != where.end()) {
        gone[found->second] = false;
        replaced[found->second] = &entry.Item;
      } else if (const auto again = addedAt.find(entry.Id); again != addedAt.end()) {
        added[again->second] = &entry;
      } else {
        addedAt.emplace(entry.Id, added.size());
        added.push_back(&entry);
      }
    }
    std::vector<LDAPItemTexts> items;
    std::vector<std::string> ids;
    items.reserve(cached.size() + added.size());
    ids.reserve(cached.size() + added.size());
    // The entries whose place in the server's order is not known: new ones, and those whose
    // name or key changed. The server's order depends on its own storage (the order of
    // creation, or of the names along the tree), so that such an entry can only be placed by
    // the sort: where its key is another's too, only a whole read tells who comes first.
    const auto keyOf = [&](const LDAPItemTexts& item) { return OrderKey ? OrderKey(item) : std::string(); };
    std::vector<std::size_t> placed;
    for (std::size_t i = 0; i < cached.size(); ++i) {
      if (gone[i]) {
        ++Removed;
        continue;
      }
      const LDAPItemTexts before = cached.Texts(i);
      const LDAPItemTexts now = replaced[i] ? replaced[i]->Texts() : before;
      if (!(now == before)) {
        ++Changed;
        if (now.DN != before.DN || keyOf(now) != keyOf(before)) placed.push_back(items.size());
      }
      items.push_back(now);
      ids.emplace_back(saved.Id(i));
    }
    for (const SyncedEntry* entry : added) {
      placed.push_back(items.size());
      items.push_back(entry->Item.Texts());
      ids.push_back(entry->Id);
      ++Added;
    }
    if (!placed.empty()) {
      std::unordered_map<std::string, std::size_t> keys;
      for (const LDAPItemTexts& item : items) ++keys[keyOf(item)];
      for (const std::size_t at : placed)
        if (keys[keyOf(items[at])] > 1) {
          reason = "a new or moved entry's name equals another's";
          follow = false;
          break;
        }
    }
    if (follow) {
      TakeItems(items, std::move(ids));
      state_ = saved;
      state_.Cookie = changes.Cookie;
      // Nothing changed and the server has nothing new to say: the files stay as they are.
      statePending_ = Added + Changed + Removed > 0 || changes.Cookie != saved.Cookie;
      SnapshotMade = Made::Changes;
      TraceText("LDAPListManager::Fetch - %llu added, %llu changed, %llu removed since the last snapshot",
                static_cast<unsigned long long>(Added), static_cast<unsigned long long>(Changed),
                static_cast<unsigned long long>(Removed));
      return true;
    }
    Added = Changed = Removed = 0;
  }
  TraceText("LDAPListManager::Fetch - reading whole: %s", reason.c_str());
  // The whole result with the mechanism: every entry with its identifier, and a first cookie.
  changes = RequestChanges(Connection, search, offer, mechanism, {});
  if (changes.WholeReadRequired) {
    if (ldapsteps::ConnectionLost(changes.Code)) {
      lost = true;
      return false;
    }
    // What the mechanism cannot read (a size limit, a refusal), the plain search reads, and
    // says what went wrong as it always did.
    TraceText("LDAPListManager::Fetch - the whole result with identifiers failed: %s", changes.Reason.c_str());
    return false;
  }
  std::vector<LDAPItemTexts> items;
  std::vector<std::string> ids;
  items.reserve(changes.Changed.size());
  ids.reserve(changes.Changed.size());
  for (const SyncedEntry& entry : changes.Changed) {
    items.push_back(entry.Item.Texts());
    ids.push_back(entry.Id);
  }
  TakeItems(items, std::move(ids));
  state_ = SyncState{};
  state_.Mechanism = mechanism;
  state_.Settings = SyncSettings;
  state_.ServerIdentity = offer.ServerIdentity;
  state_.Cookie = changes.Cookie;
  statePending_ = true;
  SnapshotMade = Made::Whole;
  return true;
}
