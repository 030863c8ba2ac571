// Creating and writing new files on Linux, holes included.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_writing.h"
#include "platform/posix_descriptor.h"

namespace quillmar::platform {

OpenResult create_exclusive_at(NativeHandle folder_fd_handle, const std::string& name) {
  const int folder_fd = descriptor(folder_fd_handle);
  int fd;
  do {
    fd = ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
  } while (fd < 0 && errno == EINTR);
  return opened(fd);
}

int write_all(NativeHandle fd_handle, const void* data, std::size_t size) {
  const int fd = descriptor(fd_handle);
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

bool has_holes(NativeHandle fd_handle, std::uint64_t size) {
  const int fd = descriptor(fd_handle);
  // Every file ends in an implicit hole at its size; one found before it is a real hole. A file
  // system without SEEK_HOLE reports the size, so its files count as having none.
  const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
  return hole >= 0 && static_cast<std::uint64_t>(hole) < size;
}

int skip_ahead(NativeHandle fd_handle, std::uint64_t bytes) {
  const int fd = descriptor(fd_handle);
  return ::lseek(fd, static_cast<off_t>(bytes), SEEK_CUR) >= 0 ? 0 : errno;
}

int set_size(NativeHandle fd_handle, std::uint64_t size) {
  const int fd = descriptor(fd_handle);
  for (;;) {
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace quillmar::platform
