#pragma once

// Opening a file of a folder for reading, and reading it.

#include <cstddef>
#include <string>

#include "platform/file_handle.h"

namespace quillmar::platform {

// Opens an existing file of a folder for reading. Never follows a symbolic link at the last
// component, never blocks on a FIFO and never takes a terminal as controlling terminal. The
// caller reads it only once it has seen that it is a regular file. Where the system lets this
// process (the file's owner, or an administrator), reading leaves the file's access time as it
// was: a search of a tree then neither marks every file as just used (mail readers, cleaners
// and backups go by that) nor leaves every one of them to be written back to disk.
[[nodiscard]] OpenResult open_for_reading_at(NativeHandle folder_fd, const std::string& name);
// A second reading descriptor of the very file that fd reads (even if its name now stands for
// another), with its own position and read-ahead, so that two parts of a large file can come
// from the disk at once. Where the system has no such thing, an error, and one descriptor is read.
[[nodiscard]] OpenResult reopen_for_reading(NativeHandle fd);

struct ReadResult {
  std::size_t bytes = 0;  // 0 with error 0 means end of file
  int error = 0;
};

// Reads up to `capacity` bytes, retrying after interruptions; fills as much as the file gives.
[[nodiscard]] ReadResult read_fully(NativeHandle fd, unsigned char* buffer, std::size_t capacity);
// Rewinds a descriptor to the start of its file; returns 0 or errno.
[[nodiscard]] int rewind(NativeHandle fd);

}  // namespace quillmar::platform
