#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/folder_listing.h"
#include "platform/posix_descriptor.h"

namespace quillmar::platform {

namespace {

enum class EntryKind { file, folder, other };

EntryKind kind_of(int folder_fd, const char* name, unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::file;
    case DT_DIR:
      return EntryKind::folder;
    case DT_UNKNOWN:
      break;  // some file systems do not fill the type in: ask the inode
    default:
      return EntryKind::other;
  }
  struct stat st {};
  if (::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::other;
  if (S_ISREG(st.st_mode)) return EntryKind::file;
  if (S_ISDIR(st.st_mode)) return EntryKind::folder;
  return EntryKind::other;
}

}  // namespace

int read_folder(NativeHandle folder, FilePiece& piece, std::vector<std::string>* folders) {
  const int folder_fd = descriptor(folder);
  // The entries are read straight from the open descriptor, which stays with the listing for
  // opening what it holds: no second descriptor is needed, even for a moment.
  if (::lseek(folder_fd, 0, SEEK_SET) != 0) return errno;
  std::vector<char> buffer(32 * 1024);
  for (;;) {
    const ssize_t got = ::getdents64(folder_fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (entry->d_type == DT_UNKNOWN && folders == nullptr && !piece.wants(name)) {
        // A later piece of a folder on a file system that does not tell types: an entry this
        // piece would not take is not worth asking its inode about, once per piece.
        piece.count_unseen();
        continue;
      }
      switch (kind_of(folder_fd, name, entry->d_type)) {
        case EntryKind::file:
          piece.offer(name);
          break;
        case EntryKind::folder:
          if (folders != nullptr) folders->emplace_back(name);
          break;
        case EntryKind::other:
          break;  // links, FIFOs, sockets and devices are passed over
      }
    }
  }
}

OpenResult open_subfolder(NativeHandle parent_fd_handle, const std::string& name) {
  // The name is a single entry read from the parent, so no other component can be a link.
  // Listing a folder changes its access time as reading a file does; it is kept alike.
  return opened(open_keeping_access_time(descriptor(parent_fd_handle), name.c_str(),
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

FolderListing list_subfolder(NativeHandle parent, const std::string& name, std::size_t piece) {
  return list_opened(open_subfolder(parent, name), piece);
}

OpenResult open_start_folder(const std::string& path) {
  return opened(
      open_keeping_access_time(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FolderListing list_start_folder(const std::string& path, std::size_t piece) {
  return list_opened(open_start_folder(path), piece);
}

}  // namespace quillmar::platform
