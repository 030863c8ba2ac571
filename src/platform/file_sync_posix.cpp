// Bringing written content to disk on Linux.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_sync.h"
#include "platform/posix_descriptor.h"

namespace quillmar::platform {

void start_writeback(NativeHandle fd_handle) {
  const int fd = descriptor(fd_handle);
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // only a head start; synced later
}

int sync_file_system(NativeHandle fd_handle) {
  const int fd = descriptor(fd_handle);
  return ::syncfs(fd) == 0 ? 0 : errno;
}

int flush_file(NativeHandle fd_handle) {
  return ::fdatasync(descriptor(fd_handle)) == 0 ? 0 : errno;
}

}  // namespace quillmar::platform
