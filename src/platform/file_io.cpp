#include "platform/file_io.h"

// The parts of the file layer that are the same on every system; closing a handle is each
// system's own.

namespace quillmar::platform {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    (void)close();  // a failed close of a handle nobody checks changes nothing
    m_fd = other.release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  (void)close();
}

NativeHandle FileHandle::release() {
  const NativeHandle handle = m_fd;
  m_fd = k_no_handle;
  return handle;
}

bool FileStatus::same_content_as(const FileStatus& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         mtime_sec == other.mtime_sec && mtime_nsec == other.mtime_nsec &&
         ctime_sec == other.ctime_sec && ctime_nsec == other.ctime_nsec && mode == other.mode &&
         owner == other.owner && group == other.group;
}

}  // namespace quillmar::platform
