/*
 * Wraps one MAPI logon for a client command: MapiInitialized brackets MAPIInitialize and
 * MAPIUninitialize, and ClientSession logs on to the profile, opens the address book and, on
 * demand, the directory container. Open has to succeed before the other members are used, since
 * they go through the session or the address book it opens. The directory container is opened once
 * and cached; Contents and Matching build restricted contents tables on it, ReadAll joins a
 * table's rows into one Rows set, and ResolveOne falls back to Candidates when ResolveName finds
 * no single entry. PeopleOf, UnresolvedLine and ParseHex convert between those rows, JSON output
 * and typed identifiers.
 */
#include "client_session.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "command.h"
#include "directory/cacheage.h"
#include "jsonline.h"
#include "mapiutil.h"
#include "progress.h"
#include "properties.h"
#include "pxport.h"
#include "translate.h"

namespace {
// Rows per QueryRows call in ReadAll: a table of 1203 rows is read as 500, 500 and 203, then an
// empty batch ends the loop.
constexpr LONG kBatch = 500;

// The restriction points at `value`, which points into `text`; both must outlive every use of the
// restriction, which is why the caller owns `value`.
SRestriction AnrRestriction(SPropValue& value, const std::string& text) {
  value = SPropValue{};
  value.ulPropTag = PR_ANR;
  value.Value.lpszA = const_cast<LPSTR>(text.c_str());
  SRestriction restriction{};
  restriction.rt = RES_PROPERTY;
  restriction.res.resProperty.relop = RELOP_EQ;
  restriction.res.resProperty.ulPropTag = PR_ANR;
  restriction.res.resProperty.lpProp = &value;
  return restriction;
}
}  // namespace

// The result is kept so Open can report a failed initialisation and the destructor uninitialises
// only after a success.
MapiInitialized::MapiInitialized() : hr_(MAPIInitialize(nullptr)) {}
MapiInitialized::~MapiInitialized() {
  if (SUCCEEDED(hr_)) MAPIUninitialize();
}

// Produces MAPI's last error text followed by a space when there is one, then the code from
// HexCode in parentheses.
std::string MapiFailureText(HRESULT hr) {
  const char* text = PxMAPILastError();
  std::string result = text && *text ? std::string(text) + " " : std::string();
  return result + "(" + HexCode(static_cast<ULONG>(hr)) + ")";
}

ClientSession::ClientSession(std::string what, const ClientArgs& args) : what_(std::move(what)), args_(args) {}

// Containers and the address book are released before Logoff, and the session before
// MAPIUninitialize: mapi_ is declared before session_, so as a member it is destroyed after it.
ClientSession::~ClientSession() {
  directory_.reset();
  book_.reset();
  if (session_) session_->Logoff(0, 0, 0);
  session_.reset();
}

int ClientSession::Broken(const std::string& text) {
  std::fprintf(stderr, "pxab %s: %s\n", what_.c_str(), text.c_str());
  return kExitBroken;
}

int ClientSession::Open() {
  // Every failure is reported here through Broken, so callers only pass the non-zero status on.
  if (FAILED(mapi_.Result())) return Broken("MAPI could not be initialised " + MapiFailureText(mapi_.Result()));
  // A young enough cache file answers: the provider reads it instead of asking the server,
  // told so by its logon option in this process's environment, as a mail client tells it.
  if (args_.maxAge && !px::port::SetEnvironmentValue(kCacheMaxAgeVariable, std::to_string(*args_.maxAge)))
    return Broken(std::string("cannot set ") + kCacheMaxAgeVariable);
  // The provider's message boxes (the offline question) while it takes its snapshot.
  DirectoryMessages messages("pxab " + what_, args_.offline);
  LogonProgress progress("pxab " + what_ + ": " + Filled(Tr("logging on to the profile '%s'"), args_.profile));
  messages.beforeShow = [&progress] { progress.Stop(); };
  // MAPI_EXPLICIT_PROFILE with MAPI_NEW_SESSION logs on to the named profile in a session of its
  // own instead of sharing an existing one.
  HRESULT hr = MAPILogonEx(0, const_cast<LPSTR>(args_.profile.c_str()), nullptr,
                           MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE, session_.put());
  // Called whether or not a box came up; beforeShow may already have stopped it.
  progress.Stop();
  // A box that could not come up was taken for a No by the provider: whatever it said or asked
  // (the offline question, as a rule) went unseen, so the empty result is no answer.
  if (messages.Unshown() > 0)
    return Broken(
        "the offline question could not be asked: a message box of the address book could not be shown"
        " (is there a display?)");
  if (FAILED(hr))
    return Broken(Filled(Tr("cannot log on to the profile '%s': %s"), args_.profile, MapiFailureText(hr)));
  // AB_NO_DIALOG keeps the address book from showing dialogs; a null book_ with a success code
  // counts as a failure too.
  hr = session_->OpenAddressBook(0, nullptr, AB_NO_DIALOG, book_.put());
  if (FAILED(hr) || !book_) return Broken(Filled(Tr("cannot open the address book: %s"), MapiFailureText(hr)));
  // An address-book provider whose directory could not be read says so in its status row.
  if (const std::string failure = AddressBookFailure(); !failure.empty())
    return Broken("the address book is empty: the directory could not be read (" + failure + ")" +
                  (messages.workOffline == false ? "; working offline was declined" : ""));
  // Checked after the provider check, so that when both apply the provider's own status text is
  // the one reported.
  if (messages.workOffline == false)
    return Broken(
        Tr("the address book is empty: the directory server could not be used and working offline was declined"));
  return kExitOk;
}

// Any failure to read the status table yields an empty string, so Open goes on as if no provider
// had failed; only the first failing address-book provider row counts, and one without status text
// yields "failure".
std::string ClientSession::AddressBookFailure() {
  ComPtr<IMAPITable> table;
  if (FAILED(session_->GetStatusTable(0, table.put()))) return {};
  Rows rows;
  if (ReadAll(table.get(), rows) != kExitOk) return {};
  for (ULONG i = 0; i < rows.size(); ++i) {
    const SPropValue* type = PpropFindProp(rows[i].lpProps, rows[i].cValues, PR_RESOURCE_TYPE);
    const SPropValue* code = PpropFindProp(rows[i].lpProps, rows[i].cValues, PR_STATUS_CODE);
    if (!type || type->Value.l != MAPI_AB_PROVIDER || !code || !(code->Value.l & STATUS_FAILURE)) continue;
    const SPropValue* text = PpropFindProp(rows[i].lpProps, rows[i].cValues, PR_STATUS_STRING);
    return text && text->Value.lpszA && *text->Value.lpszA ? text->Value.lpszA : "failure";
  }
  return {};
}

int ClientSession::OpenDirectory(ComPtr<IABContainer>& directory) {
  // The container found once is handed out again, so the root and its hierarchy table are read
  // only on the first call.
  if (directory_) {
    directory = directory_;
    return kExitOk;
  }
  ULONG type = 0;
  ComPtr<IUnknown> rootUnknown;
  // A zero-length, null entry identifier opens the address book's root container.
  HRESULT hr = book_->OpenEntry(0, nullptr, &IID_IABContainer, 0, &type, rootUnknown.put());
  if (FAILED(hr)) return Broken("cannot open the root container: " + MapiFailureText(hr));
  auto* root = static_cast<IABContainer*>(rootUnknown.get());
  ComPtr<IMAPITable> hierarchy;
  hr = root->GetHierarchyTable(0, hierarchy.put());
  if (FAILED(hr)) return Broken("cannot read the root's hierarchy table: " + MapiFailureText(hr));
  Rows rows;
  if (const int status = ReadAll(hierarchy.get(), rows)) return status;
  // Rows without PR_ENTRYID are skipped; the first row that has one decides, and failing to open
  // it ends the search instead of trying the next row.
  for (ULONG i = 0; i < rows.size(); ++i) {
    const SPropValue* id = PpropFindProp(rows[i].lpProps, rows[i].cValues, PR_ENTRYID);
    if (!id) continue;
    ComPtr<IUnknown> unknown;
    hr = book_->OpenEntry(id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb), &IID_IABContainer, 0, &type,
                          unknown.put());
    if (FAILED(hr)) return Broken("cannot open the directory container: " + MapiFailureText(hr));
    directory_ = ComPtr<IABContainer>(static_cast<IABContainer*>(unknown.detach()));
    directory = directory_;
    return kExitOk;
  }
  return Broken("the root container lists no directory container");
}

int ClientSession::Contents(std::optional<std::string> text, ComPtr<IMAPITable>& table) {
  ComPtr<IABContainer> directory;
  if (const int status = OpenDirectory(directory)) return status;
  HRESULT hr = directory->GetContentsTable(0, table.put());
  if (FAILED(hr)) return Broken("cannot open the contents table: " + MapiFailureText(hr));
  // Without text the table is left unrestricted, as list uses it.
  if (text) {
    SPropValue value;
    SRestriction restriction = AnrRestriction(value, *text);
    hr = table->Restrict(&restriction, 0);
    if (FAILED(hr)) return Broken("cannot search the contents table: " + MapiFailureText(hr));
  }
  return kExitOk;
}

int ClientSession::Matching(const std::string& text, ComPtr<IMAPITable>& table) {
  ComPtr<IABContainer> directory;
  if (const int status = OpenDirectory(directory)) return status;
  HRESULT hr = directory->GetContentsTable(0, table.put());
  if (FAILED(hr)) return Broken("cannot open the contents table: " + MapiFailureText(hr));
  // Both arrays live on this stack frame and point into `text`; Restrict is called while all of
  // them are still in scope.
  SPropValue values[2]{};
  SRestriction either[2]{};
  const ULONG tags[2] = {PR_DISPLAY_NAME, PR_EMAIL_ADDRESS};
  for (int i = 0; i < 2; ++i) {
    values[i].ulPropTag = tags[i];
    values[i].Value.lpszA = const_cast<LPSTR>(text.c_str());
    either[i].rt = RES_CONTENT;
    either[i].res.resContent.ulFuzzyLevel = FL_SUBSTRING | FL_IGNORECASE;
    either[i].res.resContent.ulPropTag = tags[i];
    either[i].res.resContent.lpProp = &values[i];
  }
  SRestriction restriction{};
  // An OR of two case-insensitive substring matches: "smi" finds a display name "Smith" or an
  // e-mail address containing "smi".
  restriction.rt = RES_OR;
  restriction.res.resOr.cRes = 2;
  restriction.res.resOr.lpRes = either;
  hr = table->Restrict(&restriction, 0);
  if (FAILED(hr)) return Broken("cannot search the contents table: " + MapiFailureText(hr));
  return kExitOk;
}

// Reads from the table's current position until QueryRows returns no rows; on success `all` owns
// every row and its values.
int ClientSession::ReadAll(IMAPITable* table, Rows& all) {
  // One set for the caller: read in batches and join them.
  std::vector<LPSRowSet> batches;
  ULONG total = 0;
  const auto freeBatches = [&] {
    for (LPSRowSet batch : batches) MAPIFreeBuffer(batch);
  };
  for (;;) {
    LPSRowSet batch = nullptr;
    const HRESULT hr = table->QueryRows(kBatch, 0, &batch);
    if (FAILED(hr)) {
      for (LPSRowSet b : batches) FreeProws(b);
      return Broken("cannot read a table: " + MapiFailureText(hr));
    }
    // A null or empty batch marks the end; it is freed here because it is not kept.
    if (!batch || batch->cRows == 0) {
      FreeProws(batch);
      break;
    }
    total += batch->cRows;
    batches.push_back(batch);
  }
  LPSRowSet* out = all.put();
  // One set large enough for every row; with zero rows it is an empty set with cRows 0.
  if (FAILED(MAPIAllocateBuffer(CbNewSRowSet(total), reinterpret_cast<LPVOID*>(out)))) {
    for (LPSRowSet b : batches) FreeProws(b);
    return Broken("out of memory");
  }
  (*out)->cRows = 0;
  // Each SRow is copied as a struct, so its lpProps pointer now lives in the joined set.
  for (LPSRowSet batch : batches)
    for (ULONG i = 0; i < batch->cRows; ++i) (*out)->aRow[(*out)->cRows++] = batch->aRow[i];
  // The rows' values now belong to the joined set; only the batches' own arrays go.
  freeBatches();
  return kExitOk;
}

int ClientSession::Candidates(const std::string& name, std::vector<Person>& people) {
  ComPtr<IMAPITable> table;
  if (const int status = Contents(name, table)) return status;
  Rows rows;
  if (const int status = ReadAll(table.get(), rows)) return status;
  people = PeopleOf(rows);
  return kExitOk;
}

int ClientSession::ResolveOne(const std::string& name, std::vector<BYTE>& entryID, std::vector<Person>& candidates) {
  LPADRLIST list = nullptr;
  if (FAILED(MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<LPVOID*>(&list)))) return Broken("out of memory");
  // FreePadrlist frees the entry's property array, the name linked to it with MAPIAllocateMore,
  // and the list itself on every return path.
  std::unique_ptr<ADRLIST, void (*)(LPADRLIST)> owned(list, [](LPADRLIST l) { FreePadrlist(l); });
  list->cEntries = 1;
  list->aEntries[0] = ADRENTRY{};
  if (FAILED(MAPIAllocateBuffer(2 * sizeof(SPropValue), reinterpret_cast<LPVOID*>(&list->aEntries[0].rgPropVals))))
    return Broken("out of memory");
  LPSPropValue props = list->aEntries[0].rgPropVals;
  list->aEntries[0].cValues = 2;
  props[0] = SPropValue{};
  props[0].ulPropTag = PR_DISPLAY_NAME;
  // The name is allocated linked to `props` so it goes with them when ResolveName replaces the
  // entry's property array.
  if (FAILED(MAPIAllocateMore(static_cast<ULONG>(name.size() + 1), props,
                              reinterpret_cast<LPVOID*>(&props[0].Value.lpszA))))
    return Broken("out of memory");
  std::memcpy(props[0].Value.lpszA, name.c_str(), name.size() + 1);
  props[1] = SPropValue{};
  props[1].ulPropTag = PR_RECIPIENT_TYPE;
  props[1].Value.l = MAPI_TO;
  const HRESULT hr = book_->ResolveName(0, 0, nullptr, list);
  // Ambiguous and not-found results are outcomes, not failures: they leave the entry without
  // PR_ENTRYID and lead to the candidate search below.
  if (FAILED(hr) && hr != MAPI_E_AMBIGUOUS_RECIP && hr != MAPI_E_NOT_FOUND)
    return Broken("cannot resolve names: " + MapiFailureText(hr));
  const ADRENTRY& entry = list->aEntries[0];
  if (const SPropValue* id = PpropFindProp(entry.rgPropVals, entry.cValues, PR_ENTRYID)) {
    entryID.assign(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb);
    return kExitOk;
  }
  // The candidates come from a separate PR_ANR search of the directory, so the list may be empty,
  // hold one person or several.
  if (const int status = Candidates(name, candidates)) return status;
  return kExitFailure;
}

int ClientSession::OpenUser(const std::vector<BYTE>& entryID, ComPtr<IMailUser>& user) {
  ULONG type = 0;
  ComPtr<IUnknown> unknown;
  const HRESULT hr = book_->OpenEntry(static_cast<ULONG>(entryID.size()),
                                      reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(entryID.data())), &IID_IMailUser, 0,
                                      &type, unknown.put());
  // These three codes mean the identifier names no entry: a plain kExitFailure with a message,
  // while any other error is broken.
  if (hr == MAPI_E_NOT_FOUND || hr == MAPI_E_INVALID_ENTRYID || hr == MAPI_E_UNKNOWN_ENTRYID) {
    std::fprintf(stderr, "pxab %s: %s\n", what_.c_str(),
                 Filled(Tr("no such entry (%s)"), HexCode(static_cast<ULONG>(hr))).c_str());
    return kExitFailure;
  }
  if (FAILED(hr)) return Broken("cannot open the entry: " + MapiFailureText(hr));
  // Any object type other than MAPI_MAILUSER is refused and `user` is left untouched.
  if (type != MAPI_MAILUSER) {
    std::fprintf(stderr, "pxab %s: %s\n", what_.c_str(), Tr("the entry is not a mail user"));
    return kExitFailure;
  }
  user = ComPtr<IMailUser>(static_cast<IMailUser*>(unknown.detach()));
  return kExitOk;
}

// One Person per row in row order; a missing or null property leaves that field empty.
std::vector<Person> PeopleOf(const Rows& rows) {
  std::vector<Person> people;
  people.reserve(rows.size());
  for (ULONG i = 0; i < rows.size(); ++i) {
    const SRow& row = rows[i];
    Person person;
    const SPropValue* v = PpropFindProp(row.lpProps, row.cValues, PR_DISPLAY_NAME);
    if (v && v->Value.lpszA) person.name = v->Value.lpszA;
    v = PpropFindProp(row.lpProps, row.cValues, PR_EMAIL_ADDRESS);
    if (v && v->Value.lpszA) person.email = v->Value.lpszA;
    v = PpropFindProp(row.lpProps, row.cValues, PR_ENTRYID);
    if (v && v->Value.bin.lpb) person.entryID.assign(v->Value.bin.lpb, v->Value.bin.lpb + v->Value.bin.cb);
    people.push_back(std::move(person));
  }
  return people;
}

std::string UnresolvedLine(const std::string& name, const std::vector<Person>& candidates) {
  std::string line = "{\"name\": " + JsonString(name);
  // Fewer than two candidates is reported as unresolved; either way the line is returned complete,
  // closing brace included.
  if (candidates.size() < 2) return line + ", \"status\": \"unresolved\"}";
  line += ", \"status\": \"ambiguous\", \"candidates\": [";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Person& p = candidates[i];
    line += std::string(i ? ", " : "") + "{\"PR_DISPLAY_NAME\": " + JsonString(p.name) +
            ", \"PR_EMAIL_ADDRESS\": " + JsonString(p.email) +
            ", \"PR_ENTRYID\": " + JsonString(HexBytes(p.entryID.data(), static_cast<ULONG>(p.entryID.size()))) + "}";
  }
  return line + "]}";
}

bool ParseHex(const std::string& text, std::vector<BYTE>& bytes) {
  // Odd or empty text fails at once; "0aFF" gives the bytes 0x0A and 0xFF.
  if (text.empty() || text.size() % 2) return false;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    // On a bad digit the result is false, with `bytes` holding the pairs converted so far.
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<BYTE>(high << 4 | low));
  }
  return true;
}
