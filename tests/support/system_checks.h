#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "support/state_home.h"

// What several end-to-end tests ask of the system: a file's own status, and another user.
namespace quillmar::test {

// The unprivileged user and group of Debian, for runs and helpers that must not be root.
inline constexpr uid_t k_nobody = 65534;
inline constexpr gid_t k_nogroup = 65534;

// In a child process: becomes nobody, with no supplementary groups; false when refused.
inline bool drop_to_nobody() {
  use_state_home_of_nobody();
  return ::setgroups(0, nullptr) == 0 && ::setgid(k_nogroup) == 0 && ::setuid(k_nobody) == 0;
}

// The status of the entry itself (a link is not followed); inode 0 when there is none.
inline struct stat stat_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) st.st_ino = 0;
  return st;
}

}  // namespace quillmar::test
