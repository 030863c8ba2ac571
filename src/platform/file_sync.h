#pragma once

// Bringing written content to disk.

#include "platform/file_handle.h"

namespace quillmar::platform {

// Starts writing the file's dirty pages to disk without waiting, so that the disk works while
// the program goes on producing the rest.
void start_writeback(NativeHandle fd);
// Flushes every dirty page of the file system that holds the descriptor; returns 0 or errno,
// ENOTSUP where the system offers no such flush to this process (Windows without
// administrator rights): flush each file with flush_file() then.
[[nodiscard]] int sync_file_system(NativeHandle fd);
// Brings the file's content and size to disk; returns 0 or errno.
[[nodiscard]] int flush_file(NativeHandle fd);

}  // namespace quillmar::platform
