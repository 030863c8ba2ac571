#include "platform/temporary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quillmar::platform {

OpenResult create_unnamed_at(int folder_fd) {
  OpenResult result;
  int fd;
  do {
    fd = ::openat(folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    result.error = errno;
  } else {
    result.handle = FileHandle(fd);
  }
  return result;
}

bool unnamed_unsupported(int error) {
  // EISDIR: a kernel without O_TMPFILE reads the flag as O_DIRECTORY; EOPNOTSUPP: a file
  // system without it; EINVAL: a file system that rejects the flag combination.
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

int name_unnamed_at(int fd, int folder_fd, const std::string& name) {
  // The descriptor's link in /proc names the file for any user; naming a descriptor directly
  // (AT_EMPTY_PATH) needs a privilege, so it is only the way where /proc is not mounted.
  const std::string by_proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, by_proc.c_str(), folder_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  const int proc_error = errno;
  if (proc_error != ENOENT) return proc_error;
  if (::linkat(fd, "", folder_fd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno == ENOENT ? proc_error : errno;
}

std::uint64_t process_id() {
  return static_cast<std::uint64_t>(::getpid());
}

}  // namespace quillmar::platform
