// The trace lines of the address book's objects, as a listener on the trace port sees them:
// one realistic session from opening the root container to resolving a name, and the text of
// every traced method of the container and the mail user.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "backend/ldapbe.h"
#include "backend_cycles.h"
#include "identifiers/rabguid.h"
#include "mapicode.h"
#include "mapiptr.h"
#include "mapitags.h"
#include "mapiutil.h"
#include "mapix.h"
#include "provider/cabcontainer.h"
#include "recipients/ldapmapiuser.h"
#include "slapd.h"
#include "tempdir.h"
#include "trace/trace.h"
#include "udplistener.h"

namespace {
// The distinguished name of the first person that Ldif writes; both tests build John's mail user
// identifier from it.
constexpr const char* kJohnDN = "uid=jsmith,ou=people,dc=example,dc=com";

std::string Ldif() {
  std::string ldif = "dn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\nou: people\n\n";
  for (const char* person : {"jsmith John Smith", "asmithers Anna Smithers", "pjones Paul Jones"}) {
    const std::string p(person);
    // The uid runs up to the first space and the common name is everything after it. Given name
    // and surname then split the common name at its first space, so "Anna Smithers" gives Anna and
    // Smithers.
    const std::string uid = p.substr(0, p.find(' '));
    const std::string cn = p.substr(p.find(' ') + 1);
    ldif += "dn: uid=" + uid + ",ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: " + uid + "\ncn: " + cn +
            "\ngivenName: " + cn.substr(0, cn.find(' ')) + "\nsn: " + cn.substr(cn.find(' ') + 1) + "\nmail: " + uid +
            "@example.com\n\n";
  }
  return ldif;
}

// One slapd serves the whole suite. Each test gets its own backend, temporary folder and listener,
// so no test sees another's cache file or trace lines.
class ObjectTrace : public testing::Test {
 protected:
  // Started once in SetUpTestSuite and deleted in TearDownTestSuite, which also sets the pointer
  // back to null.
  static void SetUpTestSuite() { server = new SlapdServer({.ldif = Ldif()}); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  // MakeContainer is set to CABContainer::Make so that the containers the backend opens are
  // CABContainer objects. The casts to CABContainer in the tests depend on that.
  void SetUp() override {
    backend = new ABLDAPBackeEnd(nullptr, nullptr);
    backend->MakeContainer = &CABContainer::Make;
    backend->Profile = std::make_unique<CLDAPProfileData>();
    backend->Profile->ServerName = server->HostPort();
    backend->Profile->SearchDN = "ou=people,dc=example,dc=com";
    backend->Profile->SearchString = "(objectClass=inetOrgPerson)";
    // One "label=attribute" pair per line; only first name, last name and mail are mapped here.
    backend->Profile->SchemaMapping = "First Name=givenName\nLast Name=sn\nE-mail Address=mail";
    backend->Profile->ShowNamesBy = 0;
    // The cache file lives in this test's own temporary folder.
    backend->Profile->CacheFileName = (dir / "people.pxb").string();
    // The directory is loaded before InitTables runs. If either ASSERT fails, gtest skips the test
    // body but still runs TearDown.
    ASSERT_TRUE(backend->LoadDirectory());
    ASSERT_EQ(backend->InitTables(), S_OK);
  }
  // The containers and users hold references on the backend. BreakBackendCycles drops the
  // backend's side of those references first, so that the final Release can take the backend down.
  void TearDown() override {
    BreakBackendCycles(*backend);
    backend->Release();
  }

  // Every line that arrives until the channel has been quiet for a moment.
  std::vector<std::string> Lines() {
    // Receive gives nothing back once 100 ms pass without a line, which ends the loop. Each call
    // also drains the listener, so the next check starts from an empty channel.
    std::vector<std::string> lines;
    while (auto line = listener.Receive(std::chrono::milliseconds(100))) lines.push_back(*line);
    return lines;
  }
  // Opens without an interface and without flags; a byte count of 0 with a null identifier opens
  // the root container. A failed open is recorded by the EXPECT, and the test then gets a null
  // pointer back. The const_cast is needed only because OpenEntry takes a non-const identifier.
  LPUNKNOWN Open(ULONG cb, const BYTE* id) {
    ULONG type = 0;
    LPUNKNOWN object = nullptr;
    EXPECT_EQ(backend->OpenEntry(cb, reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(id)), nullptr, 0, &type, &object),
              S_OK);
    return object;
  }

  // Set up by SetUpTestSuite and read by every test through HostPort.
  static SlapdServer* server;
  TempDir dir;
  ABLDAPBackeEnd* backend = nullptr;
  // Bound to kTracePort when the fixture is constructed, so it is listening before any object
  // below is made.
  UdpListener listener{kTracePort};
};
SlapdServer* ObjectTrace::server = nullptr;

// The form of one expected line: the object's address as TraceAddress writes it, then " : ", then
// the method's text.
std::string Line(const void* object, const std::string& text) { return TraceAddress(object) + " : " + text; }
}  // namespace

// Each object's lines carry its own address, so the expected list below also checks which object
// sent each line.
TEST_F(ObjectTrace, ARealisticSessionSendsItsLinesInOrder) {
  // Open the root container and list its hierarchy.
  auto* root = static_cast<IABContainer*>(Open(0, nullptr));
  ASSERT_NE(root, nullptr);
  // The objects' own addresses, which the lines show, taken while they live.
  const CABContainer* rootObject = static_cast<CABContainer*>(root);
  LPMAPITABLE hierarchy = nullptr;
  ASSERT_EQ(root->GetHierarchyTable(0, &hierarchy), S_OK);
  // Open the directory container from the hierarchy's row, list and search its contents.
  auto* directory = static_cast<IABContainer*>(Open(backend->DirEntryID->cb, backend->DirEntryID->lpb));
  ASSERT_NE(directory, nullptr);
  const CABContainer* dirObject = static_cast<CABContainer*>(directory);
  LPMAPITABLE contents = nullptr;
  ASSERT_EQ(directory->GetContentsTable(0, &contents), S_OK);
  // An ANR restriction for "smi" on the contents table. Of the three people, John Smith and Anna
  // Smithers match.
  SPropValue anr{};
  anr.ulPropTag = PR_ANR;
  anr.Value.lpszA = const_cast<LPSTR>("smi");
  SRestriction restriction{};
  restriction.rt = RES_PROPERTY;
  restriction.res.resProperty = {RELOP_EQ, PR_ANR, &anr};
  ASSERT_EQ(contents->Restrict(&restriction, 0), S_OK);
  ULONG rows = 0;
  ASSERT_EQ(contents->GetRowCount(0, &rows), S_OK);
  EXPECT_EQ(rows, 2u);
  // Open a user, read it and its details page.
  const std::unique_ptr<CBinary> johnID = backend->MakeEntryID(ENTRY_KIND_MAILUSER, MAPI_MAILUSER, kJohnDN);
  auto* user = static_cast<IMailUser*>(Open(johnID->cb, johnID->lpb));
  ASSERT_NE(user, nullptr);
  // The record that stands behind the mail user. Its own trace lines carry the record's address,
  // not the mail user's.
  CLDAPUser* record = static_cast<CLDAPMailUser*>(user)->User.get();
  ULONG count = 0;
  LPSPropValue values = nullptr;
  // Null tags ask for every property. At least one value comes back as an error, so the call
  // answers with the warning instead of S_OK.
  ASSERT_EQ(user->GetProps(nullptr, 0, &count, &values), MAPI_W_ERRORS_RETURNED);
  MAPIFreeBuffer(values);
  LPUNKNOWN details = nullptr;
  ASSERT_EQ(user->OpenProperty(PR_DETAILS_TABLE, &IID_IMAPITable, 0, 0, &details), S_OK);
  // Resolve a typed name.
  ADRLIST* list = nullptr;
  // One ADRLIST entry with one value (ADRENTRY{0, 1, nullptr} is reserved, count, values). The
  // values go in a buffer of their own, because FreePadrlist frees each entry's values before it
  // frees the list.
  ASSERT_EQ(MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<LPVOID*>(&list)), S_OK);
  list->cEntries = 1;
  list->aEntries[0] = ADRENTRY{0, 1, nullptr};
  ASSERT_EQ(MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<LPVOID*>(&list->aEntries[0].rgPropVals)), S_OK);
  list->aEntries[0].rgPropVals[0].ulPropTag = PR_DISPLAY_NAME;
  list->aEntries[0].rgPropVals[0].Value.lpszA = const_cast<LPSTR>("john s");
  // A one-element SizedSPropTagArray has the same layout as a FlagList, a count followed by
  // ULONGs, so it serves as the flags' storage.
  SizedSPropTagArray(1, flagStorage) = {1, {MAPI_UNRESOLVED}};
  auto* flags = reinterpret_cast<LPFlagList>(&flagStorage);
  ASSERT_EQ(directory->ResolveNames(nullptr, 0, list, flags), S_OK);
  EXPECT_EQ(flags->ulFlag[0], MAPI_RESOLVED);
  // This also frees the values that ResolveNames put into the entry in place of the typed name.
  FreePadrlist(list);
  // Let go of everything.
  details->Release();
  user->Release();
  contents->Release();
  hierarchy->Release();
  directory->Release();
  root->Release();
  // Each container still has the backend's reference after the client's own Release (ref 1). The
  // cut drops the root's reference first and then the directory's, which gives the last four
  // expected lines in that order.
  BreakBackendCycles(*backend);

  // Worked counts: each container starts with the backend's reference, and the open adds ours,
  // giving "ref 2". The user was opened once without an AddRef line, so its single Release reaches
  // "ref 0".
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         Line(rootObject, "CABContainer::CABContainer"),
                         Line(rootObject, "CABLogon::AddRef - ref 2"),
                         Line(rootObject, "CABContainer::GetHierarchyTable"),
                         Line(dirObject, "CABContainer::CABContainer"),
                         Line(dirObject, "CABLogon::AddRef - ref 2"),
                         Line(dirObject, "CABContainer::GetContentsTable"),
                         // The table view and opening a mail user send nothing.
                         Line(user, "CLDAPMailUser::GetProps"),
                         Line(record, "CLDAPUser::GetProps"),
                         Line(user, "CLDAPMailUser::OpenProperty"),
                         Line(dirObject, "CABContainer::ResolveNames"),
                         Line(record, "CLDAPUser::GetProps"),
                         Line(user, "CLDAPMailUser::Release - ref 0"),
                         Line(dirObject, "CABLogon::Release - ref 1"),
                         Line(rootObject, "CABLogon::Release - ref 1"),
                         Line(rootObject, "CABLogon::Release - ref 0"),
                         Line(rootObject, "CABContainer::~CABContainer"),
                         Line(dirObject, "CABLogon::Release - ref 0"),
                         Line(dirObject, "CABContainer::~CABContainer"),
                     }));
}

// Every call below passes null or invalid arguments. Each is expected to send exactly one line,
// whatever it returns.
TEST_F(ObjectTrace, EveryTracedMethodSendsItsTextFirst) {
  auto* directory = static_cast<IABContainer*>(Open(backend->DirEntryID->cb, backend->DirEntryID->lpb));
  const std::unique_ptr<CBinary> johnID = backend->MakeEntryID(ENTRY_KIND_MAILUSER, MAPI_MAILUSER, kJohnDN);
  auto* user = static_cast<IMailUser*>(Open(johnID->cb, johnID->lpb));
  ASSERT_TRUE(directory && user);
  // Drains the lines that opening the two objects sent, so that each check below sees only its own
  // call.
  Lines();

  // Out parameters shared by the lambdas, which capture them by reference.
  LPVOID out = nullptr;
  LPSPropTagArray tags = nullptr;
  LPUNKNOWN opened = nullptr;
  ULONG type = 0;
  // Calls that fail or are refused send their line as well.
  const std::vector<std::pair<std::function<void()>, std::string>> containerCalls = {
      {[&] { directory->QueryInterface(IID_IMailUser, &out); }, "CABContainer::QueryInterface"},
      {[&] { directory->GetLastError(S_OK, 0, nullptr); }, "ABContainer::GetLastError"},
      {[&] { directory->SaveChanges(0); }, "CABContainer::SaveChanges"},
      {[&] { directory->GetProps(nullptr, MAPI_UNICODE, &type, nullptr); }, "CABContainer::GetProps"},
      {[&] { directory->GetPropList(MAPI_UNICODE, &tags); }, "CABContainer::GetPropList"},
      {[&] { directory->OpenProperty(PR_DISPLAY_NAME, &IID_IMAPITable, 0, 0, &opened); }, "CABContainer::OpenProperty"},
      {[&] { directory->SetProps(0, nullptr, nullptr); }, "CABContainer::SetProps"},
      {[&] { directory->DeleteProps(nullptr, nullptr); }, "CABContainer::DeleteProps"},
      {[&] { directory->CopyTo(0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr); },
       "CABContainer::CopyTo"},
      {[&] { directory->CopyProps(nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr); }, "CABContainer::CopyProps"},
      {[&] { directory->GetNamesFromIDs(nullptr, nullptr, 0, nullptr, nullptr); }, "CABContainer::GetNamesFromIDs"},
      {[&] { directory->GetIDsFromNames(0, nullptr, 0, nullptr); }, "CABContainer::GetIDsFromNames"},
      {[&] { directory->GetContentsTable(MAPI_ASSOCIATED, nullptr); }, "CABContainer::GetContentsTable"},
      {[&] { directory->GetHierarchyTable(MAPI_ASSOCIATED, nullptr); }, "CABContainer::GetHierarchyTable"},
      {[&] { directory->OpenEntry(0, nullptr, &IID_IMAPITable, 0, &type, &opened); }, "CABContainer::OpenEntry"},
      {[&] { directory->SetSearchCriteria(nullptr, nullptr, 0); }, "CABContainer::SetSearchCriteria"},
      {[&] { directory->GetSearchCriteria(0, nullptr, nullptr, nullptr); }, "CABContainer::GetSearchCriteria"},
      {[&] { directory->CreateEntry(0, nullptr, 0, nullptr); }, "CABContainer::CreateEntry"},
      {[&] { directory->CopyEntries(nullptr, 0, nullptr, 0); }, "CABContainer::CopyEntries"},
      {[&] { directory->DeleteEntries(nullptr, 0); }, "CABContainer::DeleteEntries"},
      {[&] { directory->ResolveNames(nullptr, MAPI_UNICODE, nullptr, nullptr); }, "CABContainer::ResolveNames"},
  };
  // Each call must produce exactly one line, from the directory container's address. The texts are
  // compared exactly as they stand, including "ABContainer::GetLastError".
  for (const auto& [call, text] : containerCalls) {
    call();
    EXPECT_EQ(Lines(), std::vector<std::string>{Line(directory, text)});
  }

  // GetLastError and SaveChanges on the mail user are expected to send the same texts as the
  // container's. The AddRef then Release pair moves the count from 1 to 2 and back to 1.
  const std::vector<std::pair<std::function<void()>, std::string>> userCalls = {
      {[&] { user->QueryInterface(IID_IMAPIContainer, &out); }, "CLDAPMailUser::QueryInterface"},
      {[&] { user->GetLastError(S_OK, 0, nullptr); }, "ABContainer::GetLastError"},
      {[&] { user->SaveChanges(0); }, "CABContainer::SaveChanges"},
      {[&] { user->OpenProperty(PR_ENTRYID, &IID_IMAPITable, 0, 0, &opened); }, "CLDAPMailUser::OpenProperty"},
      {[&] { user->SetProps(0, nullptr, nullptr); }, "CLDAPMailUser::SetProps"},
      {[&] { user->DeleteProps(nullptr, nullptr); }, "CLDAPMailUser::DeleteProps"},
      {[&] { user->CopyTo(0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr); }, "CLDAPMailUser::CopyTo"},
      {[&] { user->CopyProps(nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr); }, "CLDAPMailUser::CopyProps"},
      {[&] { user->GetNamesFromIDs(nullptr, nullptr, 0, nullptr, nullptr); }, "CLDAPMailUser::GetNamesFromIDs"},
      {[&] { user->GetIDsFromNames(0, nullptr, 0, nullptr); }, "CLDAPMailUser::GetIDsFromNames"},
      {[&] { user->AddRef(); }, "CLDAPMailUser::AddRef - ref 2"},
      {[&] { user->Release(); }, "CLDAPMailUser::Release - ref 1"},
  };
  // Each line must carry the mail user's own address.
  for (const auto& [call, text] : userCalls) {
    call();
    EXPECT_EQ(Lines(), std::vector<std::string>{Line(user, text)});
  }
  // The property list goes to the record, which sends its own line.
  ASSERT_EQ(user->GetPropList(0, &tags), S_OK);
  MAPIFreeBuffer(tags);
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{Line(user, "CLDAPMailUser::GetPropList"),
                                      Line(static_cast<CLDAPMailUser*>(user)->User.get(), "CLDAPUser::GetPropList")}));
  // Releasing the two objects sends more lines. Lines() drains them without checking them.
  user->Release();
  directory->Release();
  Lines();
}
