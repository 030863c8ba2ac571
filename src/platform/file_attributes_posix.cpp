#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_attributes.h"
#include "platform/posix_descriptor.h"

namespace quillmar::platform {

namespace {

// The names of the file's extended attributes, or an errno. A file system without extended
// attributes gives an empty list.
struct NameList {
  std::vector<std::string> names;
  int error = 0;
};

NameList list_names(int fd) {
  NameList list;
  std::vector<char> buffer;
  for (;;) {
    const ssize_t needed = ::flistxattr(fd, nullptr, 0);
    if (needed < 0) {
      if (errno != ENOTSUP) list.error = errno;
      return list;
    }
    if (needed == 0) return list;
    buffer.resize(static_cast<std::size_t>(needed));
    const ssize_t got = ::flistxattr(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == ERANGE) continue;  // an attribute came between the two calls
    if (got < 0) {
      list.error = errno;
      return list;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      std::string name(buffer.data() + at);
      at += name.size() + 1;
      if (!name.empty()) list.names.push_back(std::move(name));
    }
    return list;
  }
}

struct Value {
  std::vector<char> bytes;
  int error = 0;
};

Value value_of(int fd, const std::string& name) {
  Value value;
  for (;;) {
    const ssize_t needed = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (needed < 0) {
      value.error = errno;
      return value;
    }
    value.bytes.resize(static_cast<std::size_t>(needed));
    const ssize_t got = ::fgetxattr(fd, name.c_str(), value.bytes.data(), value.bytes.size());
    if (got < 0 && errno == ERANGE) continue;  // the value grew between the two calls
    if (got < 0) {
      value.error = errno;
      return value;
    }
    value.bytes.resize(static_cast<std::size_t>(got));
    return value;
  }
}

// Flags that tell how the file system stores the file, not what its owner asked for: a new
// file gets its own, and they can be neither copied nor taken away.
constexpr std::uint32_t k_storage_flags =
    FS_DIRTY_FL | FS_COMPRBLK_FL | FS_ENCRYPT_FL | FS_INDEX_FL | FS_HUGE_FILE_FL | FS_EXTENT_FL |
    FS_EA_INODE_FL | FS_EOFBLOCKS_FL | FS_INLINE_DATA_FL | FS_CASEFOLD_FL | FS_RESERVED_FL;

bool flags_unsupported(int error) {
  return error == ENOTTY || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS;
}

struct RawFlags {
  std::uint32_t flags = 0;
  bool supported = true;
  int error = 0;
};

RawFlags raw_flags(int fd) {
  RawFlags raw;
  int flags = 0;  // the kernel reads and writes an int, whatever the ioctl number says
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    if (flags_unsupported(errno)) {
      raw.supported = false;
    } else {
      raw.error = errno;
    }
    return raw;
  }
  raw.flags = static_cast<std::uint32_t>(flags);
  return raw;
}

}  // namespace

AttributeCopy copy_attributes(NativeHandle from_fd_handle, NativeHandle to_fd_handle) {
  const int from_fd = descriptor(from_fd_handle);
  const int to_fd = descriptor(to_fd_handle);
  const NameList wanted = list_names(from_fd);
  if (wanted.error != 0) return {wanted.error, {}};
  for (const std::string& name : wanted.names) {
    const Value value = value_of(from_fd, name);
    if (value.error == ENODATA) continue;  // taken away since the listing
    if (value.error != 0) return {value.error, name};
    // A value the new file has already (a security label given at creation) is not set again:
    // setting it may need a privilege that keeping it does not.
    const Value present = value_of(to_fd, name);
    if (present.error == 0 && present.bytes == value.bytes) continue;
    if (::fsetxattr(to_fd, name.c_str(), value.bytes.data(), value.bytes.size(), 0) != 0) {
      return {errno, name};
    }
  }
  const NameList own = list_names(to_fd);
  if (own.error != 0) return {own.error, {}};
  for (const std::string& name : own.names) {
    if (std::find(wanted.names.begin(), wanted.names.end(), name) != wanted.names.end()) continue;
    if (::fremovexattr(to_fd, name.c_str()) != 0 && errno != ENODATA) return {errno, name};
  }
  return {};
}

InodeFlags inode_flags(NativeHandle fd_handle) {
  const int fd = descriptor(fd_handle);
  InodeFlags result;
  const RawFlags raw = raw_flags(fd);
  result.error = raw.error;
  result.attributes = raw.flags & ~k_storage_flags;
  result.locked = (raw.flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
  return result;
}

int give_inode_flags(NativeHandle fd_handle, const InodeFlags& wanted) {
  const int fd = descriptor(fd_handle);
  const RawFlags now = raw_flags(fd);
  if (now.error != 0) return now.error;
  if (!now.supported) return wanted.attributes == 0 ? 0 : EOPNOTSUPP;
  if ((now.flags & ~k_storage_flags) == wanted.attributes) return 0;
  int flags = static_cast<int>((now.flags & k_storage_flags) | wanted.attributes);
  if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
    return flags_unsupported(errno) ? EOPNOTSUPP : errno;
  }
  // A file system may accept the call and keep only the flags it knows.
  const RawFlags after = raw_flags(fd);
  if (after.error != 0) return after.error;
  return (after.flags & ~k_storage_flags) == wanted.attributes ? 0 : EOPNOTSUPP;
}

int give_owner(NativeHandle fd_handle, std::uint32_t owner, std::uint32_t group) {
  const int fd = descriptor(fd_handle);
  return ::fchown(fd, owner, group) == 0 ? 0 : errno;
}

int give_mode(NativeHandle fd_handle, std::uint32_t mode) {
  const int fd = descriptor(fd_handle);
  return ::fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

}  // namespace quillmar::platform
