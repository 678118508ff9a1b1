// One snapshot of the directory: the connection settings, the list of entries taken from
// the server, and the cache file that keeps the last snapshot for working offline.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "directory/ldapattriblist.h"
#include "directory/ldapitem.h"
#include "directory/syncstate.h"
#include "windows.h"  // first: winldap.h relies on it on Windows
#include "winldap.h"

class LDAPListManager {
 public:
  LDAPListManager();
  ~LDAPListManager();
  LDAPListManager(const LDAPListManager&) = delete;
  LDAPListManager& operator=(const LDAPListManager&) = delete;

  // Open only while a fetch runs.
  LDAP* Connection = nullptr;
  // The snapshot, in the order of the search result or of the cache file.
  LDAPItemList Items;

  // Settings, copied in by the owner; Reset restores these defaults.
  std::string ServerName;
  bool UseSSL = false;
  bool UseVersion3 = false;
  bool DeepSearch = false;
  std::string SearchDN;
  std::string SearchString;
  std::int32_t TimeOut = 60;
  LDAPAttribList AttribList;
  std::string CacheFileName;
  // Seconds a cache file may be old and still be the snapshot, as the client asked for it
  // (cacheage.h); 0: the snapshot always comes from the server.
  std::int64_t CacheMaxAge = 0;
  bool Authenticate = false;
  std::string BindDN;
  std::string Password;

  // Restores every setting to its default, clears the attribute list and empties Items;
  // leaves Connection alone.
  void Reset();
  LDAPAttribList& GetAttribList() { return AttribList; }

  unsigned Count() const { return static_cast<unsigned>(Items.size()); }
  // The item at `index`, or null when the index is not below Count(). Turns the snapshot into
  // separate items (see LDAPItemList); readers of many items use Items.Texts instead.
  const LDAPItem* GetItem(unsigned index) { return index < Items.size() ? &Items[index] : nullptr; }

  // Takes the snapshot. When CacheMaxAge allows it and the cache file is that young, reads it
  // as working offline does (LoadCache, its messages) without a connection or a question, and
  // leaves the file as it is. Otherwise connects, binds unless anonymous, searches (in pages where the server
  // offers them) and saves the result to the cache file (unless CallerSaves); when the server
  // name is unusable, the server cannot be reached, stops answering, refuses the bind or is
  // lost during the search, shows the failure with its code, asks whether to work offline and
  // then loads the cache file instead. Takes the steps of ldapsteps.h, each wait for the
  // server bounded as it says.
  // False when no snapshot was taken. Never throws; the connection is released on every path.
  bool Fetch();
  // The search step of Fetch on the open Connection: appends one item per entry. On any
  // failure appends nothing and returns false; shows the search error for the server's own
  // answers (no such base, a size or time limit), not for a lost connection, which Fetch
  // turns into the offline question. Never throws.
  bool Search();

  // Told of each page of entries as it arrives, while the server prepares the next: the list
  // being gathered and where its new entries begin. That list becomes Items (the very list,
  // its texts where they are) only when the whole search succeeds; a failed search drops it.
  std::function<void(LDAPItemList& gathered, std::size_t first)> EntriesArrived;

  // The first text of the last message box Fetch showed, with its code and the library's
  // reason where it gives one: why the directory could not be read. Empty when none was shown.
  std::string FailureText;
  // Why the last LoadCache failed, in the loader's own words ("No a LDAP cache file"); empty
  // when it succeeded, or has not run since Fetch began. A constant text: setting it never fails.
  const char* CacheFailure = "";

  // Set by a caller that saves the snapshot itself, once it knows the order to save it in:
  // Fetch then does not save, and sets Unsaved when it took a snapshot that is to be saved.
  bool CallerSaves = false;
  bool Unsaved = false;
  // The order SaveCache writes the items in, as positions in Items; empty, or not one position
  // per item: the order they came in.
  std::vector<std::uint32_t> SaveOrder;

  // Following the directory's changes. The settings the snapshot belongs to as one text
  // (SyncSettingsText of everything that decides which entries it holds and how they read);
  // empty: every fetch reads the directory whole and no sync state is kept.
  std::string SyncSettings;
  // The key the owner orders the snapshot by (entries of equal keys keep the server's order).
  // A new entry, or one whose name or key changed, whose key equals another's has a place
  // among them that only the server knows: the directory is then read whole. Unset: every key
  // is the same.
  std::function<std::string(const LDAPItemTexts&)> OrderKey;

  // How the last Fetch took the snapshot, and what changed where it followed the changes.
  enum class Made : std::uint8_t { Nothing, Whole, Changes, Cache };
  Made SnapshotMade = Made::Nothing;
  std::size_t Added = 0;
  std::size_t Changed = 0;
  std::size_t Removed = 0;

  // Writes Items to CacheFileName, replacing the file in one step: on any failure the old
  // file stays as it was. A file that already holds exactly these bytes (and is its owner's
  // alone) is left untouched. When the snapshot follows the directory's changes, then writes
  // its sync state (after the cache file, so that a crash between the two leaves a state that
  // no longer fits the file).
  bool SaveCache();
  // Replaces Items by the items of the file CacheFileName. On a damaged record the items
  // before it stay.
  bool LoadCache();

 private:
  // Hands the entries of `found` from `told` on to EntriesArrived; `told` then counts them all.
  void Tell(LDAPItemList& found, std::size_t& told);
  // Hands the bytes of the cache file that Items make to `piece`, in order, in pieces.
  void ForEachCachePiece(const std::function<void(std::string_view)>& piece) const;
  // Whether the file CacheFileName holds exactly those bytes and nobody else may read it.
  bool CacheFileHoldsItems() const;
  // Whether the last Search failed because the connection was lost or the server fell silent.
  bool SearchLost = false;
  // The root DSE as read for this fetch; paging as it says, when known.
  bool offerRead_ = false;
  bool offerPaging_ = false;

  // Takes the snapshot with `mechanism`: the cache file and the changes since its sync state
  // where that state fits, else the whole result with the mechanism. False with `lost` when the
  // server went away; false alone when only a plain search can tell.
  bool Synchronise(const SyncOffer& offer, SyncMechanism mechanism, bool& lost);
  // Reads the cache file without a message into `items`, when `fits` its bytes and the
  // number of records its header announces.
  bool ReadCacheQuietly(LDAPItemList& items,
                        const std::function<bool(std::string_view bytes, std::size_t count)>& fits) const;
  // Makes `items` the snapshot, their texts in one block, with their identifiers.
  void TakeItems(const std::vector<LDAPItemTexts>& items, std::vector<std::string> ids);
  SyncSearch TrackedSearch() const;
  // SaveCache's writing of the cache file.
  bool WriteCacheFile();
  // The sync state to write after the cache file; identifiers of Items in their order.
  bool statePending_ = false;
  SyncState state_;
  std::vector<std::string> itemIds_;
};
