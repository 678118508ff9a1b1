// pxab query and pxab export: the address book for mail clients and other address books.
#include <cstdio>
#include <string>
#include <vector>

#include "client_args.h"
#include "client_session.h"
#include "command.h"
#include "jsonline.h"
#include "output.h"
#include "properties.h"
#include "translate.h"

namespace {
// What a mail client or another address book wants of one person beyond the contents row.
struct Details {
  // Filled by ReadDetails from one GetProps call on the person's mail user.
  std::string givenName, surname, title, company, department, businessPhone, mobilePhone, fax;
};

// Opens one mail user per call, so only the formats that show details call it. A failed open or
// read returns the session's status.
int ReadDetails(ClientSession& session, const Person& person, Details& details) {
  ComPtr<IMailUser> user;
  if (const int status = session.OpenUser(person.entryID, user)) return status;
  // The count 8 must match the number of tags listed.
  SizedSPropTagArray(8, tags) = {8,
                                 {PR_GIVEN_NAME, PR_SURNAME, PR_TITLE, PR_COMPANY_NAME, PR_DEPARTMENT_NAME,
                                  PR_BUSINESS_TELEPHONE_NUMBER, PR_MOBILE_TELEPHONE_NUMBER, PR_BUSINESS_FAX_NUMBER}};
  ULONG count = 0;
  MapiBuffer<SPropValue> values;
  // A MAPI warning for missing properties does not count as FAILED, so a person who lacks some of
  // them still yields details.
  const HRESULT hr = user->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, values.put_typed());
  if (FAILED(hr)) return session.Broken("cannot read the properties: " + MapiFailureText(hr));
  const auto text = [&](ULONG tag) { return StringProp(values.get(), count, tag); };
  details = {text(PR_GIVEN_NAME),
             text(PR_SURNAME),
             text(PR_TITLE),
             text(PR_COMPANY_NAME),
             text(PR_DEPARTMENT_NAME),
             text(PR_BUSINESS_TELEPHONE_NUMBER),
             text(PR_MOBILE_TELEPHONE_NUMBER),
             text(PR_BUSINESS_FAX_NUMBER)};
  return kExitOk;
}

// The comment of an address-query line: title and company (or department), as present.
std::string Comment(const Details& d) {
  // The company is preferred over the department. For example, title "Engineer" with no company
  // and department "R&D" gives "Engineer, R&D"; with no title it gives "R&D", and with neither it
  // gives "".
  const std::string& where = d.company.empty() ? d.department : d.company;
  if (d.title.empty()) return where;
  return where.empty() ? d.title : d.title + ", " + where;
}

// Removes what would break a tab-separated line.
std::string Field(const std::string& text) {
  std::string field = text;
  // Tabs, line feeds and carriage returns become spaces, so the length stays the same.
  for (char& c : field)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return field;
}

// Returns true only when every byte was written. Only the JSON branch checks it, stopping at the
// first line that fails.
bool Write(const std::string& text) { return std::fwrite(text.data(), 1, text.size(), stdout) == text.size(); }

// Prints `people` (the rows of `rows`) in `format`; `text` is what was asked for.
int PrintPeople(const char* what, ClientSession& session, const Rows& rows, const std::vector<Person>& people,
                const std::string& text, Format format) {
  switch (format) {
    case Format::Json:
      // JSON prints every property of each raw row rather than the people derived from the rows.
      for (ULONG i = 0; i < rows.size(); ++i)
        if (!Write(JsonProps(rows[i].lpProps, rows[i].cValues) + "\n")) break;
      return Finish(what, kExitOk);
    case Format::Aerc: {
      std::string out;
      // aerc skips people without an e-mail address and reads no details.
      for (const Person& p : people)
        if (!p.email.empty()) out += Field(p.email) + "\t" + Field(p.name) + "\n";
      Write(out);
      return Finish(what, kExitOk);
    }
    case Format::Mutt: {
      std::string lines;
      std::size_t n = 0;
      for (const Person& p : people) {
        // People without an e-mail address are skipped before their details are read, so n counts
        // only the lines printed.
        if (p.email.empty()) continue;
        Details d;
        if (const int status = ReadDetails(session, p, d)) return status;
        lines += Field(p.email) + "\t" + Field(p.name) + "\t" + Field(Comment(d)) + "\n";
        ++n;
      }
      // mutt shows the first line as the query's message and reads the entries after it.
      Write(
          "pxab: " + Filled(TrN("%s entry matching %s", "%s entries matching %s", n), std::to_string(n), Field(text)) +
          "\n" + lines);
      return Finish(what, kExitOk);
    }
    case Format::Vcard: {
      std::string cards;
      for (const Person& p : people) {
        // vCards include people without an e-mail address.
        Details d;
        if (const int status = ReadDetails(session, p, d)) return status;
        cards += Vcard({p.name, d.givenName, d.surname, p.email, d.title, d.company, d.department, d.businessPhone,
                        d.mobilePhone, d.fax});
      }
      Write(cards);
      return Finish(what, kExitOk);
    }
    case Format::Table:
    case Format::Tsv: {
      TextTable out(format == Format::Tsv ? std::vector<std::string>{"Name", "E-mail", "Comment", "Entry ID"}
                                          : std::vector<std::string>{"Name", "E-mail", "Comment"});
      for (const Person& p : people) {
        Details d;
        if (const int status = ReadDetails(session, p, d)) return status;
        std::vector<std::string> row = {p.name, p.email, Comment(d)};
        // Only tsv adds the entry ID, written as hex.
        if (format == Format::Tsv) row.push_back(HexBytes(p.entryID.data(), static_cast<ULONG>(p.entryID.size())));
        out.Add(std::move(row));
      }
      out.Print(format);
      return Finish(what, kExitOk);
    }
  }
  // Reached only by a format that the switch does not list.
  return Finish(what, kExitOk);
}

// Parses a command line with --format; -1 when the help was printed, else 0 or a status.
int Parse(const char* what, const std::vector<std::string>& args, const char* usage, const std::vector<Format>& formats,
          Format fallback, ClientArgs& parsed, Format& format) {
  std::string error;
  if (!ParseClientArgs(args, {{"--format", true}}, parsed, error)) return ClientUsage(what, error);
  // Help goes to stdout and is signalled with -1, so the caller can exit 0 without going on.
  if (parsed.help) {
    std::printf("%s\n%s", usage, ClientOptionsHelp());
    return -1;
  }
  // The fallback is set first and is replaced only by a valid --format.
  format = fallback;
  if (parsed.Has("--format") && !ParseFormat(parsed.Value("--format"), formats, format, error))
    return ClientUsage(what, error);
  return 0;
}

int RunQuery(const std::vector<std::string>& args) {
  const char* usage =
      "Usage: pxab query [OPTIONS] TEXT\n"
      "\n"
      "The address query of mail clients: every person whose display name or e-mail address\n"
      "contains TEXT, ignoring case, in the address book's order.\n"
      "\n"
      "  --format mutt|aerc|json|table|tsv|vcard\n"
      "                       mutt (the default): a first line \"pxab: N entries matching TEXT\",\n"
      "                       then EMAIL<TAB>NAME<TAB>COMMENT for each person with an e-mail\n"
      "                       address (COMMENT: title and company or department); aerc:\n"
      "                       EMAIL<TAB>NAME, no first line; the others as 'pxab search' and\n"
      "                       'pxab export' print them\n"
      "\n"
      "In ~/.muttrc or neomuttrc:\n"
      "  set query_command = \"pxab query --profile work '%s'\"\n"
      "In aerc's accounts.conf:\n"
      "  address-book-cmd = pxab query --format aerc --profile work \"%s\"\n"
      "\n"
      "Exit status: 0 when someone matched (mutt and aerc: someone with an e-mail address), 1\n"
      "when nobody did, 2 wrong command line, 3 the profile, the logon or the address book\n"
      "failed.\n";
  ClientArgs parsed;
  Format format;
  const std::vector<Format> formats = {Format::Mutt,  Format::Aerc, Format::Json,
                                       Format::Table, Format::Tsv,  Format::Vcard};
  if (const int status = Parse("query", args, usage, formats, Format::Mutt, parsed, format))
    return status < 0 ? kExitOk : status;
  // Exactly one word is required, so a TEXT that contains spaces must be quoted as one argument.
  if (parsed.words.size() != 1)
    return ClientUsage("query", parsed.words.empty() ? Tr("missing TEXT") : Tr("one TEXT only, as one argument"));
  ClientSession session("query", parsed);
  if (const int status = session.Open()) return status;
  ComPtr<IMAPITable> table;
  if (const int status = session.Matching(parsed.words[0], table)) return status;
  Rows rows;
  if (const int status = session.ReadAll(table.get(), rows)) return status;
  const std::vector<Person> people = PeopleOf(rows);
  bool found = !people.empty();
  // For mutt and aerc only people with an e-mail address count as found, which matches the lines
  // those formats print.
  if (format == Format::Mutt || format == Format::Aerc) {
    found = false;
    for (const Person& p : people) found = found || !p.email.empty();
  }
  const int status = PrintPeople("query", session, rows, people, parsed.words[0], format);
  // A successful print that found nobody becomes exit 1. The output, such as mutt's header with 0
  // entries, has already been written.
  return status == kExitOk && !found ? kExitFailure : status;
}

int RunExport(const std::vector<std::string>& args) {
  const char* usage =
      "Usage: pxab export [OPTIONS] [TEXT]\n"
      "\n"
      "Writes the whole address book, or with TEXT the people a search by typed name finds (as\n"
      "'pxab search' does), for other address books to import.\n"
      "\n"
      "  --format vcard       vCard 4.0 (RFC 6350), the default and only format so far\n"
      "\n"
      "Exit status: 0 written, 1 TEXT found nobody, 2 wrong command line, 3 the profile, the\n"
      "logon or the address book failed.\n";
  ClientArgs parsed;
  Format format;
  if (const int status = Parse("export", args, usage, {Format::Vcard}, Format::Vcard, parsed, format))
    return status < 0 ? kExitOk : status;
  if (parsed.words.size() > 1) return ClientUsage("export", Tr("one TEXT only, as one argument"));
  ClientSession session("export", parsed);
  if (const int status = session.Open()) return status;
  ComPtr<IMAPITable> table;
  std::optional<std::string> text;
  // Without TEXT, text stays empty and Contents is asked for the whole address book.
  if (!parsed.words.empty()) text = parsed.words[0];
  if (const int status = session.Contents(text, table)) return status;
  Rows rows;
  if (const int status = session.ReadAll(table.get(), rows)) return status;
  const int status = PrintPeople("export", session, rows, PeopleOf(rows), text.value_or(""), format);
  // Exit 1 only when TEXT was given and matched no rows; an empty whole-book export is still exit
  // 0.
  return status == kExitOk && text && rows.size() == 0 ? kExitFailure : status;
}

// These namespace-scope objects are built before main runs, and they pair each command name and
// summary with its run function.
const CommandRegistrar queryCommand({"query", "the address query of mail clients (mutt, aerc)", RunQuery});
const CommandRegistrar exportCommand({"export", "write the address book as vCards", RunExport});
}  // namespace
