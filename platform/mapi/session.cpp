// Sessions: MAPIInitialize and MAPILogonEx, the providers a logon loads, the support object
// each of them gets, the address book that routes to them and the status table.
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "catalogue.h"
#include "mapiinternal.h"
#include "profilefile.h"

namespace pxmapi {
namespace {

// Guards initCount, which counts MAPIInitialize calls not yet balanced by MAPIUninitialize.
std::mutex initMutex;
int initCount = 0;

// COM's task allocator over the C heap.
// COM's task allocator. On Windows it is the local heap, as MAPI's: a client may free what it
// hands out with LocalFree.
class Malloc final : public IMalloc {
 public:
  // Only IUnknown and IMalloc are answered. For any other interface the out pointer is set to
  // null.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, LPVOID* ppvObj) override {
    if (!ppvObj) return MAPI_E_INVALID_PARAMETER;
    *ppvObj = riid == IID_IUnknown || riid == IID_IMalloc ? this : nullptr;
    return *ppvObj ? S_OK : MAPI_E_INTERFACE_NOT_SUPPORTED;
  }
  // One allocator for the process: its reference count is not kept.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
#if defined(_WIN32)
  // LMEM_FIXED returns a pointer that can be used directly, with no LocalLock.
  LPVOID STDMETHODCALLTYPE Alloc(SIZE_T cb) override { return LocalAlloc(LMEM_FIXED, cb); }
  // A null block is a fresh allocation and a zero size frees it, as IMalloc::Realloc requires.
  // LMEM_MOVEABLE lets LocalReAlloc move the block to grow it.
  LPVOID STDMETHODCALLTYPE Realloc(LPVOID pv, SIZE_T cb) override {
    if (!pv) return Alloc(cb);
    if (cb == 0) {
      LocalFree(pv);
      return nullptr;
    }
    return LocalReAlloc(pv, cb, LMEM_MOVEABLE);
  }
  void STDMETHODCALLTYPE Free(LPVOID pv) override {
    if (pv) LocalFree(pv);
  }
  // A null pointer has no size. Any other pointer must come from this allocator.
  SIZE_T STDMETHODCALLTYPE GetSize(LPVOID pv) override { return pv ? LocalSize(pv) : 0; }
#else
  // The C heap gives the same answers for a null block and a zero size in Realloc.
  LPVOID STDMETHODCALLTYPE Alloc(SIZE_T cb) override { return std::malloc(cb); }
  LPVOID STDMETHODCALLTYPE Realloc(LPVOID pv, SIZE_T cb) override { return std::realloc(pv, cb); }
  void STDMETHODCALLTYPE Free(LPVOID pv) override { std::free(pv); }
  // malloc_usable_size can report more than was requested.
  SIZE_T STDMETHODCALLTYPE GetSize(LPVOID pv) override { return pv ? malloc_usable_size(pv) : 0; }
#endif
  // -1 is IMalloc's "cannot tell" answer for any pointer.
  int STDMETHODCALLTYPE DidAlloc(LPVOID) override { return -1; }
  void STDMETHODCALLTYPE HeapMinimize() override {}
};

// A zero length or a null pointer names the address book's root container.
bool IsRoot(ULONG cbEntryID, LPENTRYID lpEntryID) { return cbEntryID == 0 || !lpEntryID; }

// The MAPIUID that routes an entry identifier: bytes 4 to 19.
bool RouteUid(ULONG cbEntryID, LPENTRYID lpEntryID, MAPIUID& uid) {
  // An identifier needs 4 flag bytes and a 16-byte MAPIUID. Example: 19 bytes cannot route, 20
  // can.
  if (cbEntryID < 4 + sizeof uid.ab) return false;
  std::memcpy(uid.ab, reinterpret_cast<const BYTE*>(lpEntryID) + 4, sizeof uid.ab);
  return true;
}

class Session;

// The support object a provider or a service entry receives. Calls that need the session go
// through Owner or check session_ under mutex_, so they fail cleanly once Detach has run. Most
// IMAPISupport methods answer MAPI_E_NO_SUPPORT.
class Support final : public Object<IMAPISupport> {
 public:
  // A provider's support object (`session` set) or a service entry's (`session` null).
  Support(std::string profile, const MAPIUID& section, Session* session, std::size_t slot)
      : profile_(std::move(profile)), section_(section), session_(session), slot_(slot), forService_(!session) {}

  // The session is gone: what needs it answers MAPI_E_END_OF_SESSION from now on.
  void Detach() {
    // Taken under the same lock Owner and the status and UID calls use, so none of them sees a
    // session that is being torn down.
    std::lock_guard guard(mutex_);
    session_ = nullptr;
  }

  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override {
    return AnswerLastError(hResult, ulFlags, lppMAPIError);
  }
  HRESULT STDMETHODCALLTYPE GetMemAllocRoutines(LPALLOCATEBUFFER* lpAllocateBuffer, LPALLOCATEMORE* lpAllocateMore,
                                                LPFREEBUFFER* lpFreeBuffer) override {
    // All three out pointers are required. On failure none of them is written.
    if (!lpAllocateBuffer || !lpAllocateMore || !lpFreeBuffer) return MAPI_E_INVALID_PARAMETER;
    *lpAllocateBuffer = MAPIAllocateBuffer;
    *lpAllocateMore = MAPIAllocateMore;
    *lpFreeBuffer = MAPIFreeBuffer;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Subscribe(LPNOTIFKEY, ULONG, ULONG, LPMAPIADVISESINK, ULONG_PTR*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE Unsubscribe(ULONG_PTR) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE Notify(LPNOTIFKEY, ULONG, LPNOTIFICATION, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE ModifyStatusRow(ULONG cValues, LPSPropValue lpColumnVals, ULONG ulFlags) override;
  // No UID: the section of the provider (of the service, for a service entry).
  HRESULT STDMETHODCALLTYPE OpenProfileSection(LPMAPIUID lpUid, ULONG ulFlags, LPPROFSECT* lppProfileObj) override {
    // Example: a provider that passes no UID gets its own profile section, section_.
    return OpenSection(profile_, lpUid ? *lpUid : section_, ulFlags, lppProfileObj);
  }
  HRESULT STDMETHODCALLTYPE RegisterPreprocessor(LPMAPIUID, LPSTR, LPSTR, LPSTR, LPSTR, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE NewUID(LPMAPIUID lpMuid) override {
    if (!lpMuid) return MAPI_E_INVALID_PARAMETER;
    return Run([&] { *lpMuid = NewMapiUid(); });
  }
  HRESULT STDMETHODCALLTYPE MakeInvalid(ULONG, LPVOID, ULONG, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SpoolerYield(ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SpoolerNotify(ULONG, LPVOID) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE CreateOneOff(LPSTR, LPSTR, LPSTR, ULONG, ULONG*, LPENTRYID*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE SetProviderUID(LPMAPIUID lpProviderID, ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cbEntry1, LPENTRYID lpEntry1, ULONG cbEntry2, LPENTRYID lpEntry2,
                                            ULONG ulCompareFlags, ULONG* lpulResult) override;
  HRESULT STDMETHODCALLTYPE OpenTemplateID(ULONG, LPENTRYID, ULONG, LPMAPIPROP, LPCIID, LPMAPIPROP*,
                                           LPMAPIPROP) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulOpenFlags,
                                      ULONG* lpulObjType, LPUNKNOWN* lppUnk) override;
  HRESULT STDMETHODCALLTYPE GetOneOffTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE Address(ULONG_PTR*, LPADRPARM, LPADRLIST*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE Details(ULONG_PTR*, LPFNDISMISS, LPVOID, ULONG, LPENTRYID, LPFNBUTTON, LPVOID, LPSTR,
                                    ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE NewEntry(ULONG_PTR, ULONG, ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG*,
                                     LPENTRYID*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE DoConfigPropsheet(ULONG_PTR, ULONG, LPSTR, LPMAPITABLE, LPMAPIPROP, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CopyMessages(LPCIID, LPVOID, LPENTRYLIST, LPCIID, LPVOID, ULONG_PTR, LPMAPIPROGRESS,
                                         ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CopyFolder(LPCIID, LPVOID, ULONG, LPENTRYID, LPCIID, LPVOID, LPSTR, ULONG_PTR,
                                       LPMAPIPROGRESS, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE DoCopyTo(LPCIID, LPVOID lpSrcObj, ULONG, LPCIID, LPSPropTagArray lpExcludeProps, ULONG_PTR,
                                     LPMAPIPROGRESS, LPCIID, LPVOID lpDestObj, ULONG ulFlags,
                                     LPSPropProblemArray* lppProblems) override {
    // DoCopyTo passes no include list, so CopyProperties copies every property the source lists
    // except the excluded ones.
    if (!lpSrcObj || !lpDestObj) return MAPI_E_INVALID_PARAMETER;
    return CopyProperties(static_cast<IMAPIProp*>(lpSrcObj), nullptr, lpExcludeProps,
                          static_cast<IMAPIProp*>(lpDestObj), ulFlags, lppProblems);
  }
  HRESULT STDMETHODCALLTYPE DoCopyProps(LPCIID, LPVOID lpSrcObj, LPSPropTagArray lpIncludeProps, ULONG_PTR,
                                        LPMAPIPROGRESS, LPCIID, LPVOID lpDestObj, ULONG ulFlags,
                                        LPSPropProblemArray* lppProblems) override {
    // DoCopyProps copies exactly the listed properties, so the list is required.
    if (!lpSrcObj || !lpDestObj || !lpIncludeProps) return MAPI_E_INVALID_PARAMETER;
    return CopyProperties(static_cast<IMAPIProp*>(lpSrcObj), lpIncludeProps, nullptr,
                          static_cast<IMAPIProp*>(lpDestObj), ulFlags, lppProblems);
  }
  HRESULT STDMETHODCALLTYPE DoProgressDialog(ULONG_PTR, ULONG, LPMAPIPROGRESS*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE ReadReceipt(ULONG, LPMESSAGE, LPMESSAGE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE PrepareSubmit(LPMESSAGE, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE ExpandRecips(LPMESSAGE, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE UpdatePAB(ULONG, LPMESSAGE) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE DoSentMail(ULONG, LPMESSAGE) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE OpenAddressBook(LPCIID lpInterface, ULONG ulFlags, LPADRBOOK* lppAdrBook) override;
  HRESULT STDMETHODCALLTYPE Preprocess(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE CompleteMsg(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE StoreLogoffTransports(ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE StatusRecips(LPMESSAGE, LPADRLIST) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE WrapStoreEntryID(ULONG, LPENTRYID, ULONG*, LPENTRYID*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE ModifyProfile(ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE IStorageFromStream(LPUNKNOWN, LPCIID, ULONG, LPSTORAGE*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetSvcConfigSupportObj(ULONG, LPMAPISUP*) override { return MAPI_E_NO_SUPPORT; }

 protected:
  bool Is(REFIID riid) const override { return riid == IID_IMAPISupport; }

 private:
  // The session, with a reference of the caller's, or a failure when there is none.
  ComPtr<Session> Owner();

  // The profile whose sections OpenProfileSection opens.
  const std::string profile_;
  const MAPIUID section_;
  std::mutex mutex_;
  // Not reference-counted. Cleared by Detach and read only under mutex_.
  Session* session_;
  // Index into the session's slots_, and the status row index minus one.
  const std::size_t slot_;
  const bool forService_;  // a service entry's: nothing of a session to offer
};

// One address-book provider of a session.
struct Slot {
  // Used in failure messages.
  std::string name;  // for messages: the provider's display name and module
  // Loaded before the provider exists and unloaded only after every interface from it has been
  // released.
  void* module = nullptr;
  ComPtr<IABProvider> provider;
  ComPtr<IABLogon> logon;
  ComPtr<Support> support;
};

class Session final : public Object<IMAPISession> {
 public:
  Session(std::string profile, ULONG_PTR ulUIParam, ULONG ulFlags)
      : profile_(std::move(profile)), uiParam_(ulUIParam), flags_(ulFlags) {}
  // Shutdown empties slots_, so running it again after Logoff only resets an already-null status
  // table.
  ~Session() override { Shutdown(); }

  // Loads and logs on every provider of the profile; raises with the first failure, leaving
  // the providers loaded so far to Shutdown.
  void Load(const ProfileData& data);

  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override {
    return AnswerLastError(hResult, ulFlags, lppMAPIError);
  }
  HRESULT STDMETHODCALLTYPE GetMsgStoresTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE OpenMsgStore(ULONG_PTR, ULONG, LPENTRYID, LPCIID, ULONG, LPMDB*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE OpenAddressBook(ULONG_PTR, LPCIID, ULONG ulFlags, LPADRBOOK* lppAdrBook) override;
  HRESULT STDMETHODCALLTYPE OpenProfileSection(LPMAPIUID lpUID, LPCIID, ULONG ulFlags,
                                               LPPROFSECT* lppProfSect) override {
    if (!lpUID) return MAPI_E_INVALID_PARAMETER;
    return OpenSection(profile_, *lpUID, ulFlags, lppProfSect);
  }
  HRESULT STDMETHODCALLTYPE GetStatusTable(ULONG ulFlags, LPMAPITABLE* lppTable) override {
    if (!lppTable) return MAPI_E_INVALID_PARAMETER;
    // Only ANSI tables are offered.
    if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    std::lock_guard guard(mutex_);
    // status_ is null after Shutdown, which marks the session as ended.
    if (!status_) return MAPI_E_END_OF_SESSION;
    // Each call gets a new view of the one shared status table.
    return AnswerView(status_.get(), lppTable);
  }
  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                      ULONG* lpulObjType, LPUNKNOWN* lppUnk) override;
  HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                            LPENTRYID lpEntryID2, ULONG ulFlags, ULONG* lpulResult) override;
  HRESULT STDMETHODCALLTYPE Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG_PTR*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(ULONG_PTR) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE MessageOptions(ULONG_PTR, ULONG, LPSTR, LPMESSAGE) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE QueryDefaultMessageOpt(LPSTR, ULONG, ULONG*, LPSPropValue*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE EnumAdrTypes(ULONG, ULONG*, LPSTR**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE QueryIdentity(ULONG*, LPENTRYID*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE Logoff(ULONG_PTR, ULONG, ULONG) override {
    Shutdown();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetDefaultStore(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE AdminServices(ULONG, LPSERVICEADMIN* lppServiceAdmin) override {
    if (!lppServiceAdmin) return MAPI_E_INVALID_PARAMETER;
    *lppServiceAdmin = nullptr;
    ComPtr<IProfAdmin> admin;
    // Services are administered through a fresh profile-administration object on this session's
    // profile name.
    HRESULT hr = MAPIAdminProfiles(0, admin.put());
    if (SUCCEEDED(hr)) hr = admin->AdminServices(const_cast<LPSTR>(profile_.c_str()), nullptr, 0, 0, lppServiceAdmin);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE ShowForm(ULONG_PTR, LPMDB, LPMAPIFOLDER, LPCIID, ULONG, LPMESSAGE, ULONG, ULONG, ULONG,
                                     ULONG, LPSTR) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE PrepareForm(LPCIID, LPMESSAGE, ULONG*) override { return MAPI_E_NO_SUPPORT; }

  // For the support objects and the address book.
  HRESULT RegisterUid(std::size_t slot, const MAPIUID& uid) {
    std::lock_guard guard(mutex_);
    // Shutdown empties slots_, so a registration that arrives afterwards fails.
    if (slot >= slots_.size()) return MAPI_E_END_OF_SESSION;
    routes_.emplace(uid, slot);  // the first provider to register a MAPIUID keeps it
    return S_OK;
  }
  HRESULT ModifyStatusRow(std::size_t slot, ULONG cValues, LPSPropValue lpColumnVals, ULONG ulFlags);
  // The logon that owns an entry identifier; raises MAPI_E_UNKNOWN_ENTRYID.
  ComPtr<IABLogon> Route(ULONG cbEntryID, LPENTRYID lpEntryID) {
    MAPIUID uid;
    // Fail raises, so a too-short identifier never reaches the lookup.
    if (!RouteUid(cbEntryID, lpEntryID, uid)) Fail(MAPI_E_INVALID_ENTRYID, "an entry identifier too short to route");
    std::lock_guard guard(mutex_);
    const auto found = routes_.find(uid);
    // A slot without a logon owns nothing. This happens when its UID was registered during a logon
    // that then failed.
    if (found == routes_.end() || !slots_[found->second].logon)
      Fail(MAPI_E_UNKNOWN_ENTRYID, "no provider of the session owns MAPIUID " + UidText(uid));
    return slots_[found->second].logon;
  }
  // Copies the references so callers can call the providers without holding the session's lock.
  std::vector<ComPtr<IABLogon>> Logons() {
    std::lock_guard guard(mutex_);
    std::vector<ComPtr<IABLogon>> logons;
    for (const Slot& slot : slots_)
      if (slot.logon) logons.push_back(slot.logon);
    return logons;
  }
  // Every provider's root-container hierarchy, one table.
  ComPtr<ITableData> Hierarchy(ULONG ulFlags);
  const std::string& ProfileName() const { return profile_; }
  // False once the session has logged off.
  bool Alive() {
    std::lock_guard guard(mutex_);
    // status_ is set in Load and reset at the end of Shutdown.
    return status_.get() != nullptr;
  }

 protected:
  bool Is(REFIID riid) const override { return riid == IID_IMAPISession; }

 private:
  // Logs every provider off and releases it, in MAPI's order: each logon's Logoff and
  // Release, then each provider's Shutdown and Release.
  void Shutdown();

  const std::string profile_;
  const ULONG_PTR uiParam_;
  const ULONG flags_;
  // Guards slots_, routes_ and status_.
  std::recursive_mutex mutex_;
  std::vector<Slot> slots_;
  // MAPIUID to slot index. Filled by SetProviderUID through RegisterUid and emptied by Shutdown.
  std::map<MAPIUID, std::size_t, UidLess> routes_;
  // The status table. Row 0 is the MAPI subsystem, row slot+1 belongs to the provider in that
  // slot.
  ComPtr<ITableData> status_;
};

ComPtr<Session> Support::Owner() {
  std::lock_guard guard(mutex_);
  // A service entry's support object never had a session. A provider's support object loses its
  // session once Detach runs.
  if (!session_)
    Fail(forService_ ? MAPI_E_NO_SUPPORT : MAPI_E_END_OF_SESSION,
         forService_ ? "a service entry's support object has no session"
                     : "the session of this support object has ended");
  // The reference is taken while the lock still guarantees session_ is set, so the session
  // outlives the caller's use.
  return ComPtr<Session>::AddRefed(session_);
}

HRESULT Support::ModifyStatusRow(ULONG cValues, LPSPropValue lpColumnVals, ULONG ulFlags) {
  // A non-zero count needs values. Zero values with a null pointer is allowed.
  if (cValues && !lpColumnVals) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard guard(mutex_);
  if (!session_) return forService_ ? MAPI_E_NO_SUPPORT : MAPI_E_END_OF_SESSION;
  // The support lock is held across the call, so Detach waits until the update is done.
  return session_->ModifyStatusRow(slot_, cValues, lpColumnVals, ulFlags);
}

HRESULT Support::SetProviderUID(LPMAPIUID lpProviderID, ULONG) {
  if (!lpProviderID) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard guard(mutex_);
  if (!session_) return forService_ ? MAPI_E_NO_SUPPORT : MAPI_E_END_OF_SESSION;
  // Registers the UID for this provider's slot. A UID already taken stays with its first provider.
  return session_->RegisterUid(slot_, *lpProviderID);
}

HRESULT Support::CompareEntryIDs(ULONG cbEntry1, LPENTRYID lpEntry1, ULONG cbEntry2, LPENTRYID lpEntry2,
                                 ULONG ulCompareFlags, ULONG* lpulResult) {
  ComPtr<Session> session;
  // Owner raises on failure. The reference it returns keeps the session alive for the forwarded
  // call.
  const HRESULT hr = Run([&] { session = Owner(); });
  if (FAILED(hr)) return hr;
  return session->CompareEntryIDs(cbEntry1, lpEntry1, cbEntry2, lpEntry2, ulCompareFlags, lpulResult);
}

HRESULT Support::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulOpenFlags,
                           ULONG* lpulObjType, LPUNKNOWN* lppUnk) {
  ComPtr<Session> session;
  const HRESULT hr = Run([&] { session = Owner(); });
  if (FAILED(hr)) return hr;
  return session->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulOpenFlags, lpulObjType, lppUnk);
}

HRESULT Support::OpenAddressBook(LPCIID lpInterface, ULONG ulFlags, LPADRBOOK* lppAdrBook) {
  if (!lppAdrBook) return MAPI_E_INVALID_PARAMETER;
  *lppAdrBook = nullptr;
  ComPtr<Session> session;
  const HRESULT hr = Run([&] { session = Owner(); });
  if (FAILED(hr)) return hr;
  // The address book is opened through the session, so it routes to every provider of the session.
  return session->OpenAddressBook(0, lpInterface, ulFlags, lppAdrBook);
}

// The address book's root container: no contents, and a hierarchy that joins the root
// hierarchies of every provider.
class RootContainer final : public PropObject<IABContainer> {
 public:
  // Holds a reference on the session, so the container keeps the session object alive after
  // Logoff.
  explicit RootContainer(ComPtr<Session> session) : session_(std::move(session)) {}

  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override {
    return AnswerLastError(hResult, ulFlags, lppMAPIError);
  }
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG) override { return MAPI_E_NO_ACCESS; }
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
                                     LPSPropValue* lppPropArray) override {
    if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    // The property map is rebuilt on every call from fixed values.
    return Run([&] { return AnswerProps(Props(), lpPropTagArray, lpcValues, lppPropArray); });
  }
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) override {
    if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    return Run([&] { return AnswerPropList(Props(), lppPropTagArray); });
  }
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override { return MAPI_E_NO_ACCESS; }
  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_ACCESS; }
  HRESULT STDMETHODCALLTYPE GetContentsTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetHierarchyTable(ULONG ulFlags, LPMAPITABLE* lppTable) override {
    if (!lppTable) return MAPI_E_INVALID_PARAMETER;
    *lppTable = nullptr;
    if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    // Hierarchy builds a new table from every provider on each call.
    return Run([&] { return AnswerView(session_->Hierarchy(ulFlags).get(), lppTable); });
  }
  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                      ULONG* lpulObjType, LPUNKNOWN* lppUnk) override {
    return session_->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
  }
  HRESULT STDMETHODCALLTYPE SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CreateEntry(ULONG, LPENTRYID, ULONG, LPMAPIPROP*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE CopyEntries(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE DeleteEntries(LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE ResolveNames(LPSPropTagArray, ULONG, LPADRLIST, LPFlagList) override {
    return MAPI_E_NO_SUPPORT;
  }

 protected:
  bool Is(REFIID riid) const override {
    return riid == IID_IMAPIProp || riid == IID_IMAPIContainer || riid == IID_IABContainer;
  }

 private:
  static PropMap Props() {
    PropMap props;
    // The entry identifier is empty, so passing it back to OpenEntry reaches IsRoot and opens a
    // root container again.
    for (const SPropValue& value : {LongProp(PR_OBJECT_TYPE, MAPI_ABCONT), LongProp(PR_DISPLAY_TYPE, DT_NOT_SPECIFIC),
                                    LongProp(PR_CONTAINER_FLAGS, AB_SUBCONTAINERS | AB_UNMODIFIABLE),
                                    StringProp(PR_DISPLAY_NAME, ""), BinaryProp(PR_ENTRYID, 0, nullptr)})
      props.emplace(PROP_ID(value.ulPropTag), CopyProp(value));
    return props;
  }

  ComPtr<Session> session_;
};

// The session's IAddrBook. Entry calls go to the session, which routes them by MAPIUID to a
// provider. ResolveName and PrepareRecips work with the search path and the providers.
class AddrBook final : public Object<IAddrBook> {
 public:
  explicit AddrBook(ComPtr<Session> session) : session_(std::move(session)) {}

  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override {
    return AnswerLastError(hResult, ulFlags, lppMAPIError);
  }
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray, ULONG, ULONG*, LPSPropValue*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                   LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                      LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                      ULONG* lpulObjType, LPUNKNOWN* lppUnk) override {
    // The session routes the identifier and handles the root itself.
    return session_->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
  }
  HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                            LPENTRYID lpEntryID2, ULONG ulFlags, ULONG* lpulResult) override {
    return session_->CompareEntryIDs(cbEntryID1, lpEntryID1, cbEntryID2, lpEntryID2, ulFlags, lpulResult);
  }
  HRESULT STDMETHODCALLTYPE Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG_PTR*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(ULONG_PTR) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE CreateOneOff(LPSTR, LPSTR, LPSTR, ULONG, ULONG*, LPENTRYID*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE NewEntry(ULONG_PTR, ULONG, ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG*,
                                     LPENTRYID*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE ResolveName(ULONG_PTR ulUIParam, ULONG ulFlags, LPSTR lpszNewEntryTitle,
                                        LPADRLIST lpAdrList) override;
  HRESULT STDMETHODCALLTYPE Address(ULONG_PTR*, LPADRPARM, LPADRLIST*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE Details(ULONG_PTR*, LPFNDISMISS, LPVOID, ULONG, LPENTRYID, LPFNBUTTON, LPVOID, LPSTR,
                                    ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE RecipOptions(ULONG_PTR, ULONG, LPADRENTRY) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE QueryDefaultRecipOpt(LPSTR, ULONG, ULONG*, LPSPropValue*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetPAB(ULONG*, LPENTRYID*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetPAB(ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetDefaultDir(ULONG*, LPENTRYID*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetDefaultDir(ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetSearchPath(ULONG ulFlags, LPSRowSet* lppSearchPath) override;
  HRESULT STDMETHODCALLTYPE SetSearchPath(ULONG ulFlags, LPSRowSet lpSearchPath) override;
  HRESULT STDMETHODCALLTYPE PrepareRecips(ULONG ulFlags, LPSPropTagArray lpPropTagArray,
                                          LPADRLIST lpRecipList) override;

 protected:
  bool Is(REFIID riid) const override { return riid == IID_IMAPIProp || riid == IID_IAddrBook; }

 private:
  // The containers of the search path, by entry identifier, with their display names.
  std::vector<std::pair<std::string, std::string>> SearchPath();

  ComPtr<Session> session_;
};

// Creates the status table and its subsystem row, then loads, initializes and logs on each
// address-book provider of the profile in section order.
void Session::Load(const ProfileData& data) {
  status_ = NewTableData(
      PR_ROWID, {PR_ROWID, PR_DISPLAY_NAME, PR_PROVIDER_DISPLAY, PR_RESOURCE_TYPE, PR_STATUS_CODE, PR_STATUS_STRING,
                 PR_RESOURCE_METHODS, PR_RESOURCE_FLAGS, PR_PROVIDER_DLL_NAME, PR_OBJECT_TYPE});
  PutRow(status_.get(),
         {LongProp(PR_ROWID, 0), StringProp(PR_DISPLAY_NAME, profile_.c_str()), StringProp(PR_PROVIDER_DISPLAY, "MAPI"),
          LongProp(PR_RESOURCE_TYPE, MAPI_SUBSYSTEM), LongProp(PR_STATUS_CODE, STATUS_AVAILABLE),
          StringProp(PR_STATUS_STRING, "Available"), LongProp(PR_RESOURCE_METHODS, 0), LongProp(PR_RESOURCE_FLAGS, 0),
          StringProp(PR_PROVIDER_DLL_NAME, "libpxmapi.so"), LongProp(PR_OBJECT_TYPE, MAPI_STATUS)});
  // Sections without a provider UID, of another resource type, or without a 16-byte service UID
  // are skipped without an error.
  for (const Section& section : data.sections) {
    const SPropValue* type = section.Find(PR_RESOURCE_TYPE);
    const SPropValue* service = section.Find(PR_SERVICE_UID);
    if (!section.Find(PR_PROVIDER_UID) || !type || type->Value.l != static_cast<LONG>(MAPI_AB_PROVIDER) || !service ||
        service->Value.bin.cb != sizeof(MAPIUID))
      continue;
    MAPIUID serviceUid;
    std::memcpy(serviceUid.ab, service->Value.bin.lpb, sizeof serviceUid.ab);
    // The provider's message service section supplies the name looked up in the catalogue.
    const Section* serviceSection = data.Find(serviceUid);
    const SPropValue* serviceName = serviceSection ? serviceSection->Find(PR_SERVICE_NAME) : nullptr;
    if (!serviceName)
      Fail(MAPI_E_CORRUPT_DATA, "profile \"" + profile_ + "\" has a provider whose message service is missing");
    // The service name is looked up in the catalogue to find the module that holds the provider.
    const CatalogueService entry = FindService(serviceName->Value.lpszA);

    std::size_t index;
    {
      // The slot is appended under the lock because other threads may read slots_ through Route or
      // Logons while providers log on.
      std::lock_guard guard(mutex_);
      index = slots_.size();
      slots_.emplace_back();
      slots_.back().name = "the address-book provider of service " + entry.name + " (" + entry.module + ")";
    }
    Slot& slot = slots_[index];  // slots_ grows only here, on this thread
    // Stored right away, so Shutdown unloads the module even if a later step raises.
    slot.module = LoadModule(entry.module);
    auto* init = reinterpret_cast<ABPROVIDERINIT*>(ModuleFunction(slot.module, "ABProviderInit"));
    if (!init) Fail(MAPI_E_NOT_FOUND, "the module " + entry.module + " has no ABProviderInit");
    ULONG providerVersion = 0;
    // The provider receives its module handle, the shared task allocator and MAPI's buffer
    // routines.
    HRESULT hr = init(static_cast<HINSTANCE>(slot.module), TaskMalloc(), MAPIAllocateBuffer, MAPIAllocateMore,
                      MAPIFreeBuffer, 0, CURRENT_SPI_VERSION, &providerVersion, slot.provider.put());
    if (FAILED(hr) || !slot.provider) {
      // A failed init may still have written a pointer. It is dropped so Shutdown never calls
      // Shutdown on this provider.
      slot.provider.reset();
      Fail(FAILED(hr) ? hr : MAPI_E_CALL_FAILED, "ABProviderInit of " + entry.module + " failed");
    }
    // The slot index ties the support object to this provider's status row and its route
    // registrations.
    slot.support = ComPtr<Support>(new Support(profile_, section.uid, this, index));
    ULONG cbSecurity = 0;
    LPBYTE security = nullptr;
    LPMAPIERROR error = nullptr;
    // Without MAPI_LOGON_UI the provider is told it must not show a dialog.
    const ULONG logonFlags = (flags_ & MAPI_LOGON_UI) ? 0 : AB_NO_DIALOG;
    hr = slot.provider->Logon(slot.support.get(), uiParam_, const_cast<LPSTR>(profile_.c_str()), logonFlags,
                              &cbSecurity, &security, &error, slot.logon.put());
    // The security block is not kept and the error is freed on every path. The message is copied
    // out before the free.
    MAPIFreeBuffer(security);
    const std::string message = error && error->lpszError ? error->lpszError : "";
    MAPIFreeBuffer(error);
    if (FAILED(hr) || !slot.logon) {
      // Only a logon that succeeded is ever logged off.
      slot.logon.reset();
      Fail(FAILED(hr) ? hr : MAPI_E_CALL_FAILED,
           "the logon of " + slot.name + " failed" + (message.empty() ? "" : ": " + message));
    }
  }
}

// The slots are moved out under the lock and the providers are called without it, so calls a
// provider makes back into the session during Logoff or Shutdown can take the lock. Clearing
// routes_ makes Route fail from now on.
void Session::Shutdown() {
  std::vector<Slot> slots;
  {
    std::lock_guard guard(mutex_);
    slots.swap(slots_);
    routes_.clear();
  }
  // Every logon is logged off before any provider is shut down.
  for (Slot& slot : slots) {
    if (!slot.logon) continue;
    slot.logon->Logoff(0);
    slot.logon.reset();
  }
  for (Slot& slot : slots) {
    if (!slot.provider) continue;
    ULONG flags = 0;
    slot.provider->Shutdown(&flags);
    slot.provider.reset();
  }
  for (Slot& slot : slots) {
    // Support objects that others still hold now answer MAPI_E_END_OF_SESSION.
    if (slot.support) slot.support->Detach();
    slot.support.reset();
    // Modules are unloaded last, once every interface from them has been released.
    if (slot.module) UnloadModule(slot.module);
  }
  std::lock_guard guard(mutex_);
  // Reset last, so Alive stays true until every provider is gone.
  status_.reset();
}

HRESULT Session::ModifyStatusRow(std::size_t slot, ULONG cValues, LPSPropValue lpColumnVals, ULONG ulFlags) {
  return Run([&] {
    std::lock_guard guard(mutex_);
    if (!status_) Fail(MAPI_E_END_OF_SESSION, "the session has ended");
    // Row 0 is the subsystem's. Example: slot 2 owns row 3.
    const SPropValue rowId = LongProp(PR_ROWID, static_cast<LONG>(slot + 1));
    std::vector<SPropValue> values;
    LPSRow previous = nullptr;
    // With STATUSROW_UPDATE, the previous row's values are kept unless the caller supplies the
    // same property ID. PT_UNSPECIFIED makes PpropFindProp match any type.
    if ((ulFlags & STATUSROW_UPDATE) &&
        SUCCEEDED(status_->HrQueryRow(const_cast<LPSPropValue>(&rowId), &previous, nullptr)) && previous) {
      for (ULONG i = 0; i < previous->cValues; ++i) {
        const ULONG tag = previous->lpProps[i].ulPropTag;
        if (!PpropFindProp(lpColumnVals, cValues, CHANGE_PROP_TYPE(tag, PT_UNSPECIFIED)))
          values.push_back(previous->lpProps[i]);
      }
    }
    for (ULONG i = 0; i < cValues; ++i)
      if (PROP_ID(lpColumnVals[i].ulPropTag) != PROP_ID(PR_ROWID)) values.push_back(lpColumnVals[i]);
    // Added unless the kept previous values already carry the row's PR_ROWID.
    if (!PpropFindProp(values.data(), static_cast<ULONG>(values.size()), PR_ROWID)) values.push_back(rowId);
    HRESULT hr = S_OK;
    // The failure is caught here so `previous` is freed before the error is returned.
    try {
      PutRow(status_.get(), std::move(values));
    } catch (const Failure& failure) {
      hr = failure.hr;
    }
    MAPIFreeBuffer(previous);  // one buffer, as MAPI hands out rows of table data
    return hr;
  });
}

// Joins every provider's root hierarchy into one new table. PT_ERROR columns that a provider lacks
// are dropped, and PR_ROWID is renumbered from 0 across all providers so rows from different
// providers never collide.
ComPtr<ITableData> Session::Hierarchy(ULONG ulFlags) {
  ComPtr<ITableData> table =
      NewTableData(PR_ROWID, {PR_DISPLAY_NAME, PR_ENTRYID, PR_DEPTH, PR_CONTAINER_FLAGS, PR_DISPLAY_TYPE,
                              PR_OBJECT_TYPE, PR_INSTANCE_KEY, PR_AB_PROVIDER_ID, PR_ROWID});
  SizedSPropTagArray(8, columns) = {8,
                                    {PR_DISPLAY_NAME, PR_ENTRYID, PR_DEPTH, PR_CONTAINER_FLAGS, PR_DISPLAY_TYPE,
                                     PR_OBJECT_TYPE, PR_INSTANCE_KEY, PR_AB_PROVIDER_ID}};
  LONG rowId = 0;
  for (const ComPtr<IABLogon>& logon : Logons()) {
    ULONG type = 0;
    ComPtr<IUnknown> unknown;
    // A null identifier asks each provider for its own root container.
    Check(logon->OpenEntry(0, nullptr, nullptr, 0, &type, unknown.put()), "a provider cannot open its root container");
    auto* root = static_cast<IMAPIContainer*>(static_cast<IUnknown*>(unknown.get()));
    ComPtr<IMAPITable> view;
    // Only CONVENIENT_DEPTH from the caller's flags is passed on.
    Check(root->GetHierarchyTable(ulFlags & CONVENIENT_DEPTH, view.put()),
          "a provider's root container has no hierarchy table");
    view->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);  // a view that refuses keeps its own columns
    for (;;) {
      LPSRowSet raw = nullptr;
      // Read in batches of up to 100 rows until a batch comes back empty.
      Check(view->QueryRows(100, 0, &raw), "a provider's hierarchy table cannot be read");
      // Frees each batch even when Check or PutRow raises.
      std::unique_ptr<SRowSet, void (*)(LPSRowSet)> owned(raw, [](LPSRowSet r) { FreeProws(r); });
      if (!raw || raw->cRows == 0) break;
      for (ULONG r = 0; r < raw->cRows; ++r) {
        std::vector<SPropValue> values;
        for (ULONG i = 0; i < raw->aRow[r].cValues; ++i) {
          const SPropValue& value = raw->aRow[r].lpProps[i];
          if (PROP_TYPE(value.ulPropTag) != PT_ERROR && PROP_ID(value.ulPropTag) != PROP_ID(PR_ROWID))
            values.push_back(value);
        }
        // Numbers follow the order rows were read: provider order, then each provider's row order.
        values.push_back(LongProp(PR_ROWID, rowId++));
        PutRow(table.get(), std::move(values));
      }
    }
  }
  return table;
}

HRESULT Session::OpenAddressBook(ULONG_PTR, LPCIID, ULONG, LPADRBOOK* lppAdrBook) {
  if (!lppAdrBook) return MAPI_E_INVALID_PARAMETER;
  *lppAdrBook = nullptr;
  // Refused once the session has logged off.
  if (!Alive()) return MAPI_E_END_OF_SESSION;
  // The address book holds a reference on the session.
  return Run([&] { *lppAdrBook = new AddrBook(ComPtr<Session>::AddRefed(this)); });
}

HRESULT Session::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG* lpulObjType,
                           LPUNKNOWN* lppUnk) {
  if (!lpulObjType || !lppUnk) return MAPI_E_INVALID_PARAMETER;
  *lppUnk = nullptr;
  if (!Alive()) return MAPI_E_END_OF_SESSION;
  // The root needs no provider, so it opens even when no provider has registered a UID.
  if (IsRoot(cbEntryID, lpEntryID)) {
    return Run([&] {
      *lppUnk = static_cast<IABContainer*>(new RootContainer(ComPtr<Session>::AddRefed(this)));
      *lpulObjType = MAPI_ABCONT;
    });
  }
  ComPtr<IABLogon> logon;
  // Route raises MAPI_E_INVALID_ENTRYID or MAPI_E_UNKNOWN_ENTRYID, and Run turns either into the
  // return value.
  const HRESULT hr = Run([&] { logon = Route(cbEntryID, lpEntryID); });
  if (FAILED(hr)) return hr;
  return logon->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
}

HRESULT Session::CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2,
                                 ULONG ulFlags, ULONG* lpulResult) {
  if (!lpulResult) return MAPI_E_INVALID_PARAMETER;
  // The root equals only the root. Example: the root against a provider's identifier gives FALSE
  // without any routing.
  if (IsRoot(cbEntryID1, lpEntryID1) || IsRoot(cbEntryID2, lpEntryID2)) {
    *lpulResult = IsRoot(cbEntryID1, lpEntryID1) && IsRoot(cbEntryID2, lpEntryID2);
    return S_OK;
  }
  ComPtr<IABLogon> first, second;
  const HRESULT hr = Run([&] {
    first = Route(cbEntryID1, lpEntryID1);
    second = Route(cbEntryID2, lpEntryID2);
  });
  if (FAILED(hr)) return hr;
  // Identifiers owned by different providers are unequal, and neither provider is asked.
  if (first.get() != second.get()) {
    *lpulResult = FALSE;
    return S_OK;
  }
  return first->CompareEntryIDs(cbEntryID1, lpEntryID1, cbEntryID2, lpEntryID2, ulFlags, lpulResult);
}

std::vector<std::pair<std::string, std::string>> AddrBook::SearchPath() {
  std::vector<std::pair<std::string, std::string>> path;
  // Read on every call, so a path stored by SetSearchPath takes effect at once.
  const ProfileData data = ReadProfile(session_->ProfileName());
  const Section* global = data.Find(GlobalUid());
  const SPropValue* configured = global ? global->Find(PR_AB_SEARCH_PATH) : nullptr;
  // A stored path keeps its order. An entry that does not open, or has no ANSI display name, stays
  // in the path with an empty name.
  if (configured) {
    for (ULONG i = 0; i < configured->Value.MVbin.cValues; ++i) {
      const SBinary& id = configured->Value.MVbin.lpbin[i];
      std::string name;
      ULONG type = 0;
      ComPtr<IUnknown> unknown;
      if (SUCCEEDED(OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0, &type, unknown.put()))) {
        auto* prop = static_cast<IMAPIProp*>(static_cast<IUnknown*>(unknown.get()));
        SizedSPropTagArray(1, tags) = {1, {PR_DISPLAY_NAME}};
        ULONG count = 0;
        LPSPropValue values = nullptr;
        if (SUCCEEDED(prop->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values)) && count == 1 &&
            values[0].ulPropTag == PR_DISPLAY_NAME)
          name = values[0].Value.lpszA;
        MAPIFreeBuffer(values);
      }
      // The identifier bytes are copied into a std::string and turned back into an ENTRYID when
      // used.
      path.emplace_back(std::string(reinterpret_cast<const char*>(id.lpb), id.cb), name);
    }
    return path;
  }
  // Unconfigured: every container that holds recipients, in hierarchy order.
  ComPtr<ITableData> hierarchy = session_->Hierarchy(0);
  // Rows are read until HrEnumRow fails or returns no row.
  for (ULONG row = 0;; ++row) {
    LPSRow found = nullptr;
    if (FAILED(hierarchy->HrEnumRow(row, &found)) || !found) break;
    const SPropValue* flags = PpropFindProp(found->lpProps, found->cValues, PR_CONTAINER_FLAGS);
    const SPropValue* id = PpropFindProp(found->lpProps, found->cValues, PR_ENTRYID);
    const SPropValue* name = PpropFindProp(found->lpProps, found->cValues, PR_DISPLAY_NAME);
    // Only containers flagged AB_RECIPIENTS join the path.
    if (flags && id && (flags->Value.l & AB_RECIPIENTS))
      path.emplace_back(std::string(reinterpret_cast<const char*>(id->Value.bin.lpb), id->Value.bin.cb),
                        name && name->Value.lpszA ? name->Value.lpszA : "");
    // Each row from HrEnumRow is one buffer of its own.
    MAPIFreeBuffer(found);
  }
  return path;
}

HRESULT AddrBook::GetSearchPath(ULONG ulFlags, LPSRowSet* lppSearchPath) {
  if (!lppSearchPath) return MAPI_E_INVALID_PARAMETER;
  *lppSearchPath = nullptr;
  if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  return Run([&] {
    const auto path = SearchPath();
    LPSRowSet rows = nullptr;
    Check(MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(path.size())), reinterpret_cast<LPVOID*>(&rows)),
          "out of memory");
    // Counts only filled rows, so FreeProws frees just those if a later step raises.
    rows->cRows = 0;
    std::unique_ptr<SRowSet, void (*)(LPSRowSet)> owned(rows, [](LPSRowSet r) { FreeProws(r); });
    for (const auto& [id, name] : path) {
      const SPropValue values[] = {BinaryProp(PR_ENTRYID, static_cast<ULONG>(id.size()), id.data()),
                                   StringProp(PR_DISPLAY_NAME, name.c_str())};
      LPSPropValue copy = nullptr;
      // Each row gets its own buffer from ScDupPropset, which FreeProws frees row by row.
      Check(ScDupPropset(2, const_cast<LPSPropValue>(values), MAPIAllocateBuffer, &copy), "out of memory");
      // The count grows only after the row is stored.
      rows->aRow[rows->cRows++] = SRow{0, 2, copy};
    }
    *lppSearchPath = owned.release();
  });
}

HRESULT AddrBook::SetSearchPath(ULONG, LPSRowSet lpSearchPath) {
  if (!lpSearchPath) return MAPI_E_INVALID_PARAMETER;
  return Run([&] {
    // The SBinary values still point into the caller's rows. They are used only within this call.
    std::vector<SBinary> ids;
    for (ULONG r = 0; r < lpSearchPath->cRows; ++r) {
      const SPropValue* id = PpropFindProp(lpSearchPath->aRow[r].lpProps, lpSearchPath->aRow[r].cValues, PR_ENTRYID);
      // Every row needs an entry identifier. One row without it fails the whole call and nothing
      // is stored.
      if (!id) Fail(MAPI_E_INVALID_PARAMETER, "a search path row without PR_ENTRYID");
      ids.push_back(id->Value.bin);
    }
    SPropValue path{};
    path.ulPropTag = PR_AB_SEARCH_PATH;
    path.Value.MVbin.cValues = static_cast<ULONG>(ids.size());
    path.Value.MVbin.lpbin = ids.data();
    ComPtr<IProfSect> global;
    Check(OpenSection(session_->ProfileName(), GlobalUid(), MAPI_MODIFY, global.put()),
          "the profile's global section cannot be opened");
    // Stored in the profile's global section, where SearchPath reads it back.
    Check(global->SetProps(1, &path, nullptr), "the search path cannot be stored");
  });
}

// Without a dialog: each container of the search path gets the entries still unresolved.
HRESULT AddrBook::ResolveName(ULONG_PTR, ULONG ulFlags, LPSTR, LPADRLIST lpAdrList) {
  if (!lpAdrList) return MAPI_E_INVALID_PARAMETER;
  if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  return Run([&] {
    MapiBuffer<FlagList> flags;
    // At least one flag slot is allocated even for an empty list. cFlags still records the real
    // count.
    Check(MAPIAllocateBuffer(static_cast<ULONG>(CbNewFlagList(lpAdrList->cEntries ? lpAdrList->cEntries : 1)),
                             flags.put()),
          "out of memory");
    flags->cFlags = lpAdrList->cEntries;
    bool open = false;
    for (ULONG i = 0; i < lpAdrList->cEntries; ++i) {
      const ADRENTRY& entry = lpAdrList->aEntries[i];
      // An entry that already has PR_ENTRYID counts as resolved and is passed over by the
      // containers.
      flags->ulFlag[i] = PpropFindProp(entry.rgPropVals, entry.cValues, PR_ENTRYID) ? MAPI_RESOLVED : MAPI_UNRESOLVED;
      open = open || flags->ulFlag[i] == MAPI_UNRESOLVED;
    }
    // When every entry starts out resolved, no container is opened.
    if (open) {
      for (const auto& [id, name] : SearchPath()) {
        ULONG type = 0;
        ComPtr<IUnknown> unknown;
        // Path entries that do not open, or are not address-book containers, are skipped.
        if (FAILED(OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<char*>(id.data())),
                             nullptr, 0, &type, unknown.put())) ||
            type != MAPI_ABCONT)
          continue;
        auto* container = static_cast<IABContainer*>(static_cast<IUnknown*>(unknown.get()));
        // Each container updates lpAdrList and the shared flags in place. A container that answers
        // MAPI_E_NO_SUPPORT is passed over.
        const HRESULT hr = container->ResolveNames(nullptr, 0, lpAdrList, flags.get());
        if (FAILED(hr) && hr != MAPI_E_NO_SUPPORT) Fail(hr, "container \"" + name + "\" failed to resolve names");
        // Stops at the first container after which no entry is unresolved.
        if (std::none_of(flags->ulFlag, flags->ulFlag + flags->cFlags,
                         [](ULONG flag) { return flag == MAPI_UNRESOLVED; }))
          break;
      }
    }
    const auto has = [&](ULONG wanted) {
      return std::any_of(flags->ulFlag, flags->ulFlag + flags->cFlags, [&](ULONG flag) { return flag == wanted; });
    };
    // Ambiguity is reported ahead of unresolved entries.
    if (has(MAPI_AMBIGUOUS)) return MAPI_E_AMBIGUOUS_RECIP;
    if (has(MAPI_UNRESOLVED)) return MAPI_E_NOT_FOUND;
    return S_OK;
  });
}

// Each provider gets the entries whose identifiers it owns.
HRESULT AddrBook::PrepareRecips(ULONG ulFlags, LPSPropTagArray lpPropTagArray, LPADRLIST lpRecipList) {
  if (!lpRecipList) return MAPI_E_INVALID_PARAMETER;
  if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  return Run([&] {
    // One group per provider, in the order its first entry appears. Each group holds indexes into
    // the caller's list.
    std::vector<std::pair<ComPtr<IABLogon>, std::vector<ULONG>>> groups;
    for (ULONG i = 0; i < lpRecipList->cEntries; ++i) {
      const ADRENTRY& entry = lpRecipList->aEntries[i];
      const SPropValue* id = PpropFindProp(entry.rgPropVals, entry.cValues, PR_ENTRYID);
      if (!id) continue;
      ComPtr<IABLogon> logon;
      try {
        logon = session_->Route(id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb));
      } catch (const Failure&) {
        continue;  // an entry no provider of this session owns is left as it is
      }
      auto group =
          std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first.get() == logon.get(); });
      if (group == groups.end()) group = groups.insert(groups.end(), {logon, {}});
      group->second.push_back(i);
    }
    for (auto& [logon, members] : groups) {
      MapiBuffer<ADRLIST> part;
      Check(MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(members.size())), part.put()), "out of memory");
      part->cEntries = static_cast<ULONG>(members.size());
      // ADRENTRY structures are copied as they stand, so the part shares the caller's property
      // arrays.
      for (std::size_t k = 0; k < members.size(); ++k) part->aEntries[k] = lpRecipList->aEntries[members[k]];
      const HRESULT hr = logon->PrepareRecips(ulFlags, lpPropTagArray, part.get());
      // The provider may have replaced an entry's values: the caller's list takes what it left.
      for (std::size_t k = 0; k < members.size(); ++k) lpRecipList->aEntries[members[k]] = part->aEntries[k];
      // The copy-back above has already run, so the caller's list is updated even when the
      // provider fails.
      Check(hr, "a provider failed to prepare its recipients");
    }
  });
}

}  // namespace

// Copies properties from one object to another through GetPropList, GetProps and SetProps. With no
// include list, it copies everything the source lists. MAPI_NOREPLACE skips property IDs the
// destination already has, and MAPI_MOVE deletes what was copied from the source.
HRESULT CopyProperties(IMAPIProp* source, LPSPropTagArray include, LPSPropTagArray exclude, IMAPIProp* dest,
                       ULONG ulFlags, LPSPropProblemArray* lppProblems) {
  if (lppProblems) *lppProblems = nullptr;
  return Run([&] {
    MapiBuffer<SPropTagArray> listed;
    LPSPropTagArray tags = include;
    if (!tags) {
      Check(source->GetPropList(0, listed.put_typed()), "the source cannot list its properties");
      tags = listed.get();
    }
    std::vector<ULONG> present;
    // Destination property IDs are gathered only when replacement is refused.
    if (ulFlags & MAPI_NOREPLACE) {
      MapiBuffer<SPropTagArray> destList;
      Check(dest->GetPropList(0, destList.put_typed()), "the destination cannot list its properties");
      for (ULONG i = 0; i < destList->cValues; ++i) present.push_back(PROP_ID(destList->aulPropTag[i]));
    }
    const auto listedIn = [](LPSPropTagArray list, ULONG tag) {
      if (!list) return false;
      for (ULONG i = 0; i < list->cValues; ++i)
        if (PROP_ID(list->aulPropTag[i]) == PROP_ID(tag)) return true;
      return false;
    };
    std::vector<ULONG> wanted{0};  // a counted tag array: the count first
    std::vector<ULONG> origin;
    for (ULONG i = 0; i < tags->cValues; ++i) {
      const ULONG tag = tags->aulPropTag[i];
      // Object properties cannot travel through GetProps and SetProps, so they are skipped.
      if (listedIn(exclude, tag) || PROP_TYPE(tag) == PT_OBJECT) continue;
      if (std::find(present.begin(), present.end(), PROP_ID(tag)) != present.end()) continue;
      wanted.push_back(tag);
      origin.push_back(i);
    }
    // origin[k] is the index in `tags` of wanted[k + 1].
    wanted[0] = static_cast<ULONG>(origin.size());
    std::vector<SPropProblem> problems;
    // Nothing left to copy: success, with no problem array.
    if (origin.empty()) return;
    ULONG count = 0;
    MapiBuffer<SPropValue> values;
    Check(source->GetProps(reinterpret_cast<LPSPropTagArray>(wanted.data()), 0, &count, values.put_typed()),
          "the source cannot give its properties");
    std::vector<SPropValue> copy;
    std::vector<ULONG> copyOrigin;
    for (ULONG i = 0; i < count; ++i) {
      if (PROP_TYPE(values.get()[i].ulPropTag) == PT_ERROR) {
        // Unreadable properties are reported only when the caller listed them. ulIndex is their
        // position in the caller's list, and wanted[i + 1] skips the count.
        if (include) problems.push_back(SPropProblem{origin[i], wanted[i + 1], values.get()[i].Value.err});
        continue;
      }
      copy.push_back(values.get()[i]);
      copyOrigin.push_back(origin[i]);
    }
    LPSPropProblemArray refused = nullptr;
    Check(dest->SetProps(static_cast<ULONG>(copy.size()), copy.data(), &refused),
          "the destination refused the properties");
    if (refused) {
      for (ULONG i = 0; i < refused->cProblem; ++i) {
        SPropProblem problem = refused->aProblem[i];
        // The destination reports indexes into `copy`. They are mapped back to positions in
        // `tags`. Example: origin {0, 2, 5} with none skipped turns index 1 into 2.
        if (problem.ulIndex < copyOrigin.size()) problem.ulIndex = copyOrigin[problem.ulIndex];
        problems.push_back(problem);
      }
      MAPIFreeBuffer(refused);
    }
    // Deletes the properties handed to SetProps from the source. The result of DeleteProps is not
    // checked.
    if ((ulFlags & MAPI_MOVE) && !copy.empty()) {
      std::vector<ULONG> moved{static_cast<ULONG>(copy.size())};
      for (const SPropValue& value : copy) moved.push_back(value.ulPropTag);
      source->DeleteProps(reinterpret_cast<LPSPropTagArray>(moved.data()), nullptr);
    }
    // The array is allocated only when there are problems and the caller wants them.
    if (lppProblems && !problems.empty()) {
      LPSPropProblemArray array = nullptr;
      Check(MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropProblemArray(problems.size())),
                               reinterpret_cast<LPVOID*>(&array)),
            "out of memory");
      array->cProblem = static_cast<ULONG>(problems.size());
      std::memcpy(array->aProblem, problems.data(), problems.size() * sizeof(SPropProblem));
      *lppProblems = array;
    }
  });
}

ComPtr<IMAPISupport> NewServiceSupport(const std::string& profile, const MAPIUID& service) {
  // A null session marks the support object as a service entry's. Slot 0 is never used for it.
  return ComPtr<IMAPISupport>(new Support(profile, service, nullptr, 0));
}

LPMALLOC TaskMalloc() {
  // A single process-wide allocator, built on first use.
  static Malloc malloc;
  return &malloc;
}

bool IsInitialized() {
  std::lock_guard guard(initMutex);
  return initCount > 0;
}

}  // namespace pxmapi

HRESULT STDAPICALLTYPE MAPIInitialize(LPVOID lpMapiInit) {
  if (lpMapiInit) {
    const auto* init = static_cast<const MAPIINIT_0*>(lpMapiInit);
    // A structure of a newer version than this library knows is refused. A null argument is
    // accepted.
    if (init->ulVersion > MAPI_INIT_VERSION) return MAPI_E_VERSION;
  }
  std::lock_guard guard(pxmapi::initMutex);
  // Nested calls are counted, so each one needs its own MAPIUninitialize.
  ++pxmapi::initCount;
  return S_OK;
}

void STDAPICALLTYPE MAPIUninitialize() {
  std::lock_guard guard(pxmapi::initMutex);
  // Extra calls do not drive the count below zero.
  if (pxmapi::initCount > 0) --pxmapi::initCount;
}

HRESULT STDAPICALLTYPE MAPILogonEx(ULONG_PTR ulUIParam, LPSTR lpszProfileName, LPSTR, ULONG ulFlags,
                                   LPMAPISESSION* lppSession) {
  if (!lppSession) return MAPI_E_INVALID_PARAMETER;
  *lppSession = nullptr;
  if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  return pxmapi::Run([&] {
    using pxmapi::Fail;
    // Logon needs at least one unbalanced MAPIInitialize.
    if (!pxmapi::IsInitialized()) Fail(MAPI_E_NOT_INITIALIZED, "MAPIInitialize has not been called");
    if (!lpszProfileName || !*lpszProfileName)
      Fail(MAPI_E_LOGON_FAILED, "no profile name given (there is no default profile and no logon dialog)");
    pxmapi::ProfileData data;
    try {
      data = pxmapi::ReadProfile(lpszProfileName);
    } catch (const pxmapi::Failure& failure) {
      // A profile that does not exist becomes a logon failure. Other read failures keep their
      // code.
      Fail(failure.hr == MAPI_E_NOT_FOUND ? MAPI_E_LOGON_FAILED : failure.hr, failure.message);
    }
    ComPtr<pxmapi::Session> session(new pxmapi::Session(lpszProfileName, ulUIParam, ulFlags));
    session->Load(data);  // on failure the session's release unloads what was loaded
    *lppSession = session.detach();
  });
}
