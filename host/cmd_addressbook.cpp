// pxab's mail-client commands: list, search, resolve, show, details and status, through MAPI
// and the provider module only.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client_args.h"
#include "client_session.h"
#include "command.h"
#include "jsonline.h"
#include "mapidisp.h"
#include "mapiutil.h"
#include "output.h"
#include "properties.h"
#include "translate.h"

namespace {
// Writes the line and a newline to stdout; false on a short write, which makes the printing loops
// stop.
bool Print(const std::string& line) {
  return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fputc('\n', stdout) != EOF;
}

// The formats these commands accept for --format; ParseFormat rejects any other.
const std::vector<Format> kPeopleFormats = {Format::Json, Format::Table, Format::Tsv};

// Parses the command line; -1 when the help was printed, else 0 or an exit status. With
// `format`, --format is one of the options and its value (or the default) lands there.
int Parse(const char* what, const std::vector<std::string>& args, std::vector<OptionSpec> specs, const char* usage,
          ClientArgs& parsed, Format* format = nullptr) {
  // `specs` is a copy, so adding --format here leaves the caller's list untouched.
  if (format) specs.push_back({"--format", true});
  std::string error;
  if (!ParseClientArgs(args, specs, parsed, error)) return ClientUsage(what, error);
  if (parsed.help) {
    // The format paragraph is printed only for commands that take --format; details has its own
    // --json instead.
    std::printf("%s\n%s%s%s", usage, format ? FormatHelp() : "", format ? "\n" : "", ClientOptionsHelp());
    return -1;
  }
  if (format) {
    *format = DefaultFormat();
    if (parsed.Has("--format") && !ParseFormat(parsed.Value("--format"), kPeopleFormats, *format, error))
      return ClientUsage(what, error);
  }
  return 0;
}

// A table column: its heading and the property tag whose value fills it.
struct Column {
  const char* header;
  ULONG tag;
};

// Rows as JSON lines, or as a table or tab-separated values of `columns` (for tab-separated
// values `more` as well); with no columns, every property the rows carry.
int PrintRows(const char* what, ClientSession& session, IMAPITable* table, ULONG* count, Format format,
              std::vector<Column> columns = {}, const std::vector<Column>& more = {}) {
  // `count` is set from the rows read, before any printing, so search can turn zero rows into
  // kExitFailure.
  Rows rows;
  if (const int status = session.ReadAll(table, rows)) return status;
  *count = rows.size();
  // JSON prints every property of each row and ignores the columns.
  if (format == Format::Json) {
    for (ULONG i = 0; i < rows.size(); ++i)
      if (!Print(JsonProps(rows[i].lpProps, rows[i].cValues))) break;
    return Finish(what, kExitOk);
  }
  // `columns` is a copy, so appending the extra columns for Tsv leaves kPersonColumns as it is.
  if (format == Format::Tsv) columns.insert(columns.end(), more.begin(), more.end());
  std::vector<std::string> names;
  if (columns.empty()) {
    // The union of all rows' tags in first-seen order: rows with tags A, B and B, C give the
    // columns A, B, C.
    std::vector<ULONG> tags;
    for (ULONG i = 0; i < rows.size(); ++i)
      for (ULONG j = 0; j < rows[i].cValues; ++j) {
        const ULONG tag = rows[i].lpProps[j].ulPropTag;
        if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
      }
    // All names are pushed before any c_str is taken, since growing `names` afterwards could move
    // the strings the headers point to.
    for (const ULONG tag : tags) names.push_back(PropertyName(tag));
    for (std::size_t i = 0; i < tags.size(); ++i) columns.push_back({names[i].c_str(), tags[i]});
  }
  std::vector<std::string> header;
  for (const Column& c : columns) header.push_back(c.header);
  TextTable out(header);
  for (ULONG i = 0; i < rows.size(); ++i) {
    std::vector<std::string> cells;
    for (const Column& c : columns) {
      const SPropValue* v = PpropFindProp(rows[i].lpProps, rows[i].cValues, c.tag);
      // A missing property or one of type PT_ERROR shows as an empty cell.
      cells.push_back(v && PROP_TYPE(v->ulPropTag) != PT_ERROR ? TextPropValue(*v) : "");
    }
    out.Add(std::move(cells));
  }
  out.Print(format);
  return Finish(what, kExitOk);
}

// Name and e-mail appear in every text format; the entry identifier only in tab-separated values.
const std::vector<Column> kPersonColumns = {{"Name", PR_DISPLAY_NAME}, {"E-mail", PR_EMAIL_ADDRESS}};
const std::vector<Column> kPersonMore = {{"Entry ID", PR_ENTRYID}};

// The rows of one typed name in resolve's table: one per candidate when it is ambiguous.
void AddUnresolved(TextTable& out, Format format, const std::string& name, const std::vector<Person>& candidates) {
  // Each row holds the typed name, the status, and the person's name and e-mail, plus the entry
  // identifier in hex for Tsv, so the row matches the Tsv header's five columns.
  const auto add = [&](const char* status, const Person& p) {
    std::vector<std::string> row = {name, status, p.name, p.email};
    if (format == Format::Tsv) row.push_back(HexBytes(p.entryID.data(), static_cast<ULONG>(p.entryID.size())));
    out.Add(std::move(row));
  };
  // With no candidates a single unresolved row is added, with empty name and e-mail.
  if (candidates.size() < 2) add("unresolved", Person{});
  for (const Person& p : candidates) add("ambiguous", p);
}

// A name that did not resolve to exactly one user, as `format` shows it.
void PrintUnresolved(Format format, const std::string& name, const std::vector<Person>& candidates) {
  // JSON uses the same line as resolve; the text formats print a one-name table with resolve's
  // headers.
  if (format == Format::Json) {
    Print(UnresolvedLine(name, candidates));
    return;
  }
  TextTable out(format == Format::Tsv ? std::vector<std::string>{"Typed", "Status", "Name", "E-mail", "Entry ID"}
                                      : std::vector<std::string>{"Typed", "Status", "Name", "E-mail"});
  AddUnresolved(out, format, name, candidates);
  out.Print(format);
}

int RunList(const std::vector<std::string>& args) {
  ClientArgs parsed;
  const char* usage =
      "Usage: pxab list [OPTIONS]\n"
      "\n"
      "Logs on to the profile, opens the address book's root container, its hierarchy table and\n"
      "the directory container, and prints each row of the directory's contents table as one\n"
      "JSON object (keys are property names).\n"
      "\n"
      "Exit status: 0 listed, 2 wrong command line, 3 the profile, the logon or the address\n"
      "book failed (also when working offline was declined).\n";
  Format format;
  // -1 means help was printed and maps to success; any other non-zero status is returned as is.
  if (const int status = Parse("list", args, {}, usage, parsed, &format)) return status < 0 ? kExitOk : status;
  if (!parsed.words.empty()) return ClientUsage("list", Filled(Tr("unexpected argument '%s'"), parsed.words[0]));
  ClientSession session("list", parsed);
  if (const int status = session.Open()) return status;
  ComPtr<IMAPITable> table;
  // No restriction: every row of the directory's contents table.
  if (const int status = session.Contents(std::nullopt, table)) return status;
  ULONG count = 0;
  return PrintRows("list", session, table.get(), &count, format, kPersonColumns, kPersonMore);
}

int RunSearch(const std::vector<std::string>& args) {
  ClientArgs parsed;
  const char* usage =
      "Usage: pxab search [OPTIONS] TEXT\n"
      "\n"
      "Lists the directory container's contents as 'pxab list' does, restricted to the users\n"
      "that a search by typed name (PR_ANR) for TEXT finds.\n"
      "\n"
      "Exit status: 0 when something matched, 1 when nothing did, 2 wrong command line, 3 the\n"
      "profile, the logon or the address book failed.\n";
  Format format;
  if (const int status = Parse("search", args, {}, usage, parsed, &format)) return status < 0 ? kExitOk : status;
  // Exactly one word: a search text with spaces must be quoted into one argument.
  if (parsed.words.size() != 1)
    return ClientUsage("search", parsed.words.empty() ? Tr("missing TEXT") : Tr("one TEXT only, as one argument"));
  ClientSession session("search", parsed);
  if (const int status = session.Open()) return status;
  ComPtr<IMAPITable> table;
  if (const int status = session.Contents(parsed.words[0], table)) return status;
  ULONG count = 0;
  const int status = PrintRows("search", session, table.get(), &count, format, kPersonColumns, kPersonMore);
  // A successful print of zero rows becomes kExitFailure; errors from reading or printing pass
  // through unchanged.
  return status == kExitOk && count == 0 ? kExitFailure : status;
}

int RunResolve(const std::vector<std::string>& args) {
  ClientArgs parsed;
  const char* usage =
      "Usage: pxab resolve [OPTIONS] NAME...\n"
      "\n"
      "Resolves the NAMEs as a mail client's check names does (IAddrBook::ResolveName, no\n"
      "dialog) and prints one JSON line per NAME:\n"
      "  {\"name\": ..., \"status\": \"resolved\", \"recipient\": {...}}\n"
      "  {\"name\": ..., \"status\": \"ambiguous\", \"candidates\": [{PR_DISPLAY_NAME,\n"
      "     PR_EMAIL_ADDRESS, PR_ENTRYID}, ...]}\n"
      "  {\"name\": ..., \"status\": \"unresolved\"}\n"
      "\n"
      "  --prepare            then complete the resolved recipients as a transport does\n"
      "                       (IAddrBook::PrepareRecips with PR_DISPLAY_NAME, PR_EMAIL_ADDRESS,\n"
      "                       PR_ADDRTYPE and PR_SEARCH_KEY) and add \"prepared\": {...}\n"
      "\n"
      "Exit status: 0 every NAME resolved, 1 some did not, 2 wrong command line, 3 the profile,\n"
      "the logon or the address book failed.\n";
  Format format;
  if (const int status = Parse("resolve", args, {{"--prepare", false}}, usage, parsed, &format))
    return status < 0 ? kExitOk : status;
  if (parsed.words.empty()) return ClientUsage("resolve", Tr("missing NAME"));
  ClientSession session("resolve", parsed);
  if (const int status = session.Open()) return status;

  // One ADRLIST holds every name, so a single ResolveName call resolves them all, as a client's
  // check names does.
  const ULONG n = static_cast<ULONG>(parsed.words.size());
  LPADRLIST list = nullptr;
  if (FAILED(MAPIAllocateBuffer(CbNewADRLIST(n), reinterpret_cast<LPVOID*>(&list))))
    return session.Broken("out of memory");
  std::unique_ptr<ADRLIST, void (*)(LPADRLIST)> owned(list, [](LPADRLIST l) { FreePadrlist(l); });
  // cEntries counts only entries whose property array has been allocated, so FreePadrlist on an
  // early return sees only those.
  list->cEntries = 0;
  for (const std::string& name : parsed.words) {
    ADRENTRY& entry = list->aEntries[list->cEntries];
    entry = ADRENTRY{};
    if (FAILED(MAPIAllocateBuffer(2 * sizeof(SPropValue), reinterpret_cast<LPVOID*>(&entry.rgPropVals))))
      return session.Broken("out of memory");
    // Incremented right after the allocation succeeds and before the name is copied, so a failed
    // name copy still has this entry's array freed.
    ++list->cEntries;
    entry.cValues = 2;
    entry.rgPropVals[0] = SPropValue{};
    entry.rgPropVals[0].ulPropTag = PR_DISPLAY_NAME;
    if (FAILED(MAPIAllocateMore(static_cast<ULONG>(name.size() + 1), entry.rgPropVals,
                                reinterpret_cast<LPVOID*>(&entry.rgPropVals[0].Value.lpszA))))
      return session.Broken("out of memory");
    std::memcpy(entry.rgPropVals[0].Value.lpszA, name.c_str(), name.size() + 1);
    entry.rgPropVals[1] = SPropValue{};
    entry.rgPropVals[1].ulPropTag = PR_RECIPIENT_TYPE;
    entry.rgPropVals[1].Value.l = MAPI_TO;
  }
  // ResolveName works on the list in place: resolved entries get their new properties, including
  // PR_ENTRYID, and the others keep the typed name.
  HRESULT hr = session.Book()->ResolveName(0, 0, nullptr, list);
  if (FAILED(hr) && hr != MAPI_E_AMBIGUOUS_RECIP && hr != MAPI_E_NOT_FOUND)
    return session.Broken("cannot resolve names: " + MapiFailureText(hr));

  std::vector<std::string> lines(n);
  std::vector<bool> resolved(n);
  std::vector<std::vector<Person>> candidates(n);
  bool allResolved = true;
  for (ULONG i = 0; i < n; ++i) {
    const ADRENTRY& entry = list->aEntries[i];
    // PR_ENTRYID marks a resolved entry; its JSON line is left without the closing brace so that
    // "prepared" can be added after PrepareRecips.
    if (PpropFindProp(entry.rgPropVals, entry.cValues, PR_ENTRYID)) {
      lines[i] = "{\"name\": " + JsonString(parsed.words[i]) +
                 ", \"status\": \"resolved\", \"recipient\": " + JsonProps(entry.rgPropVals, entry.cValues);
      resolved[i] = true;
      continue;
    }
    allResolved = false;
    // Each unresolved name gets its own PR_ANR search for candidates, and a failure there ends the
    // command before anything is printed.
    if (const int status = session.Candidates(parsed.words[i], candidates[i])) return status;
    lines[i] = UnresolvedLine(parsed.words[i], candidates[i]);
  }
  // PrepareRecips runs after the resolved lines were built, so "recipient" holds ResolveName's
  // properties and "prepared" the completed ones.
  if (parsed.Has("--prepare")) {
    // Four requested tags; SizedSPropTagArray declares a fixed array whose cValues is initialised
    // to 4.
    SizedSPropTagArray(4, tags) = {4, {PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_ADDRTYPE, PR_SEARCH_KEY}};
    hr = session.Book()->PrepareRecips(0, reinterpret_cast<LPSPropTagArray>(&tags), list);
    if (FAILED(hr)) return session.Broken("cannot prepare the recipients: " + MapiFailureText(hr));
  }
  // The text formats read the resolved rows after PrepareRecips, so with --prepare they show the
  // prepared name and e-mail.
  if (format != Format::Json) {
    TextTable out(format == Format::Tsv ? std::vector<std::string>{"Typed", "Status", "Name", "E-mail", "Entry ID"}
                                        : std::vector<std::string>{"Typed", "Status", "Name", "E-mail"});
    for (ULONG i = 0; i < n; ++i) {
      const ADRENTRY& entry = list->aEntries[i];
      if (!resolved[i]) {
        AddUnresolved(out, format, parsed.words[i], candidates[i]);
        continue;
      }
      std::vector<std::string> row = {parsed.words[i], "resolved",
                                      StringProp(entry.rgPropVals, entry.cValues, PR_DISPLAY_NAME),
                                      StringProp(entry.rgPropVals, entry.cValues, PR_EMAIL_ADDRESS)};
      if (format == Format::Tsv) {
        const SPropValue* id = PpropFindProp(entry.rgPropVals, entry.cValues, PR_ENTRYID);
        row.push_back(id ? HexBytes(id->Value.bin.lpb, id->Value.bin.cb) : "");
      }
      out.Add(std::move(row));
    }
    out.Print(format);
    return Finish("resolve", allResolved ? kExitOk : kExitFailure);
  }
  // Resolved lines are closed here, with "prepared" inserted first when asked; unresolved lines
  // are already complete.
  for (ULONG i = 0; i < n; ++i) {
    const ADRENTRY& entry = list->aEntries[i];
    if (resolved[i]) {
      if (parsed.Has("--prepare")) lines[i] += ", \"prepared\": " + JsonProps(entry.rgPropVals, entry.cValues);
      lines[i] += "}";
    }
    if (!Print(lines[i])) break;
  }
  // 0 only when every name resolved, otherwise kExitFailure, even if printing stopped early.
  return Finish("resolve", allResolved ? kExitOk : kExitFailure);
}

// The mail user a command names: NAME, which must resolve to exactly one user, or --entryid.
int NamedUser(const char* what, ClientSession& session, const ClientArgs& parsed, ComPtr<IMailUser>& user,
              Format format = Format::Json) {
  // --entryid is checked before Open, so bad hex is a usage error without a logon; ParseHex fails
  // on empty text, so an empty entryID below means NAME was given.
  std::vector<BYTE> entryID;
  if (parsed.Has("--entryid")) {
    if (!parsed.words.empty()) return ClientUsage(what, "give NAME or --entryid, not both");
    if (!ParseHex(parsed.Value("--entryid"), entryID))
      return ClientUsage(what, "--entryid takes the identifier in hex, not '" + parsed.Value("--entryid") + "'");
  }
  if (const int status = session.Open()) return status;
  if (entryID.empty()) {
    std::vector<Person> candidates;
    // parsed.words[0] exists here because CheckNamed demanded exactly one NAME when --entryid is
    // absent.
    if (const int status = session.ResolveOne(parsed.words[0], entryID, candidates)) {
      // Only the unresolved or ambiguous outcome prints the candidates; broken statuses were
      // already reported by the session.
      if (status == kExitFailure) PrintUnresolved(format, parsed.words[0], candidates);
      return status;
    }
  }
  return session.OpenUser(entryID, user);
}

// Runs before the session is created, so command-line mistakes never lead to a logon.
int CheckNamed(const char* what, const ClientArgs& parsed) {
  if (parsed.Has("--entryid")) {
    if (!parsed.words.empty()) return ClientUsage(what, "give NAME or --entryid, not both");
    return 0;
  }
  if (parsed.words.size() != 1)
    return ClientUsage(what, parsed.words.empty() ? "missing NAME or --entryid" : "one NAME only, as one argument");
  return 0;
}

int RunShow(const std::vector<std::string>& args) {
  ClientArgs parsed;
  const char* usage =
      "Usage: pxab show [OPTIONS] NAME | --entryid HEX\n"
      "\n"
      "Opens the mail user that NAME resolves to (exactly one; otherwise the candidates are\n"
      "printed as 'pxab resolve' does) or that the entry identifier names, and prints its\n"
      "properties (GetPropList, then GetProps) as one JSON object.\n"
      "\n"
      "Exit status: 0 shown, 1 NAME not resolved or no such entry, 2 wrong command line, 3 the\n"
      "profile, the logon or the address book failed.\n";
  Format format;
  if (const int status = Parse("show", args, {{"--entryid", true}}, usage, parsed, &format))
    return status < 0 ? kExitOk : status;
  if (const int status = CheckNamed("show", parsed)) return status;
  ClientSession session("show", parsed);
  ComPtr<IMailUser> user;
  if (const int status = NamedUser("show", session, parsed, user, format)) return status;
  MapiBuffer<SPropTagArray> tags;
  // GetPropList, then GetProps with that list, reads every property the user has, including ones
  // that come back as PT_ERROR.
  HRESULT hr = user->GetPropList(0, tags.put_typed());
  if (FAILED(hr)) return session.Broken("cannot read the property list: " + MapiFailureText(hr));
  ULONG count = 0;
  MapiBuffer<SPropValue> values;
  hr = user->GetProps(tags.get(), 0, &count, values.put_typed());
  if (FAILED(hr)) return session.Broken("cannot read the properties: " + MapiFailureText(hr));
  // JSON keeps the error values as JsonProps renders them; the table below skips them.
  if (format == Format::Json) {
    Print(JsonProps(values.get(), count));
    return Finish("show", kExitOk);
  }
  TextTable out({"Property", "Value"});
  for (ULONG i = 0; i < count; ++i) {
    const SPropValue& v = values.get()[i];
    if (PROP_TYPE(v.ulPropTag) == PT_ERROR) continue;
    out.Add({PropertyName(v.ulPropTag), TextPropValue(v)});
  }
  out.Print(format);
  return Finish("show", kExitOk);
}

// One control of a details page, with what it shows.
struct Control {
  // A DTCT_ control type from PR_CONTROL_TYPE; 0 when the row lacks it.
  ULONG type = 0;
  // Position and size from PR_XPOS, PR_YPOS, PR_DELTAX and PR_DELTAY in the display table's units;
  // a missing one is 0.
  LONG x = 0, y = 0, cx = 0, cy = 0;
  std::string text;  // a label's, group box's or page's text
  ULONG tag = 0;     // the property an edit shows
};

// Offset 0, or one at or past the buffer's end, gives an empty string; strnlen bounds the text by
// the bytes left, so with cb 40 and offset 32 at most 8 characters are read even without a
// terminator.
std::string StructureText(const SBinary& structure, ULONG offset) {
  if (offset == 0 || offset >= structure.cb) return "";
  const char* start = reinterpret_cast<const char*>(structure.lpb) + offset;
  return std::string(start, strnlen(start, structure.cb - offset));
}

// One Control per row in the table's order, which is also the order the edits are numbered in
// later.
std::vector<Control> Controls(const Rows& rows) {
  std::vector<Control> controls;
  for (ULONG i = 0; i < rows.size(); ++i) {
    const SRow& row = rows[i];
    const auto number = [&](ULONG tag) {
      const SPropValue* v = PpropFindProp(row.lpProps, row.cValues, tag);
      return v ? v->Value.l : 0;
    };
    Control control;
    control.type = static_cast<ULONG>(number(PR_CONTROL_TYPE));
    control.x = number(PR_XPOS);
    control.y = number(PR_YPOS);
    control.cx = number(PR_DELTAX);
    control.cy = number(PR_DELTAY);
    const SPropValue* s = PpropFindProp(row.lpProps, row.cValues, PR_CONTROL_STRUCTURE);
    if (s && s->Value.bin.lpb) {
      const SBinary& structure = s->Value.bin;
      // An edit's structure begins with a DTBLEDIT whose ulPropTag names the property shown; a
      // shorter buffer leaves tag 0.
      if (control.type == DTCT_EDIT && structure.cb >= sizeof(DTBLEDIT)) {
        control.tag = reinterpret_cast<const DTBLEDIT*>(structure.lpb)->ulPropTag;
      } else if (structure.cb >= sizeof(ULONG) &&
                 (control.type == DTCT_LABEL || control.type == DTCT_GROUPBOX || control.type == DTCT_PAGE)) {
        // For labels, group boxes and pages the first ULONG of the structure is taken as the
        // offset of the text within it.
        control.text = StructureText(structure, *reinterpret_cast<const ULONG*>(structure.lpb));
      }
    }
    controls.push_back(control);
  }
  return controls;
}

int RunDetails(const std::vector<std::string>& args) {
  ClientArgs parsed;
  const char* usage =
      "Usage: pxab details [OPTIONS] NAME | --entryid HEX\n"
      "\n"
      "Opens the mail user as 'pxab show' does, opens its details page (PR_DETAILS_TABLE with\n"
      "OpenProperty) and shows it in the terminal: the page's caption and group boxes, and\n"
      "each field's label with the value of the property it shows, in the page's order.\n"
      "\n"
      "  --json               print the display table's rows instead, one JSON object each\n"
      "\n"
      "Exit status: 0 shown, 1 NAME not resolved or no such entry, 2 wrong command line, 3 the\n"
      "profile, the logon or the address book failed.\n";
  // No --format here: details prints its own layout, or the raw rows with --json.
  if (const int status = Parse("details", args, {{"--entryid", true}, {"--json", false}}, usage, parsed))
    return status < 0 ? kExitOk : status;
  if (const int status = CheckNamed("details", parsed)) return status;
  ClientSession session("details", parsed);
  ComPtr<IMailUser> user;
  if (const int status = NamedUser("details", session, parsed, user)) return status;
  ComPtr<IUnknown> unknown;
  HRESULT hr = user->OpenProperty(PR_DETAILS_TABLE, &IID_IMAPITable, 0, 0, unknown.put());
  if (FAILED(hr)) return session.Broken("cannot open the details table: " + MapiFailureText(hr));
  ComPtr<IMAPITable> table(static_cast<IMAPITable*>(unknown.detach()));
  Rows rows;
  if (const int status = session.ReadAll(table.get(), rows)) return status;
  // With --json the rows are printed as read and no property values are fetched.
  if (parsed.Has("--json")) {
    for (ULONG i = 0; i < rows.size(); ++i)
      if (!Print(JsonProps(rows[i].lpProps, rows[i].cValues))) break;
    return Finish("details", kExitOk);
  }

  std::vector<Control> controls = Controls(rows);
  // The values the edits show, in one GetProps.
  std::vector<ULONG> tags;
  // Tags are collected in control order, so shown[k] will hold the value of the k-th edit.
  for (const Control& c : controls)
    if (c.type == DTCT_EDIT) tags.push_back(c.tag);
  std::vector<std::string> shown(tags.size());
  if (!tags.empty()) {
    MapiBuffer<SPropTagArray> tagArray;
    if (FAILED(MAPIAllocateBuffer(CbNewSPropTagArray(tags.size()), tagArray.put())))
      return session.Broken("out of memory");
    tagArray->cValues = static_cast<ULONG>(tags.size());
    std::copy(tags.begin(), tags.end(), tagArray->aulPropTag);
    ULONG count = 0;
    MapiBuffer<SPropValue> values;
    hr = user->GetProps(tagArray.get(), 0, &count, values.put_typed());
    if (FAILED(hr)) return session.Broken("cannot read the properties: " + MapiFailureText(hr));
    // GetProps returns values in request order; only PT_STRING8 values are shown, and any other
    // type leaves the field empty.
    for (ULONG i = 0; i < count && i < shown.size(); ++i) {
      const SPropValue& v = values.get()[i];
      if (PROP_TYPE(v.ulPropTag) == PT_STRING8 && v.Value.lpszA) shown[i] = v.Value.lpszA;
    }
  }
  // Page order: top to bottom, then left to right; the page row stays first.
  std::vector<std::size_t> order(controls.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Pages sort before everything else, then by y and x; stable_sort keeps table order for controls
  // at the same position.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Control &p = controls[a], &q = controls[b];
    if ((p.type == DTCT_PAGE) != (q.type == DTCT_PAGE)) return p.type == DTCT_PAGE;
    return p.y != q.y ? p.y < q.y : p.x < q.x;
  });
  // A label belongs to the edit on its line: the first edit to its right whose height covers it.
  std::vector<bool> labelUsed(controls.size());
  std::size_t editIndex = 0;
  // Maps a control's index to its edit's position in `shown`; controls that are not edits keep
  // size_t(-1).
  std::vector<std::size_t> editOf(controls.size(), static_cast<std::size_t>(-1));
  for (std::size_t i = 0; i < controls.size(); ++i)
    if (controls[i].type == DTCT_EDIT) editOf[i] = editIndex++;
  // The widest label text sets where the values start on every line.
  std::size_t labelWidth = 0;
  for (const Control& c : controls)
    if (c.type == DTCT_LABEL) labelWidth = std::max(labelWidth, c.text.size());
  // Only pages, group boxes and edits print lines; a label appears only as the text of the edit it
  // was matched with.
  for (std::size_t i : order) {
    const Control& c = controls[i];
    // A group box is preceded by a blank line; a page's text is printed as it is.
    if (c.type == DTCT_PAGE || c.type == DTCT_GROUPBOX) {
      Print(c.type == DTCT_PAGE ? c.text : "\n" + c.text);
    } else if (c.type == DTCT_EDIT) {
      std::string label;
      for (std::size_t j = 0; j < controls.size(); ++j) {
        const Control& l = controls[j];
        // Only unused labels left of the edit count; the first in table order whose vertical
        // middle lies within the edit's height widened by 2 is taken, so a label at y 10 with
        // height 8 (middle 14) fits an edit at y 12 with height 10 (range 10 to 24).
        if (l.type != DTCT_LABEL || labelUsed[j] || l.x >= c.x) continue;
        const LONG middle = l.y + l.cy / 2;
        if (middle >= c.y - 2 && middle <= c.y + c.cy + 2) {
          label = l.text;
          labelUsed[j] = true;
          break;
        }
      }
      std::string line = "  " + label;
      // Pads to two spaces, the widest label and two more spaces; with a widest label of 12
      // characters every value starts at column 16.
      line.resize(2 + labelWidth + 2, ' ');
      Print(line + shown[editOf[i]]);
    }
  }
  return Finish("details", kExitOk);
}

int RunStatus(const std::vector<std::string>& args) {
  ClientArgs parsed;
  const char* usage =
      "Usage: pxab status [OPTIONS]\n"
      "\n"
      "Logs on and prints the session's status table, one JSON object per row.\n"
      "\n"
      "Exit status: 0 shown, 2 wrong command line, 3 the profile or the logon failed.\n";
  Format format;
  if (const int status = Parse("status", args, {}, usage, parsed, &format)) return status < 0 ? kExitOk : status;
  if (!parsed.words.empty()) return ClientUsage("status", Filled(Tr("unexpected argument '%s'"), parsed.words[0]));
  ClientSession session("status", parsed);
  if (const int status = session.Open()) return status;
  ComPtr<IMAPITable> table;
  // The status table comes straight from the session; no address-book container is opened for it.
  const HRESULT hr = session.Session()->GetStatusTable(0, table.put());
  if (FAILED(hr)) return session.Broken("cannot open the status table: " + MapiFailureText(hr));
  ULONG count = 0;
  // The table shows what a person looks for; tab-separated values keep every column.
  const std::vector<Column> columns = {{"Name", PR_DISPLAY_NAME},
                                       {"Provider", PR_PROVIDER_DISPLAY},
                                       {"Code", PR_STATUS_CODE},
                                       {"Status", PR_STATUS_STRING}};
  // Only the table format gets the four chosen columns; Tsv gets an empty list and so every
  // property any row carries, and JSON ignores columns.
  return PrintRows("status", session, table.get(), &count, format,
                   format == Format::Table ? columns : std::vector<Column>{});
}

// Each registrar pairs a command word with its one-line description and its Run function, as
// static objects of this file.
const CommandRegistrar listCommand({"list", "list the address book's directory container", RunList});
const CommandRegistrar searchCommand({"search", "search the address book by typed name", RunSearch});
const CommandRegistrar resolveCommand({"resolve", "resolve names as a mail client's check names", RunResolve});
const CommandRegistrar showCommand({"show", "show one user's properties", RunShow});
const CommandRegistrar detailsCommand({"details", "show one user's details page", RunDetails});
const CommandRegistrar statusCommand({"status", "show the session's status table", RunStatus});
}  // namespace
