// The parts of a file handle that are the same on every system; closing is each system's own.

#include "platform/file_handle.h"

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

}  // namespace quillmar::platform
