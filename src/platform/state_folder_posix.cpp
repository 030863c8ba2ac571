// The user's state folder on Linux.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix_descriptor.h"
#include "platform/state_folder.h"

namespace quillmar::platform {

NamedFolder program_state_folder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative value is not to be used, by the XDG rules.
  if (state != nullptr && state[0] == '/') return {std::string(state) + "/quillmar", 0};
  std::string home;
  if (const char* from_env = std::getenv("HOME"); from_env != nullptr && from_env[0] == '/') {
    home = from_env;
  } else if (const passwd* user = ::getpwuid(::geteuid());
             user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] == '/') {
    home = user->pw_dir;
  } else {
    return {{}, ENOENT};
  }
  if (home.back() != '/') home.push_back('/');
  return {home + ".local/state/quillmar", 0};
}

OpenResult open_private_folder(const std::string& path, bool create) {
  if (create) {
    // Each missing folder on the way, private as the XDG rules want the state folder.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
      const std::string part = path.substr(0, slash);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
        OpenResult failed;
        failed.error = errno;
        return failed;
      }
      if (slash == std::string::npos) break;
    }
  }
  OpenResult folder = opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.handle.valid()) return folder;
  struct stat st {};
  int error = 0;
  if (::fstat(descriptor(folder.handle.get()), &st) != 0) {
    error = errno;
  } else if (st.st_uid != ::geteuid()) {
    error = EPERM;  // another user's folder would let that user change what undo puts back
  } else if ((st.st_mode & 077) != 0 && ::fchmod(descriptor(folder.handle.get()), 0700) != 0) {
    error = errno;
  }
  if (error != 0) {
    OpenResult failed;
    failed.error = error;
    return failed;
  }
  return folder;
}

int make_private_folder_at(NativeHandle parent_fd, const std::string& name) {
  return ::mkdirat(descriptor(parent_fd), name.c_str(), 0700) == 0 ? 0 : errno;
}

int rename_folder_at(NativeHandle parent_fd, const std::string& from, const std::string& to) {
  // Where the name is taken, renameat would replace an empty folder: it is refused instead.
  const int parent = descriptor(parent_fd);
  if (::faccessat(parent, to.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(parent, from.c_str(), parent, to.c_str()) == 0 ? 0 : errno;
}

int remove_folder_at(NativeHandle parent_fd, const std::string& name) {
  return ::unlinkat(descriptor(parent_fd), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

std::string absolute_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> current(4096);
  for (;;) {
    if (::getcwd(current.data(), current.size()) != nullptr) break;
    if (errno != ERANGE) return path;
    current.resize(current.size() * 2);
  }
  std::string absolute(current.data());
  if (absolute.back() != '/') absolute.push_back('/');
  return absolute + path;
}

int flush_folder(NativeHandle folder_fd) {
  return ::fsync(descriptor(folder_fd)) == 0 ? 0 : errno;
}

}  // namespace quillmar::platform
