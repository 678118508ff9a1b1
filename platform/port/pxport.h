// The project's own helpers whose implementation differs between Linux (posix.cpp) and
// Windows (win32.cpp): translation lookup, the trace channel's UDP send, the locale's
// collation, the snapshot's files and large pages. Everything else the provider calls is the
// Windows API itself, or on Linux our stand-in for it.
#pragma once

#include <cstddef>
#include <cstdio>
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

// The user's folder for pxab's snapshots: $XDG_CACHE_HOME/pxab (~/.cache/pxab when that is not
// set) on Linux, %LOCALAPPDATA%\pxab on Windows; empty when the system names none.
std::string UserCacheFolder();

// The process's environment, read and set where every module of the process sees the same
// values: on Windows each module has its own C runtime with its own copy of the environment,
// taken when that runtime started, so these go to the process's own block instead.
//
// The value of the variable `name`; nothing when it is not set.
std::optional<std::string> EnvironmentValue(const char* name);
// Sets the variable `name` to `value` for this process and the children it starts later.
// False when the system refuses.
bool SetEnvironmentValue(const char* name, const std::string& value) noexcept;

// The files of the directory snapshot. None of these throws.
//
// Opens `path` for binary reading when it is a regular file (or a link to one); null for
// anything else (missing, unreadable, a folder, a FIFO, a device), without ever waiting.
std::FILE* OpenRegularFile(const std::string& path) noexcept;
// Whether the open `file` is readable and writable by its owner (this process's user) only;
// always true where files carry no such modes.
bool IsOwnerOnly(std::FILE* file) noexcept;
// Asks the system to back the untouched memory from `data` on for `size` bytes with large
// pages where it can: one page fault instead of hundreds for a block that will be filled
// whole. A hint only; nothing happens where there are none.
void PreferLargePages(void* data, std::size_t size) noexcept;
// For a program that builds a large structure in memory within a moment (an address book of
// many thousand people): the heap grows in large steps, and blocks up to 32 MiB come from it
// rather than from mappings of their own, which the system would map, fault in and take back
// one by one. Call once, early, from the program, never from a library. No effect where the
// C library has no such settings.
void GrowHeapInLargeSteps() noexcept;
// Seconds since the regular file `path` (or the one a link names) was last written, negative
// for a time in the future; nothing for anything else (missing, unreadable, a folder, a device).
std::optional<long long> SecondsSinceWritten(const std::string& path) noexcept;
// Whether `path` names something other than a regular file (a folder, a FIFO, a device).
bool IsOtherThanFile(const std::string& path) noexcept;
// Creates the missing folders above `path`, readable by their owner only. False when one
// cannot be made.
bool MakeFoldersAbove(const std::string& path) noexcept;
// Creates a new file beside `path`, named `path.XXXXXXXX.tmp`, readable by its owner only (and
// never by more than `path` itself now is), and opens it for binary writing; `name` receives
// its name. The file stays marked as in use until it is closed, so that
// RemoveAbandonedTemporaries leaves it alone. Null when no such file can be made.
std::FILE* CreateTemporaryBeside(const std::string& path, std::string& name) noexcept;
// Removes the files that CreateTemporaryBeside made beside `path` and that no living writer
// holds any more (left by a writer that crashed). Nothing else is touched.
void RemoveAbandonedTemporaries(const std::string& path) noexcept;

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
