// Texts between UTF-8 (the catalogues' character set) and the "ANSI code page" that the
// narrow Windows calls (MessageBoxA, the dialog's controls) read.
#pragma once

#include <string>
#include <string_view>

namespace px::port {

// `text` in the ANSI code page. On Windows, characters the code page lacks become its default
// character and a text that is not UTF-8 comes back unchanged; elsewhere the locale's
// character set is UTF-8 and the text is returned as it is.
std::string Utf8ToAnsi(std::string_view text);

}  // namespace px::port
