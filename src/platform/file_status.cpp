// Comparing two statuses of a file, the same on every system.

#include "platform/file_status.h"

namespace quillmar::platform {

bool FileStatus::same_content_as(const FileStatus& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         mtime_sec == other.mtime_sec && mtime_nsec == other.mtime_nsec &&
         ctime_sec == other.ctime_sec && ctime_nsec == other.ctime_nsec && mode == other.mode &&
         owner == other.owner && group == other.group;
}

}  // namespace quillmar::platform
