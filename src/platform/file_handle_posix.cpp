// Closing and duplicating descriptors on Linux.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_handle.h"
#include "platform/posix_descriptor.h"

namespace quillmar::platform {

int FileHandle::close() {
  if (m_fd == k_no_handle) return 0;
  const int fd = descriptor(release());
  // Linux releases the descriptor even when close reports an error, so it is never retried.
  return ::close(fd) == 0 ? 0 : errno;
}

OpenResult opened(int fd) {
  OpenResult r;
  if (fd < 0) {
    r.error = errno;
  } else {
    r.handle = FileHandle(fd);
  }
  return r;
}

OpenResult duplicate(NativeHandle fd_handle) {
  const int fd = descriptor(fd_handle);
  return opened(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

}  // namespace quillmar::platform
