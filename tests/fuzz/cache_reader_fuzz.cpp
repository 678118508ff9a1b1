// Cache reader: any file loads without a crash, a leak or a wild allocation; what it loads is
// what reading the file record by record gives, and it is saved and loaded back unchanged.
// Run with scripts/fuzz cache_reader_fuzz SECONDS.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "directory/ldapcon.h"
#include "windows.h"

namespace {
struct Scratch {
  std::filesystem::path dir;
  Scratch() {
    const char* base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/pxfuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    // A box here would be a fault: the files always exist.
    SetMessageBoxHandler([](const char*, const char*, UINT) -> int { std::abort(); });
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  const std::string input = (scratch.dir / "input.pxb").string();
  const std::string again = (scratch.dir / "again.pxb").string();
  std::FILE* file = std::fopen(input.c_str(), "wb");
  if (!file || std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  LDAPListManager loaded;
  loaded.CacheFileName = input;
  const bool whole = loaded.LoadCache();

  // The same file record by record, as a reader without the whole file in memory sees it.
  std::vector<LDAPItem> records;
  bool recordsWhole = false;
  if (std::FILE* again = std::fopen(input.c_str(), "rb")) {
    unsigned char header[12];
    if (std::fread(header, 1, sizeof header, again) == sizeof header && GetLittleEndian32(header) == kCacheFileMagic &&
        GetLittleEndian32(header + 4) == kCacheFileVersion) {
      const std::uint32_t count = GetLittleEndian32(header + 8);
      recordsWhole = true;
      for (std::uint32_t i = 0; i < count && recordsWhole; ++i) {
        LDAPItem item;
        recordsWhole = item.ReadFromCache(again);
        if (recordsWhole) records.push_back(std::move(item));
      }
    }
    std::fclose(again);
  }
  if (whole != recordsWhole || loaded.Items != records) std::abort();

  LDAPListManager saved;
  saved.CacheFileName = again;
  saved.Items = loaded.Items;
  if (!saved.SaveCache()) std::abort();
  LDAPListManager reloaded;
  reloaded.CacheFileName = again;
  if (!reloaded.LoadCache() || reloaded.Items != loaded.Items) std::abort();
  return 0;
}
