// Read hints on Windows, where the cache reads ahead on its own.

#include "platform/read_hints.h"

namespace quillmar::platform {

void advise_sequential(NativeHandle) {
  // Files are opened for sequential reading already, which sets the cache's read-ahead.
}

void advise_will_need(NativeHandle, std::uint64_t, std::uint64_t) {
  // The cache reads ahead of a sequential reader on its own; there is no hint to give.
}

std::uint64_t system_read_ahead_bytes(NativeHandle) {
  return 0;  // the cache's read-ahead is not told
}

}  // namespace quillmar::platform
