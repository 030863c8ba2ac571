// A file's status on Linux, from fstat and fstatat.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/file_status.h"
#include "platform/posix_descriptor.h"

namespace quillmar::platform {

namespace {

// Copies a stat result into the fields every system fills, so same_content_as can compare statuses
// from fstat and fstatat alike.
FileStatus from_stat(const struct stat& st) {
  FileStatus s;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  s.mtime_nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  s.ctime_sec = static_cast<std::int64_t>(st.st_ctim.tv_sec);
  s.ctime_nsec = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
  // 07777 keeps the permission bits with setuid, setgid and sticky, and drops the file type, which
  // `regular` carries instead.
  s.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  s.owner = static_cast<std::uint32_t>(st.st_uid);
  s.group = static_cast<std::uint32_t>(st.st_gid);
  s.regular = S_ISREG(st.st_mode);
  return s;
}

}  // namespace

StatusResult status_of_handle(NativeHandle fd_handle) {
  const int fd = descriptor(fd_handle);
  struct stat st {};
  // On failure the status stays empty and errno says why.
  if (::fstat(fd, &st) != 0) return {std::nullopt, errno};
  return {from_stat(st), 0};
}

StatusResult status_at(NativeHandle folder_fd_handle, const std::string& name) {
  const int folder_fd = descriptor(folder_fd_handle);
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW describes a link itself, so a link comes back with `regular` false.
  if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return {std::nullopt, errno};
  return {from_stat(st), 0};
}

}  // namespace quillmar::platform
