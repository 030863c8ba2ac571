#pragma once

// A file's status: identity, size, times, mode and ownership.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_handle.h"

namespace quillmar::platform {

// What the program needs to know of a file: identity, size, modification and change time,
// ownership.
struct FileStatus {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  // The change time moves with every write, chmod, chown and attribute change, and no program
  // can set it back, unlike the modification time.
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;
  std::uint32_t mode = 0;  // permission bits only
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  bool regular = false;

  // True when both describe the same inode with the same size, modification time, change
  // time, mode, owner and group: neither its content nor its permissions, owner or attributes
  // changed in between (as far as the times can tell: a file system that keeps whole seconds
  // gives a change made within the second of the last one the same times).
  [[nodiscard]] bool same_content_as(const FileStatus& other) const;
};

struct StatusResult {
  std::optional<FileStatus> status;
  int error = 0;
};

[[nodiscard]] StatusResult status_of_handle(NativeHandle fd);
// Status of a folder entry itself; symbolic links are not followed.
[[nodiscard]] StatusResult status_at(NativeHandle folder_fd, const std::string& name);

}  // namespace quillmar::platform
