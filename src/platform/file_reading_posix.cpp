// Opening files for reading and reading them on Linux, leaving their access times alone where
// allowed.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/file_reading.h"
#include "platform/file_status.h"
#include "platform/posix_descriptor.h"

namespace quillmar::platform {

namespace {

// Set once the system refused to leave an access time alone: this process does not own every
// file it reads, and asking again for each would cost a second open of each.
std::atomic<bool> g_access_time_refused{false};

}  // namespace

int open_keeping_access_time(int folder_fd, const char* name, int flags) {
  int fd;
  do {
    const bool keep_time = !g_access_time_refused.load(std::memory_order_relaxed);
    fd = ::openat(folder_fd, name, flags | (keep_time ? O_NOATIME : 0));
    if (fd < 0 && errno == EPERM && keep_time) {
      // Only the owner and root may keep the time; any other reader changes it, as usual.
      g_access_time_refused.store(true, std::memory_order_relaxed);
      fd = ::openat(folder_fd, name, flags);
    }
  } while (fd < 0 && errno == EINTR);
  return fd;
}

OpenResult open_for_reading_at(NativeHandle folder_fd_handle, const std::string& name) {
  // O_NONBLOCK keeps a FIFO put in a file's place from blocking the open; regular files, the
  // only ones read, ignore it.
  constexpr int k_flags = O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  return opened(open_keeping_access_time(descriptor(folder_fd_handle), name.c_str(), k_flags));
}

OpenResult reopen_for_reading(NativeHandle fd_handle) {
  const int fd = descriptor(fd_handle);
  // The link names the open file itself, not a path; opening it makes a new open file (a
  // duplicate would share the position and the read-ahead). O_NONBLOCK, as for the first
  // open: a lease another program holds on the file refuses the open instead of holding it up.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  constexpr int k_flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  OpenResult reopened = opened(open_keeping_access_time(AT_FDCWD, link.c_str(), k_flags));
  if (!reopened.handle.valid()) return reopened;
  // Only the very same file will do: anything else there (no /proc, something mounted in its
  // place) is refused.
  const StatusResult first = status_of_handle(fd_handle);
  const StatusResult second = status_of_handle(reopened.handle.get());
  if (!first.status || !second.status || first.status->device != second.status->device ||
      first.status->inode != second.status->inode) {
    return {FileHandle(), ESTALE};
  }
  return reopened;
}

ReadResult read_fully(NativeHandle fd_handle, unsigned char* buffer, std::size_t capacity) {
  const int fd = descriptor(fd_handle);
  std::size_t got = 0;
  while (got < capacity) {
    const ssize_t n = ::read(fd, buffer + got, capacity - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {got, errno};
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return {got, 0};
}

int rewind(NativeHandle fd_handle) {
  const int fd = descriptor(fd_handle);
  return ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno;
}

}  // namespace quillmar::platform
