// How pxab prints what it reads: JSON lines for programs, an aligned table for people, tab-
// separated values, the address-query lines mail clients read, and vCard 4.0 (RFC 6350).
#pragma once

#include <string>
#include <vector>

#include "mapidefs.h"

enum class Format { Json, Table, Tsv, Mutt, Aerc, Vcard };

// Reads --format's value; false with `error` set when it is not one of `allowed`.
bool ParseFormat(const std::string& text, const std::vector<Format>& allowed, Format& format, std::string& error);
// The format a command prints without --format: a table when standard output is a terminal,
// JSON lines otherwise (so pipes and scripts keep their output).
Format DefaultFormat();
// The --format paragraph of the commands that print people.
const char* FormatHelp();
// "json|table|tsv" for a usage text.
std::string FormatNames(const std::vector<Format>& formats);

// Rows of texts under a header, printed as an aligned table (each line cut to the terminal's
// width) or as tab-separated values (header first; tabs and line breaks inside a value become
// spaces).
class TextTable {
 public:
  explicit TextTable(std::vector<std::string> header) : header_(std::move(header)) {}
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  bool Empty() const { return rows_.empty(); }
  // Writes to standard output; false when the output failed.
  bool Print(Format format) const;

 private:
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

// A value as plain text: a string as it stands, anything else as JSON writes it.
std::string TextPropValue(const SPropValue& value);
// The string value of `tag` among `values`, or "" when it is missing or not a string.
std::string StringProp(const SPropValue* values, ULONG count, ULONG tag);

// One person as vCard 4.0 describes them.
struct VcardPerson {
  std::string displayName, givenName, surname, email, title, company, department;
  std::string businessPhone, mobilePhone, fax;
};
// The vCard of one person: CRLF line ends, values escaped and lines folded at 75 octets as
// RFC 6350 asks.
std::string Vcard(const VcardPerson& person);

// Ends command `what` after its output: `status` once everything printed has reached standard
// output, else kExitBroken after saying that the output could not be written.
int Finish(const char* what, int status);

// The number of columns of the terminal on standard output ($COLUMNS when set), else 0.
int TerminalWidth();
