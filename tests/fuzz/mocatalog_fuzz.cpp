// Compiled-catalogue reader: any file loads or is refused without a crash or a read outside
// its bytes, and every text a loaded catalogue answers lies within the file. Run with
// scripts/fuzz mocatalog_fuzz SECONDS.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "mocatalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes on the heap, so that the sanitizer sees a read past it.
  const std::vector<char> bytes(data, data + size);
  px::port::MoCatalog catalog;
  const bool loaded = catalog.Load(std::string_view(bytes.data(), bytes.size()));
  if (!loaded && catalog.size() != 0) std::abort();
  if (catalog.size() > size / 8) std::abort();  // every message takes an 8-byte descriptor
  if (!loaded) return 0;
  const char* text = "General";
  const char* answer = px::port::MoCatalogLookup(catalog, text);
  if (answer != text && std::strlen(answer) > size) std::abort();
  return 0;
}
