// Message services, logon, routing between providers, logoff, the status table and the
// address book, with two small test provider modules that have nothing of ours in them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mapicode.h"
#include "mapidefs.h"
#include "mapiguid.h"
#include "mapiptr.h"
#include "mapispi.h"
#include "mapitags.h"
#include "mapiutil.h"
#include "mapix.h"
#include "tempdir.h"

namespace {

// What a test module recorded, read through its exports.
struct Module {
  // dlopen with RTLD_NOW resolves every symbol at load time, and RTLD_LOCAL keeps the module's
  // exports out of the global namespace, so they are reached only through this handle with dlsym.
  explicit Module(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  ~Module() {
    // dlclose runs only when dlopen succeeded, because a failed load leaves handle null.
    if (handle) dlclose(handle);
  }
  // Looks up TestAbEvents on each call and copies the C string it returns into a std::string.
  // Later calls into the module therefore cannot change a value already read. The record is a run
  // of "X:event;" pieces that the tests compare whole or search with find.
  std::string Events() const { return reinterpret_cast<const char* (*)()>(dlsym(handle, "TestAbEvents"))(); }
  // After Clear, Events reports only the calls made since, which is how each test isolates one
  // step.
  void Clear() const { reinterpret_cast<void (*)()>(dlsym(handle, "TestAbClearEvents"))(); }
  // The tests use this support object directly and never release it, so it stays owned by the
  // module.
  IMAPISupport* Support() const { return reinterpret_cast<IMAPISupport* (*)()>(dlsym(handle, "TestAbSupport"))(); }
  // This is the module's own count of objects still alive. TearDown requires it to be zero.
  int Live() const { return reinterpret_cast<int (*)()>(dlsym(handle, "TestAbLiveObjects"))(); }
  void* handle;
};

// Reads at most 100 rows from the table's current position, so a second read of the same table
// needs a SeekRow first. The SPropValue copies are shallow and their strings and binaries point
// into *keep. The caller must keep *keep alive while it uses the rows and then free it with
// FreeProws.
std::vector<std::vector<SPropValue>> Rows(IMAPITable* table, LPSRowSet* keep) {
  EXPECT_EQ(table->QueryRows(100, 0, keep), S_OK);
  std::vector<std::vector<SPropValue>> rows;
  for (ULONG r = 0; r < (*keep)->cRows; ++r)
    rows.emplace_back((*keep)->aRow[r].lpProps, (*keep)->aRow[r].lpProps + (*keep)->aRow[r].cValues);
  return rows;
}

// Matches the full tag, type included, and returns null when the row lacks it. Callers that
// dereference the result assume the property is present.
const SPropValue* Find(const std::vector<SPropValue>& row, ULONG tag) {
  for (const SPropValue& v : row)
    if (v.ulPropTag == tag) return &v;
  return nullptr;
}

// The text is not copied, so it must outlive every use of the value. The const_cast only fits the
// non-const lpszA field, and the {} zeroes the rest of the union.
SPropValue Text(ULONG tag, const char* text) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszA = const_cast<LPSTR>(text);
  return v;
}

class SessionTest : public ::testing::Test {
 protected:
  // Both variables are set before MAPIInitialize. The profile store lives under the per-test temp
  // dir, so each test starts with no profiles.
  void SetUp() override {
    setenv("PXAB_PROFILE_DIR", (dir_ / "profiles").c_str(), 1);
    setenv("PXAB_SERVICES", PX_TEST_SERVICES, 1);
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    // The buffer count is taken after initialization, so TearDown compares against this baseline
    // rather than against zero.
    buffers_ = MAPIOutstandingBuffers();
    // The module records are cleared here so that each test's expectations see only its own calls.
    a_.Clear();
    b_.Clear();
    ASSERT_EQ(MAPIAdminProfiles(0, admin_.put()), S_OK);
  }
  void TearDown() override {
    // Both admin interfaces are released before the leak checks, otherwise they would count as
    // outstanding objects.
    services_.reset();
    admin_.reset();
    // Every object handed out was released exactly once.
    EXPECT_EQ(MAPIOutstandingObjects(), 0u);
    EXPECT_EQ(a_.Live(), 0);
    EXPECT_EQ(b_.Live(), 0);
    // Any MAPI buffer allocated in the test and not freed shows up here as a difference from the
    // SetUp baseline.
    EXPECT_EQ(MAPIOutstandingBuffers(), buffers_);
    MAPIUninitialize();
  }

  // A profile with the given services, in order; their UIDs in services_uids_.
  void MakeProfile(const char* name, std::vector<const char*> services) {
    // The profile is created with no password. With an empty list of services it is left with
    // none, which some tests then add by hand.
    ASSERT_EQ(admin_->CreateProfile(const_cast<LPSTR>(name), nullptr, 0, 0), S_OK);
    ASSERT_EQ(admin_->AdminServices(const_cast<LPSTR>(name), nullptr, 0, 0, services_.put()), S_OK);
    // Services are created in the order given, and a failure prints the library's last error
    // message.
    for (const char* service : services)
      ASSERT_EQ(services_->CreateMsgService(const_cast<LPSTR>(service), nullptr, 0, 0), S_OK) << PxMAPILastError();
    ComPtr<IMAPITable> table;
    ASSERT_EQ(services_->GetMsgServiceTable(0, table.put()), S_OK);
    LPSRowSet rows = nullptr;
    // uids_ follows the service table's row order. The tests index it as if that were the creation
    // order, with 0 for the first service named.
    for (const auto& row : Rows(table.get(), &rows)) {
      MAPIUID uid;
      // Sixteen bytes is the size of MAPIUID::ab, and the binary holds that UID.
      std::memcpy(uid.ab, Find(row, PR_SERVICE_UID)->Value.bin.lpb, 16);
      uids_.push_back(uid);
    }
    // The rows are freed only after each UID has been copied out, because Find points into them.
    FreeProws(rows);
  }
  // Writes PR_COMMENT into the service's profile section. The modules read it at logon: A reports
  // it as its settings, and for the second service the text "fail logon" makes B's logon fail.
  void SetServiceComment(std::size_t service, const char* comment) {
    ComPtr<IProfSect> section;
    ASSERT_EQ(services_->OpenProfileSection(&uids_[service], nullptr, MAPI_MODIFY, section.put()), S_OK);
    SPropValue v = Text(PR_COMMENT, comment);
    ASSERT_EQ(section->SetProps(1, &v, nullptr), S_OK);
  }
  // MAPI_NEW_SESSION makes every call a fresh session. A mismatched result is reported with the
  // last error, and the returned pointer is null when logon fails.
  ComPtr<IMAPISession> Logon(const char* name, HRESULT expected = S_OK) {
    ComPtr<IMAPISession> session;
    EXPECT_EQ(MAPILogonEx(0, const_cast<LPSTR>(name), nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION, session.put()),
              expected)
        << PxMAPILastError();
    return session;
  }

  // Members are built in declaration order, so the temp dir exists before the modules are opened
  // and is destroyed after they are closed.
  TempDir dir_;
  Module a_{PX_TEST_MODULE_A};
  Module b_{PX_TEST_MODULE_B};
  std::size_t buffers_ = 0;
  // services_ is filled by MakeProfile and reused by later calls, so it always refers to the last
  // profile made.
  ComPtr<IProfAdmin> admin_;
  ComPtr<IMsgServiceAdmin> services_;
  std::vector<MAPIUID> uids_;
};

TEST_F(SessionTest, CreateAndConfigureCallTheServiceEntryWithItsContext) {
  MakeProfile("p", {});
  // The UI parameter 42 and SERVICE_UI_ALLOWED (16) come back in the record. Context 2 is
  // MSG_SERVICE_CREATE, and the entry gets no property values.
  ASSERT_EQ(services_->CreateMsgService(const_cast<LPSTR>("TESTA"), nullptr, 42, SERVICE_UI_ALLOWED), S_OK);
  EXPECT_EQ(a_.Events(), "A:ABServiceEntry context=2 flags=16 ui=42 values=0 routines;");
  ComPtr<IMAPITable> table;
  ASSERT_EQ(services_->GetMsgServiceTable(0, table.put()), S_OK);
  LPSRowSet rows = nullptr;
  auto services = Rows(table.get(), &rows);
  ASSERT_EQ(services.size(), 1u);
  EXPECT_STREQ(Find(services[0], PR_SERVICE_NAME)->Value.lpszA, "TESTA");
  // The display name is not passed here, so it comes from the service's own configuration.
  EXPECT_STREQ(Find(services[0], PR_DISPLAY_NAME)->Value.lpszA, "Test book A");
  MAPIUID uid;
  std::memcpy(uid.ab, Find(services[0], PR_SERVICE_UID)->Value.bin.lpb, 16);
  FreeProws(rows);

  a_.Clear();
  // These two string properties reach the entry as values=2 and are then stored in the service's
  // profile section.
  SPropValue props[] = {Text(PROP_TAG(PT_STRING8, 0x6600), "ldap.test"), Text(PROP_TAG(PT_STRING8, 0x67F0), "pw")};
  ASSERT_EQ(services_->ConfigureMsgService(&uid, 7, SERVICE_UI_ALWAYS, 2, props), S_OK);
  // Context 3 is MSG_SERVICE_CONFIGURE, and flags 2 is SERVICE_UI_ALWAYS, passed through
  // unchanged.
  EXPECT_EQ(a_.Events(), "A:ABServiceEntry context=3 flags=2 ui=7 values=2 routines;");
  ComPtr<IProfSect> section;
  ASSERT_EQ(services_->OpenProfileSection(&uid, nullptr, 0, section.put()), S_OK);
  SizedSPropTagArray(3, tags) = {3, {PROP_TAG(PT_STRING8, 0x6600), PROP_TAG(PT_STRING8, 0x67F0), PR_ACCOUNT}};
  ULONG count = 0;
  MapiBuffer<SPropValue> got;
  ASSERT_EQ(section->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, got.put_typed()), S_OK);
  EXPECT_STREQ(got.get()[0].Value.lpszA, "ldap.test");
  EXPECT_STREQ(got.get()[1].Value.lpszA, "pw");
  // The entry itself wrote PR_ACCOUNT during configuration, alongside the two values passed in.
  EXPECT_STREQ(got.get()[2].Value.lpszA, "configured");

  // Its provider's section points at the service's.
  ComPtr<IProviderAdmin> providers;
  ASSERT_EQ(services_->AdminProviders(&uid, 0, providers.put()), S_OK);
  ComPtr<IMAPITable> providerTable;
  ASSERT_EQ(providers->GetProviderTable(0, providerTable.put()), S_OK);
  auto providerRows = Rows(providerTable.get(), &rows);
  ASSERT_EQ(providerRows.size(), 1u);
  ComPtr<IProfSect> providerSection;
  ASSERT_EQ(
      providers->OpenProfileSection(reinterpret_cast<LPMAPIUID>(Find(providerRows[0], PR_PROVIDER_UID)->Value.bin.lpb),
                                    nullptr, 0, providerSection.put()),
      S_OK);
  FreeProws(rows);
  SizedSPropTagArray(1, serviceTag) = {1, {PR_SERVICE_UID}};
  ASSERT_EQ(providerSection->GetProps(reinterpret_cast<LPSPropTagArray>(&serviceTag), 0, &count, got.put_typed()),
            S_OK);
  // The provider's section carries PR_SERVICE_UID equal to its service's UID, which is how a
  // provider finds its service settings.
  EXPECT_EQ(std::memcmp(got->Value.bin.lpb, uid.ab, 16), 0);

  a_.Clear();
  ASSERT_EQ(services_->DeleteMsgService(&uid), S_OK);
  // Context 4 is MSG_SERVICE_DELETE. After it the service is gone, so configuring it reports not
  // found.
  EXPECT_EQ(a_.Events(), "A:ABServiceEntry context=4 flags=0 ui=0 values=0 routines;");
  EXPECT_EQ(services_->ConfigureMsgService(&uid, 0, 0, 0, nullptr), MAPI_E_NOT_FOUND);
}

TEST_F(SessionTest, ServiceWhoseEntryRefusesCreationIsNotKept) {
  MakeProfile("p", {});
  // With this UI parameter the test entry refuses creation. The refusal is returned, and the
  // service is removed rather than left half made.
  EXPECT_EQ(services_->CreateMsgService(const_cast<LPSTR>("TESTA"), nullptr, 0xDEAD, 0), MAPI_E_USER_CANCEL);
  ComPtr<IMAPITable> table;
  ASSERT_EQ(services_->GetMsgServiceTable(0, table.put()), S_OK);
  // count starts at 1, so a GetRowCount that never wrote the value would fail the check.
  ULONG count = 1;
  ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 0u);
  // The library loads but lacks the named service entry, and the last error names the missing
  // symbol.
  EXPECT_EQ(services_->CreateMsgService(const_cast<LPSTR>("NOENTRY"), nullptr, 0, 0), MAPI_E_NOT_FOUND);
  EXPECT_NE(std::string(PxMAPILastError()).find("NoSuchServiceEntry"), std::string::npos);
  // Here the library file itself cannot be loaded, and the error names the file.
  EXPECT_EQ(services_->CreateMsgService(const_cast<LPSTR>("MISSING"), nullptr, 0, 0), MAPI_E_NOT_FOUND);
  EXPECT_NE(std::string(PxMAPILastError()).find("libmissing.so"), std::string::npos);
}

TEST_F(SessionTest, LogonLoadsEachProviderAndLogoffReleasesInMapiOrder) {
  MakeProfile("two", {"TESTA", "TESTB"});
  SetServiceComment(0, "settings of A");
  a_.Clear();
  b_.Clear();
  ComPtr<IMAPISession> session = Logon("two");
  ASSERT_TRUE(session);
  // Each module is initialized, then logged on with the profile name, then reports its service's
  // comment. B reports an empty comment because none was set for it.
  EXPECT_EQ(a_.Events(), "A:ABProviderInit routines current;A:Logon two flags=1;A:settings settings of A;");
  EXPECT_EQ(b_.Events(), "B:ABProviderInit routines current;B:Logon two flags=1;B:settings ;");
  a_.Clear();
  b_.Clear();
  EXPECT_EQ(session->Logoff(0, 0, 0), S_OK);
  // Logoff tears each provider down in this order: its logon object is told to log off and
  // released, then the provider is shut down and released.
  EXPECT_EQ(a_.Events(), "A:Logoff;A:logon released;A:Shutdown;A:provider released;");
  EXPECT_EQ(b_.Events(), "B:Logoff;B:logon released;B:Shutdown;B:provider released;");
  EXPECT_EQ(a_.Live(), 0);
  ComPtr<IAddrBook> book;
  // Once logged off, the session refuses further work with MAPI_E_END_OF_SESSION.
  EXPECT_EQ(session->OpenAddressBook(0, nullptr, 0, book.put()), MAPI_E_END_OF_SESSION);
}

TEST_F(SessionTest, FailedLogonReportsItsResultAndLeavesNothingLoaded) {
  MakeProfile("failing", {"TESTA", "TESTB"});
  SetServiceComment(1, "fail logon");
  // B's logon fails after A has already logged on. The failure is returned, the error names the
  // failing service, and A is fully torn down. find is used because A's record also holds its init
  // and logon events.
  Logon("failing", MAPI_E_LOGON_FAILED);
  EXPECT_NE(std::string(PxMAPILastError()).find("TESTB"), std::string::npos);
  EXPECT_EQ(a_.Live(), 0);
  EXPECT_EQ(b_.Live(), 0);
  EXPECT_NE(a_.Events().find("A:Logoff;A:logon released;A:Shutdown;A:provider released;"), std::string::npos);

  // This module has no ABProviderInit export, so logon fails with not found and names the symbol.
  MakeProfile("noinit", {"NOINIT"});
  Logon("noinit", MAPI_E_NOT_FOUND);
  EXPECT_NE(std::string(PxMAPILastError()).find("ABProviderInit"), std::string::npos);
  Logon("nobody", MAPI_E_LOGON_FAILED);
  EXPECT_NE(std::string(PxMAPILastError()).find("nobody"), std::string::npos);
  // Logon needs an initialized library. MAPIInitialize is called again so that TearDown's checks
  // and its MAPIUninitialize still have a running library to pair with.
  MAPIUninitialize();
  Logon("two", MAPI_E_NOT_INITIALIZED);
  MAPIInitialize(nullptr);
}

TEST_F(SessionTest, StatusTableHasTheSessionRowAndEachProvidersRow) {
  MakeProfile("status", {"TESTA", "TESTB"});
  ComPtr<IMAPISession> session = Logon("status");
  ComPtr<IMAPITable> table;
  ASSERT_EQ(session->GetStatusTable(0, table.put()), S_OK);
  LPSRowSet rows = nullptr;
  auto status = Rows(table.get(), &rows);
  // Three rows: one for the session, whose display name is the profile name, and one for each of
  // the two providers in profile order.
  ASSERT_EQ(status.size(), 3u);
  std::vector<std::string> names;
  for (const auto& row : status) {
    names.push_back(Find(row, PR_DISPLAY_NAME)->Value.lpszA);
    EXPECT_EQ(Find(row, PR_OBJECT_TYPE)->Value.l, static_cast<LONG>(MAPI_STATUS));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"status", "Test book A", "Test book B"}));
  EXPECT_EQ(Find(status[0], PR_RESOURCE_TYPE)->Value.l, static_cast<LONG>(MAPI_SUBSYSTEM));
  EXPECT_EQ(Find(status[1], PR_RESOURCE_TYPE)->Value.l, static_cast<LONG>(MAPI_AB_PROVIDER));
  FreeProws(rows);

  // A provider's later write replaces its row, or with STATUSROW_UPDATE changes what it names.
  IMAPISupport* support = a_.Support();
  SPropValue busy = Text(PR_STATUS_STRING, "Busy");
  // With STATUSROW_UPDATE, the given property is merged into A's existing row, so its display name
  // survives.
  ASSERT_EQ(support->ModifyStatusRow(1, &busy, STATUSROW_UPDATE), S_OK);
  // Rows left the cursor at the end, so the table must be rewound before it is read again.
  ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  status = Rows(table.get(), &rows);
  ASSERT_EQ(status.size(), 3u);
  EXPECT_STREQ(Find(status[1], PR_STATUS_STRING)->Value.lpszA, "Busy");
  EXPECT_STREQ(Find(status[1], PR_DISPLAY_NAME)->Value.lpszA, "Test book A");
  FreeProws(rows);
  // Without the flag, the row is replaced by the single property passed. The display name
  // disappears, but the row count stays at 3.
  ASSERT_EQ(support->ModifyStatusRow(1, &busy, 0), S_OK);
  ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  status = Rows(table.get(), &rows);
  ASSERT_EQ(status.size(), 3u);
  EXPECT_EQ(Find(status[1], PR_DISPLAY_NAME), nullptr);
  FreeProws(rows);
  session->Logoff(0, 0, 0);
}

TEST_F(SessionTest, AddressBookJoinsTheHierarchiesAndRoutesByMapiUid) {
  MakeProfile("book", {"TESTA", "TESTB"});
  ComPtr<IMAPISession> session = Logon("book");
  ComPtr<IAddrBook> book;
  ASSERT_EQ(session->OpenAddressBook(0, nullptr, 0, book.put()), S_OK);
  ULONG type = 0;
  ComPtr<IUnknown> unknown;
  // A zero-length, null entry ID opens the address book's root container.
  ASSERT_EQ(book->OpenEntry(0, nullptr, nullptr, 0, &type, unknown.put()), S_OK);
  EXPECT_EQ(type, MAPI_ABCONT);
  auto* root = static_cast<IABContainer*>(static_cast<IUnknown*>(unknown.get()));
  ComPtr<IMAPITable> hierarchy;
  ASSERT_EQ(root->GetHierarchyTable(0, hierarchy.put()), S_OK);
  LPSRowSet rows = nullptr;
  auto containers = Rows(hierarchy.get(), &rows);
  // The root's hierarchy joins the top-level containers of both providers, A's first, in profile
  // order.
  ASSERT_EQ(containers.size(), 2u);
  EXPECT_STREQ(Find(containers[0], PR_DISPLAY_NAME)->Value.lpszA, "Directory A");
  EXPECT_STREQ(Find(containers[1], PR_DISPLAY_NAME)->Value.lpszA, "Directory B");

  // Each identifier opens in its own provider.
  std::vector<SBinary> ids;
  // These SBinary copies point into rows, which stays allocated until near the end of the test.
  for (const auto& row : containers) ids.push_back(Find(row, PR_ENTRYID)->Value.bin);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ComPtr<IUnknown> container;
    ASSERT_EQ(
        session->OpenEntry(ids[i].cb, reinterpret_cast<LPENTRYID>(ids[i].lpb), nullptr, 0, &type, container.put()),
        S_OK);
    ULONG count = 0;
    MapiBuffer<SPropValue> name;
    SizedSPropTagArray(1, tags) = {1, {PR_DISPLAY_NAME}};
    ASSERT_EQ(static_cast<IMAPIProp*>(static_cast<IUnknown*>(container.get()))
                  ->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, name.put_typed()),
              S_OK);
    EXPECT_STREQ(name->Value.lpszA, i == 0 ? "Directory A" : "Directory B");
  }
  ULONG same = 9;
  a_.Clear();
  b_.Clear();
  // Comparing B's ID with itself calls only B, and A records nothing, so the call was routed by
  // the ID's UID.
  ASSERT_EQ(book->CompareEntryIDs(ids[1].cb, reinterpret_cast<LPENTRYID>(ids[1].lpb), ids[1].cb,
                                  reinterpret_cast<LPENTRYID>(ids[1].lpb), 0, &same),
            S_OK);
  EXPECT_TRUE(same);
  EXPECT_EQ(a_.Events(), "");
  EXPECT_EQ(b_.Events(), "B:CompareEntryIDs;");
  // IDs from different providers compare unequal.
  ASSERT_EQ(book->CompareEntryIDs(ids[0].cb, reinterpret_cast<LPENTRYID>(ids[0].lpb), ids[1].cb,
                                  reinterpret_cast<LPENTRYID>(ids[1].lpb), 0, &same),
            S_OK);
  EXPECT_FALSE(same);
  BYTE unknownId[24] = {};
  EXPECT_EQ(book->OpenEntry(sizeof unknownId, reinterpret_cast<LPENTRYID>(unknownId), nullptr, 0, &type, unknown.put()),
            MAPI_E_UNKNOWN_ENTRYID);

  LPSRowSet path = nullptr;
  // The default search path holds both containers, and the test reuses the second row to build a
  // new path.
  ASSERT_EQ(book->GetSearchPath(0, &path), S_OK);
  ASSERT_EQ(path->cRows, 2u);
  const SRow* second = path->aRow + 1;
  EXPECT_STREQ(PpropFindProp(second->lpProps, second->cValues, PR_DISPLAY_NAME)->Value.lpszA, "Directory B");
  // A search path set in the profile is the one used: B alone.
  SizedSRowSet(1, only) = {1, {*second}};
  ASSERT_EQ(book->SetSearchPath(0, reinterpret_cast<LPSRowSet>(&only)), S_OK);
  FreeProws(path);
  ASSERT_EQ(book->GetSearchPath(0, &path), S_OK);
  ASSERT_EQ(path->cRows, 1u);
  EXPECT_STREQ(PpropFindProp(path->aRow[0].lpProps, path->aRow[0].cValues, PR_DISPLAY_NAME)->Value.lpszA,
               "Directory B");
  FreeProws(path);
  // The IDs used above pointed into rows, so rows is freed only now. The root and the book are
  // released before Logoff.
  FreeProws(rows);
  unknown.reset();
  book.reset();
  session->Logoff(0, 0, 0);
}

// Names typed by the user, resolved across the two providers' directories in order.
TEST_F(SessionTest, ResolveNameAcrossTwoProviders) {
  MakeProfile("resolve", {"TESTA", "TESTB"});
  ComPtr<IMAPISession> session = Logon("resolve");
  ComPtr<IAddrBook> book;
  ASSERT_EQ(session->OpenAddressBook(0, nullptr, 0, book.put()), S_OK);
  // Builds an ADRLIST with one PR_DISPLAY_NAME per typed name, resolves it, and records each
  // entry's e-mail address, or "-" when the entry is unresolved.
  const auto resolve = [&](std::vector<const char*> typed, std::vector<std::string>* resolved) {
    LPADRLIST list = nullptr;
    MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(typed.size())), reinterpret_cast<LPVOID*>(&list));
    list->cEntries = static_cast<ULONG>(typed.size());
    for (std::size_t i = 0; i < typed.size(); ++i) {
      SPropValue name = Text(PR_DISPLAY_NAME, typed[i]);
      list->aEntries[i].cValues = 1;
      // Each entry's properties get a buffer of their own, which is the layout FreePadrlist frees
      // entry by entry.
      ScDupPropset(1, &name, MAPIAllocateBuffer, &list->aEntries[i].rgPropVals);
    }
    // ResolveName rewrites the list in place, so resolved entries carry their provider's
    // properties when it returns.
    const HRESULT hr = book->ResolveName(0, 0, nullptr, list);
    for (std::size_t i = 0; i < typed.size(); ++i) {
      const ADRENTRY& entry = list->aEntries[i];
      const LPSPropValue address = PpropFindProp(entry.rgPropVals, entry.cValues, PR_EMAIL_ADDRESS);
      resolved->push_back(address ? address->Value.lpszA : "-");
    }
    // Recipients are prepared only when every name resolved. An address containing "@a." is
    // expected to be handled by A.
    if (hr == S_OK) {
      // Each resolved entry is prepared by the provider that owns it.
      EXPECT_EQ(book->PrepareRecips(0, nullptr, list), S_OK);
      for (std::size_t i = 0; i < typed.size(); ++i) {
        const ADRENTRY& entry = list->aEntries[i];
        const std::string by = resolved->at(i).find("@a.") != std::string::npos ? "prepared by A" : "prepared by B";
        EXPECT_STREQ(PpropFindProp(entry.rgPropVals, entry.cValues, PR_COMMENT)->Value.lpszA, by.c_str());
      }
    }
    // The list is freed whether or not resolution succeeded.
    FreePadrlist(list);
    return hr;
  };
  std::vector<std::string> resolved;
  a_.Clear();
  b_.Clear();
  EXPECT_EQ(resolve({"bob", "carl", "smith"}, &resolved), S_OK);
  EXPECT_EQ(resolved, (std::vector<std::string>{"bob@a.test", "carl@b.test", "anna@a.test"}));
  EXPECT_EQ(a_.Events(), "A:root released;A:ResolveNames;A:directory released;A:PrepareRecips 2;");
  EXPECT_EQ(b_.Events(), "B:root released;B:ResolveNames;B:directory released;B:PrepareRecips 1;");
  resolved.clear();
  // anna matches more than one entry, so the call returns MAPI_E_AMBIGUOUS_RECIP and leaves that
  // entry unresolved. bob is still resolved.
  EXPECT_EQ(resolve({"bob", "anna"}, &resolved), MAPI_E_AMBIGUOUS_RECIP);
  EXPECT_EQ(resolved, (std::vector<std::string>{"bob@a.test", "-"}));
  resolved.clear();
  // No provider knows zed, so the result is MAPI_E_NOT_FOUND, while B still resolves dora.
  EXPECT_EQ(resolve({"dora", "zed"}, &resolved), MAPI_E_NOT_FOUND);
  EXPECT_EQ(resolved, (std::vector<std::string>{"dora@b.test", "-"}));
  book.reset();
  session->Logoff(0, 0, 0);
}

// The support object's property copies, between two profile sections.
TEST_F(SessionTest, SupportCopiesPropertiesHonouringTheListsAndReportsProblems) {
  MakeProfile("copy", {"TESTA", "TESTB"});
  ComPtr<IMAPISession> session = Logon("copy");
  IMAPISupport* support = a_.Support();
  ASSERT_NE(support, nullptr);
  ComPtr<IProfSect> source, dest, readOnly;
  ASSERT_EQ(support->OpenProfileSection(&uids_[0], MAPI_MODIFY, source.put()), S_OK);
  ASSERT_EQ(support->OpenProfileSection(&uids_[1], MAPI_MODIFY, dest.put()), S_OK);
  MAPIUID missing{};
  // A UID that names no section in this profile cannot be opened.
  EXPECT_EQ(support->OpenProfileSection(&missing, 0, readOnly.put()), MAPI_E_NOT_FOUND);
  SPropValue values[] = {Text(PROP_TAG(PT_STRING8, 0x6600), "one"), Text(PROP_TAG(PT_STRING8, 0x6601), "two"),
                         Text(PROP_TAG(PT_STRING8, 0x6602), "three")};
  ASSERT_EQ(source->SetProps(3, values, nullptr), S_OK);

  // Excluding PR_SERVICE_UID keeps the destination's own service UID from being overwritten.
  SizedSPropTagArray(2, exclude) = {2, {PROP_TAG(PT_STRING8, 0x6601), PR_SERVICE_UID}};
  LPSPropProblemArray problems = nullptr;
  // With nothing failing, DoCopyTo sets problems to null rather than returning an empty array.
  ASSERT_EQ(support->DoCopyTo(&IID_IProfSect, source.get(), 0, nullptr, reinterpret_cast<LPSPropTagArray>(&exclude), 0,
                              nullptr, &IID_IProfSect, dest.get(), 0, &problems),
            S_OK);
  EXPECT_EQ(problems, nullptr);
  SizedSPropTagArray(4, tags) = {
      4, {PROP_TAG(PT_STRING8, 0x6600), PROP_TAG(PT_STRING8, 0x6601), PROP_TAG(PT_STRING8, 0x6602), PR_SERVICE_UID}};
  ULONG count = 0;
  MapiBuffer<SPropValue> got;
  // The excluded property was never copied, so GetProps returns a warning with PT_ERROR in slot 1.
  EXPECT_EQ(dest->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, got.put_typed()),
            MAPI_W_ERRORS_RETURNED);
  EXPECT_STREQ(got.get()[0].Value.lpszA, "one");
  EXPECT_EQ(PROP_TYPE(got.get()[1].ulPropTag), PT_ERROR);
  EXPECT_STREQ(got.get()[2].Value.lpszA, "three");
  EXPECT_EQ(std::memcmp(got.get()[3].Value.bin.lpb, uids_[1].ab, 16), 0);  // its own, not the source's

  // DoCopyProps: only the listed ones; one the source lacks comes back as a problem.
  SizedSPropTagArray(2, include) = {2, {PROP_TAG(PT_STRING8, 0x6601), PROP_TAG(PT_STRING8, 0x6699)}};
  // 0x6601 is copied. 0x6699 is absent from the source, so it becomes a problem whose index is its
  // position in the include list, here 1.
  ASSERT_EQ(support->DoCopyProps(&IID_IProfSect, source.get(), reinterpret_cast<LPSPropTagArray>(&include), 0, nullptr,
                                 &IID_IProfSect, dest.get(), 0, &problems),
            S_OK);
  ASSERT_NE(problems, nullptr);
  ASSERT_EQ(problems->cProblem, 1u);
  EXPECT_EQ(problems->aProblem[0].ulIndex, 1u);
  EXPECT_EQ(problems->aProblem[0].ulPropTag, PROP_TAG(PT_STRING8, 0x6699));
  EXPECT_EQ(problems->aProblem[0].scode, MAPI_E_NOT_FOUND);
  // The problem array belongs to the caller and is freed with MAPIFreeBuffer.
  MAPIFreeBuffer(problems);
  // All four properties now exist in the destination, so GetProps succeeds without a warning.
  EXPECT_EQ(dest->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, got.put_typed()), S_OK);
  EXPECT_STREQ(got.get()[1].Value.lpszA, "two");

  // A read-only destination refuses, and the refusal is the result.
  ASSERT_EQ(support->OpenProfileSection(&uids_[1], 0, readOnly.put()), S_OK);
  // This section was opened without MAPI_MODIFY. A null problem pointer is accepted, and the
  // refusal is the call's result.
  EXPECT_EQ(support->DoCopyProps(&IID_IProfSect, source.get(), reinterpret_cast<LPSPropTagArray>(&include), 0, nullptr,
                                 &IID_IProfSect, readOnly.get(), 0, nullptr),
            MAPI_E_NO_ACCESS);
  LPALLOCATEBUFFER allocate = nullptr;
  LPALLOCATEMORE more = nullptr;
  LPFREEBUFFER free = nullptr;
  // Providers get MAPI's own allocator, so their buffers can be freed with MAPIFreeBuffer.
  ASSERT_EQ(support->GetMemAllocRoutines(&allocate, &more, &free), S_OK);
  EXPECT_EQ(allocate, &MAPIAllocateBuffer);
  // The support object offers no notifications.
  EXPECT_EQ(support->Subscribe(nullptr, 0, 0, nullptr, nullptr), MAPI_E_NO_SUPPORT);
  // All sections are released before Logoff, which tears down the provider that handed them out.
  source.reset();
  dest.reset();
  readOnly.reset();
  session->Logoff(0, 0, 0);
}

// A profile section, the address book's root container and a property data object copy their
// own properties with CopyTo and CopyProps, and none of them offers named properties.
TEST_F(SessionTest, PropertyObjectsCopyTheirOwnPropertiesAndOfferNoNames) {
  MakeProfile("own", {"TESTA"});
  ComPtr<IMAPISession> session = Logon("own");
  ComPtr<IProfSect> section;
  ASSERT_EQ(a_.Support()->OpenProfileSection(&uids_[0], MAPI_MODIFY, section.put()), S_OK);
  SPropValue comment = Text(PR_COMMENT, "a section's");
  ASSERT_EQ(section->SetProps(1, &comment, nullptr), S_OK);
  ComPtr<IAddrBook> book;
  ASSERT_EQ(session->OpenAddressBook(0, nullptr, 0, book.put()), S_OK);
  ULONG type = 0;
  ComPtr<IUnknown> root;
  ASSERT_EQ(book->OpenEntry(0, nullptr, nullptr, 0, &type, root.put()), S_OK);
  // Each call makes a new, empty property object using the MAPI allocators, for use as a copy
  // target.
  const auto newData = [] {
    ComPtr<IPropData> data;
    EXPECT_EQ(
        CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, data.put()),
        S_OK);
    return data;
  };
  ComPtr<IPropData> data = newData();
  SPropValue values[] = {Text(PR_COMMENT, "the data's"), Text(PR_DISPLAY_NAME, "Data")};
  ASSERT_EQ(data->SetProps(2, values, nullptr), S_OK);
  // Returns the tags in GetPropList order. Comparing these vectors checks the order as well as the
  // set.
  const auto tagsOf = [](IMAPIProp* object) {
    MapiBuffer<SPropTagArray> list;
    EXPECT_EQ(object->GetPropList(0, list.put_typed()), S_OK);
    std::vector<ULONG> tags;
    for (ULONG i = 0; list.get() && i < list->cValues; ++i) tags.push_back(list->aulPropTag[i]);
    return tags;
  };

  const struct {
    const char* what;
    IMAPIProp* source;
    ULONG tag;
  } cases[] = {
      {"profile section", section.get(), PR_COMMENT},
      {"root container", static_cast<IABContainer*>(root.get()), PR_OBJECT_TYPE},
      {"property data", data.get(), PR_COMMENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SizedSPropTagArray(1, one) = {1, {c.tag}};
    const auto list = reinterpret_cast<LPSPropTagArray>(&one);

    // CopyProps: the listed property and nothing else, with the source's value.
    ComPtr<IPropData> only = newData();
    // Copying into a fresh, empty object, then finding exactly one property there, shows nothing
    // beyond the list was copied.
    ASSERT_EQ(c.source->CopyProps(list, 0, nullptr, &IID_IMAPIPropData, only.get(), 0, nullptr), S_OK);
    ULONG count = 0;
    MapiBuffer<SPropValue> got, want;
    ASSERT_EQ(only->GetProps(nullptr, 0, &count, got.put_typed()), S_OK);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(c.source->GetProps(list, 0, &count, want.put_typed()), S_OK);
    EXPECT_EQ(got->ulPropTag, c.tag);
    // LPropCompareProp returns 0 when the tags and values are equal.
    EXPECT_EQ(LPropCompareProp(got.get(), want.get()), 0);

    // CopyTo: every property but the excluded one.
    ComPtr<IPropData> rest = newData();
    ASSERT_EQ(c.source->CopyTo(0, nullptr, list, 0, nullptr, &IID_IMAPIPropData, rest.get(), 0, nullptr), S_OK);
    std::vector<ULONG> expected = tagsOf(c.source);
    // Removing the excluded tag from the source's list gives exactly what CopyTo should have
    // written, in the same order.
    std::erase(expected, c.tag);
    // The source must have more than the excluded property, so an empty copy cannot pass by
    // accident.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(tagsOf(rest.get()), expected);

    // A null interface and a null destination are refused with MAPI_E_INVALID_PARAMETER rather
    // than ignored.
    EXPECT_EQ(c.source->CopyTo(0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr),
              MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(c.source->CopyProps(nullptr, 0, nullptr, nullptr, only.get(), 0, nullptr), MAPI_E_INVALID_PARAMETER);
    LPSPropTagArray tags = list;
    ULONG names = 0;
    LPMAPINAMEID* nameIds = nullptr;
    // GetNamesFromIDs takes the address of the tag list pointer, and neither name mapping call is
    // supported.
    EXPECT_EQ(c.source->GetNamesFromIDs(&tags, nullptr, 0, &names, &nameIds), MAPI_E_NO_SUPPORT);
    EXPECT_EQ(c.source->GetIDsFromNames(0, nullptr, 0, &tags), MAPI_E_NO_SUPPORT);
  }
  // The section, root and book are released before Logoff.
  section.reset();
  root.reset();
  book.reset();
  session->Logoff(0, 0, 0);
}

}  // namespace
