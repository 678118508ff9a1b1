/*
 * Renders command output. The format is chosen by name, or by whether standard output is a
 * terminal. A TextTable prints as tab-separated values or as space-aligned columns cut to the
 * terminal width. MAPI property values are turned into text, and vCard 4.0 records are built with
 * escaped, folded lines. Finish flushes standard output at the end of a command and turns a write
 * failure into kExitBroken.
 */
#include "output.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command.h"
#include "mapitags.h"
#include "properties.h"

namespace {
#if defined(_WIN32)
bool OutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }
int OutputColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  // Uses the visible window width rather than the buffer width, so a wide scroll-back buffer does
  // not inflate the column count.
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}
#else
bool OutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }
int OutputColumns() {
  winsize size{};
  // Gives 0 when standard output has no terminal size to report.
  return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}
#endif

struct FormatName {
  Format format;
  const char* name;
};
constexpr FormatName kFormatNames[] = {{Format::Json, "json"}, {Format::Table, "table"}, {Format::Tsv, "tsv"},
                                       {Format::Mutt, "mutt"}, {Format::Aerc, "aerc"},   {Format::Vcard, "vcard"}};

const char* NameOf(Format format) {
  for (const FormatName& f : kFormatNames)
    if (f.format == format) return f.name;
  return "";
}

// The number of terminal cells a UTF-8 text takes, counting each character as one.
std::size_t Cells(const std::string& text) {
  std::size_t cells = 0;
  for (const unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++cells;
  return cells;
}

// The text cut to at most `cells` characters, never inside a UTF-8 sequence.
std::string Cut(const std::string& text, std::size_t cells) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The post-increment compares before counting, so the cut falls at the start of character
    // number cells+1; for example, cells 3 on "abcd" gives "abc".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == cells) return text.substr(0, i);
  }
  return text;
}

std::string OneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return line;
}

bool Write(const std::string& text) { return std::fwrite(text.data(), 1, text.size(), stdout) == text.size(); }

// A text value of a vCard property: backslash, comma, semicolon and line breaks escaped.
std::string VcardText(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || c == ',' || c == ';') {
      escaped += '\\';
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c != '\r') {
      escaped += c;
    }
  }
  return escaped;
}

// One content line, folded after at most 75 octets and never inside a UTF-8 sequence.
std::string VcardLine(const std::string& line) {
  std::string folded;
  std::size_t start = 0, width = 75;
  while (line.size() - start > width) {
    std::size_t end = start + width;
    while (end > start && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    folded += line.substr(start, end - start) + "\r\n ";
    start = end;
    width = 74;  // the folded line's leading space counts
  }
  return folded + line.substr(start) + "\r\n";
}
}  // namespace

bool ParseFormat(const std::string& text, const std::vector<Format>& allowed, Format& format, std::string& error) {
  for (const Format f : allowed) {
    if (text == NameOf(f)) {
      format = f;
      return true;
    }
  }
  error = "--format is " + FormatNames(allowed) + ", not '" + text + "'";
  return false;
}

Format DefaultFormat() { return OutputIsTerminal() ? Format::Table : Format::Json; }

const char* FormatHelp() {
  return "  --format json|table|tsv\n"
         "                       JSON lines (the default when standard output is not a\n"
         "                       terminal), an aligned table (the default on a terminal) or\n"
         "                       tab-separated values under a header line\n";
}

std::string FormatNames(const std::vector<Format>& formats) {
  std::string names;
  for (const Format f : formats) {
    if (!names.empty()) names += '|';
    names += NameOf(f);
  }
  return names;
}

int TerminalWidth() {
  // COLUMNS wins when it is positive, even when output is not a terminal; otherwise a pipe or file
  // gives 0, which means no cut.
  if (const char* columns = std::getenv("COLUMNS")) {
    const int width = std::atoi(columns);
    if (width > 0) return width;
  }
  return OutputIsTerminal() ? std::max(OutputColumns(), 0) : 0;
}

bool TextTable::Print(Format format) const {
  if (format == Format::Tsv) {
    std::string text;
    const auto add = [&](const std::vector<std::string>& row) {
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i) text += '\t';
        text += OneLine(row[i]);
      }
      text += '\n';
    };
    add(header_);
    for (const auto& row : rows_) add(row);
    return Write(text);
  }
  // Widths start from the header and grow with each row's flattened cells; cells beyond the
  // header's column count are dropped.
  std::vector<std::size_t> widths(header_.size());
  for (std::size_t i = 0; i < header_.size(); ++i) widths[i] = Cells(header_[i]);
  for (const auto& row : rows_)
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
      widths[i] = std::max(widths[i], Cells(OneLine(row[i])));
  const int terminal = TerminalWidth();
  std::string text;
  const auto add = [&](const std::vector<std::string>& row) {
    std::string line;
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      const std::string cell = OneLine(row[i]);
      line += cell;
      // Padding goes only between cells: the widest cell in a column gets two spaces and the last
      // cell gets none, and trailing spaces from empty last cells are stripped.
      if (i + 1 < row.size()) line += std::string(widths[i] - Cells(cell) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // The cut comes after padding, so on an 80-column terminal every line, header included, ends
    // within 80 characters.
    if (terminal > 0) line = Cut(line, static_cast<std::size_t>(terminal));
    text += line + '\n';
  };
  add(header_);
  for (const auto& row : rows_) add(row);
  return Write(text);
}

std::string TextPropValue(const SPropValue& value) {
  // Strings are used as they are (null becomes empty), binaries as hex, and every other type in
  // its JSON form.
  if (PROP_TYPE(value.ulPropTag) == PT_STRING8) return value.Value.lpszA ? value.Value.lpszA : "";
  if (PROP_TYPE(value.ulPropTag) == PT_BINARY) return HexBytes(value.Value.bin.lpb, value.Value.bin.cb);
  return JsonPropValue(value);
}

std::string StringProp(const SPropValue* values, ULONG count, ULONG tag) {
  for (ULONG i = 0; values && i < count; ++i)
    if (values[i].ulPropTag == tag && values[i].Value.lpszA) return values[i].Value.lpszA;
  return "";
}

std::string Vcard(const VcardPerson& p) {
  std::string card = "BEGIN:VCARD\r\nVERSION:4.0\r\n";
  const auto line = [&](const std::string& name, const std::string& value) { card += VcardLine(name + ":" + value); };
  // FN is the one line every card gets; without a display name, the e-mail address stands in.
  line("FN", VcardText(p.displayName.empty() ? p.email : p.displayName));
  if (!p.givenName.empty() || !p.surname.empty())
    line("N", VcardText(p.surname) + ";" + VcardText(p.givenName) + ";;;");
  if (!p.email.empty()) line("EMAIL;TYPE=work", VcardText(p.email));
  if (!p.company.empty() || !p.department.empty()) {
    std::string organisation = VcardText(p.company);
    // The department is ORG's second component after a semicolon; a department without a company
    // gives an empty first component.
    if (!p.department.empty()) organisation.append(";").append(VcardText(p.department));
    line("ORG", organisation);
  }
  if (!p.title.empty()) line("TITLE", VcardText(p.title));
  if (!p.businessPhone.empty()) line("TEL;VALUE=text;TYPE=work,voice", VcardText(p.businessPhone));
  if (!p.mobilePhone.empty()) line("TEL;VALUE=text;TYPE=cell", VcardText(p.mobilePhone));
  if (!p.fax.empty()) line("TEL;VALUE=text;TYPE=work,fax", VcardText(p.fax));
  return card + "END:VCARD\r\n";
}

int Finish(const char* what, int status) {
  // ferror also catches a write that failed earlier, which the flush alone may not report.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "pxab %s: cannot write the output: %s\n", what, std::strerror(errno));
    return kExitBroken;
  }
  return status;
}
