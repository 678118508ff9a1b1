// Sync state reader: any bytes decode without a crash, a leak or a wild allocation, and a state
// that decodes is encoded back to the very same bytes.
// Run with scripts/fuzz syncstate_fuzz SECONDS.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "directory/syncstate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  SyncState state;
  std::string reason;
  if (DecodeSyncState(bytes, state, reason)) {
    if (EncodeSyncState(state) != bytes) std::abort();
  } else if (reason.empty() || !state.Cookie.empty() || !state.Ids.empty()) {
    std::abort();
  }
  return 0;
}
