// Keeping an old file aside on Linux: hard links, FICLONE and a copy that keeps holes.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/file_keeping.h"
#include "platform/posix_descriptor.h"

namespace quillmar::platform {

namespace {

// Copies `length` bytes at `offset` from one descriptor to the other, at the same offset.
int copy_range(int from, int to, off_t offset, off_t length) {
  std::array<char, 128 * 1024> buffer;
  while (length > 0) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<off_t>(length, static_cast<off_t>(buffer.size())));
    const ssize_t got = ::pread(from, buffer.data(), want, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;  // the file got shorter: what is left is the size set at the end
    ssize_t done = 0;
    while (done < got) {
      const ssize_t put =
          ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(got - done), offset + done);
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
    }
    offset += got;
    length -= got;
  }
  return 0;
}

}  // namespace

int link_open_file_at(NativeHandle fd_handle, NativeHandle folder_fd_handle,
                      const std::string& name) {
  const int fd = descriptor(fd_handle);
  const int folder_fd = descriptor(folder_fd_handle);
  // Linking a descriptor directly needs a privilege (without it the call says ENOENT); the
  // descriptor's link in /proc names the very file for any user.
  if (::linkat(fd, "", folder_fd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT) return errno;
  const std::string by_proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, by_proc.c_str(), folder_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  return errno;
}

int clone_or_copy(NativeHandle from_handle, NativeHandle to_handle) {
  const int from = descriptor(from_handle);
  const int to = descriptor(to_handle);
  if (::ioctl(to, FICLONE, from) == 0) return 0;
  struct stat st {};
  if (::fstat(from, &st) != 0) return errno;
  const off_t size = st.st_size;
  // Only the ranges that hold data are copied; the holes between them stay holes.
  off_t offset = 0;
  while (offset < size) {
    off_t data = ::lseek(from, offset, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // no data after offset: the rest is a hole
      if (errno != EINVAL && errno != ENOTSUP) return errno;
      data = offset;  // a file system without SEEK_DATA: everything is data
    }
    off_t hole = ::lseek(from, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    if (const int error = copy_range(from, to, data, hole - data)) return error;
    offset = hole;
  }
  return ::ftruncate(to, size) == 0 ? 0 : errno;
}

int move_between_folders(NativeHandle from_folder, const std::string& from, NativeHandle to_folder,
                         const std::string& to) {
  return ::renameat(descriptor(from_folder), from.c_str(), descriptor(to_folder), to.c_str()) == 0
             ? 0
             : errno;
}

OpenResult open_for_appending_at(NativeHandle folder_fd, const std::string& name) {
  int fd;
  do {
    fd =
        ::openat(descriptor(folder_fd), name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return opened(fd);
}

}  // namespace quillmar::platform
