#pragma once

#include "platform/file_handle.h"

namespace quillmar::platform {

// The descriptor a handle carries on Linux, where handles are descriptors. Used by the Linux
// side of this layer only.
[[nodiscard]] inline int descriptor(NativeHandle handle) {
  return static_cast<int>(handle);
}

// The result of an open that gave `fd`, or -1 with errno set.
[[nodiscard]] OpenResult opened(int fd);

// openat() that leaves the access time of what it opens as it was (O_NOATIME) where the system
// lets this process, and opens plainly where it does not. Returns the descriptor, or -1 with
// errno set; EINTR is retried.
[[nodiscard]] int open_keeping_access_time(int folder_fd, const char* name, int flags);

}  // namespace quillmar::platform
