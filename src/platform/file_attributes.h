#pragma once

#include <cstdint>
#include <string>

#include "platform/file_handle.h"

namespace quillmar::platform {

// What a copy of extended attributes (ACLs among them) ended with: errno 0, or the errno and
// the name of the attribute that could not be given or taken away.
struct AttributeCopy {
  int error = 0;
  std::string name;
};

// Makes the extended attributes of `to_fd` equal those of `from_fd` that the process can see:
// each is given with its value, and those `to_fd` has of its own (an access ACL taken from
// the folder's default ACL, say) are taken away. Attributes hidden from the process (trusted.*
// without privilege) are neither seen nor copied.
[[nodiscard]] AttributeCopy copy_attributes(NativeHandle from_fd, NativeHandle to_fd);

// A file's inode flags (chattr): those the owner can give a file, and whether it is immutable
// or append-only, which no rewrite may go around. A file system without inode flags reports
// none. Flags the file system keeps for its own records (extents, inline data) are left out.
struct InodeFlags {
  std::uint32_t attributes = 0;
  bool locked = false;
  int error = 0;
};

[[nodiscard]] InodeFlags inode_flags(NativeHandle fd);
// Gives the file exactly the attributes of `wanted`, taking away those it got from its folder;
// returns 0 or errno (EOPNOTSUPP when the file system cannot hold them all).
[[nodiscard]] int give_inode_flags(NativeHandle fd, const InodeFlags& wanted);

// Gives the file an owner and a group; returns 0 or errno (EPERM where the process may not).
[[nodiscard]] int give_owner(NativeHandle fd, std::uint32_t owner, std::uint32_t group);
// Gives the file the permission bits (set-user-ID, set-group-ID and sticky included); returns
// 0 or errno. The system may drop set-group-ID in silence: read the status back to be sure.
[[nodiscard]] int give_mode(NativeHandle fd, std::uint32_t mode);

}  // namespace quillmar::platform
