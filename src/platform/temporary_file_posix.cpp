#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix_descriptor.h"
#include "platform/temporary_file.h"

namespace quillmar::platform {

OpenResult create_unnamed_at(NativeHandle folder_fd_handle) {
  const int folder_fd = descriptor(folder_fd_handle);
  int fd;
  do {
    fd = ::openat(folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return opened(fd);
}

bool unnamed_unsupported(int error) {
  // EISDIR: a kernel without O_TMPFILE reads the flag as O_DIRECTORY; EOPNOTSUPP: a file
  // system without it; EINVAL: a file system that rejects the flag combination.
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

int name_unnamed_at(NativeHandle fd_handle, NativeHandle folder_fd_handle,
                    const std::string& name) {
  const int fd = descriptor(fd_handle);
  const int folder_fd = descriptor(folder_fd_handle);
  // Naming a descriptor directly needs a privilege (without it the call says ENOENT); the
  // descriptor's link in /proc names the file for any user. The direct way goes first: it is
  // the shorter call, and a run killed in the instant between this name and the rename that
  // follows leaves the name behind.
  if (::linkat(fd, "", folder_fd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  const int direct_error = errno;
  if (direct_error != ENOENT) return direct_error;
  const std::string by_proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, by_proc.c_str(), folder_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  return errno;
}

std::uint64_t process_id() {
  return static_cast<std::uint64_t>(::getpid());
}

}  // namespace quillmar::platform
