// The project's own helpers whose implementation differs between Linux (posix.cpp) and
// Windows (win32.cpp): translation lookup, the trace channel's UDP send and the locale's
// collation. Everything else the provider calls is the Windows API itself, or on Linux our
// stand-in for it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace px::port {

// The translation of `msgid` (text domain "pxbl") in the user's language, or `msgid` itself
// when there is none; an empty text for a null `msgid`. On Linux the text is in the locale's
// character set (UTF-8); on Windows it is in the ANSI code page, ready for MessageBoxA and the
// dialog's narrow calls, like every other text of the provider there.
std::string Translate(const char* msgid);

// Sends `size` bytes as one datagram to the IPv4 address `host` and `port` from a socket that
// lives only for this call. Returns false on any failure; never throws.
bool UdpSendTo(const char* host, unsigned short port, const void* data, std::size_t size) noexcept;

// Whether texts sort by the user's locale's collation (false where the locale orders by bytes).
bool LocaleCollates();
// A key whose byte order is the collation order of `text` in the user's locale.
std::string CollationKey(const std::string& text);

#if defined(_WIN32)
// Windows only. The folder beside the calling module (pxbl.dll, mapi32.dll) that holds
// `locale/<lang>/LC_MESSAGES/pxbl.mo`; Translate looks the catalogues up there.
std::string ModuleDirectory();

// Provided by mocatalog.cpp: the translation of `msgid` in the compiled catalogue (.mo) at
// `moFile`, or nothing when the file or the entry is missing. Caches the parsed file; safe to
// call from several threads.
std::optional<std::string> MoCatalogLookup(const std::string& moFile, const char* msgid);

// Provided by ansi.cpp: UTF-8 text in the ANSI code page of the process (characters that
// code page lacks become '?').
std::string Utf8ToAnsi(std::string_view text);
#endif

}  // namespace px::port
