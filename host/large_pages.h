#pragma once
// Huge pages for pxab's heap. A snapshot of a large directory is tens of megabytes made at
// once; on pages of 4 KiB the kernel's page faults take a good part of an answer from the
// cache file. glibc's heap asks for transparent huge pages only when its tunable says so, and
// tunables are read when a process starts.

#include <optional>
#include <string>

// The GLIBC_TUNABLES value that adds that request to `current` (null when unset); nothing when
// `current` already says whether to ask (the user's choice stands).
std::optional<std::string> TunablesWithLargePages(const char* current);

// Starts pxab again, once, with that value where the kernel gives huge pages only to memory
// that asks for them. Returns when it does not: another kernel setting, the request already
// made, or an exec that failed (pxab then goes on as it is).
void RestartWithLargePages(char** argv);
