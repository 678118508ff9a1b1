/*
 * Turns directory entries into JSON lines: each entry's texts are paired in order with the names
 * in LDAPItem::kFieldNames, and WriteItemLines writes one such line per list item.
 */
#include "itemlines.h"

#include "jsonline.h"

std::string ItemJsonLine(const LDAPItemTexts& item) {
  std::string line = "{";
  std::size_t n = 0;
  for (const std::string_view* field : item.Fields()) {
    if (n) line += ", ";
    line += JsonString(LDAPItem::kFieldNames[n++]);
    line += ": ";
    line += JsonString(*field);
  }
  line += "}\n";
  return line;
}

std::string ItemJsonLine(const LDAPItem& item) { return ItemJsonLine(item.Texts()); }

bool WriteItemLines(const LDAPItemList& items, std::FILE* out) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string line = ItemJsonLine(items.Texts(i));
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) break;
  }
  // A short write ends the loop early; the flush and the stream's error flag then report that
  // failure as false.
  return std::fflush(out) == 0 && !std::ferror(out);
}
