// Renaming and removing names of a folder on Linux.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/file_replacing.h"
#include "platform/posix_descriptor.h"

namespace quillmar::platform {

int remove_at(NativeHandle folder_fd_handle, const std::string& name) {
  const int folder_fd = descriptor(folder_fd_handle);
  return ::unlinkat(folder_fd, name.c_str(), 0) == 0 ? 0 : errno;
}

int rename_at(NativeHandle folder_fd_handle, const std::string& from, const std::string& to) {
  const int folder_fd = descriptor(folder_fd_handle);
  return ::renameat(folder_fd, from.c_str(), folder_fd, to.c_str()) == 0 ? 0 : errno;
}

// The file's own lock is held through the rename here.
ReplacementGuard::ReplacementGuard(const FileStatus&, bool) : m_held(true) {}

ReplacementGuard::~ReplacementGuard() = default;

}  // namespace quillmar::platform
