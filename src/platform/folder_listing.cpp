#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quillmar::platform {

namespace {

enum class EntryKind { file, folder, other };

EntryKind kind_of(int folder_fd, const dirent& entry) {
  switch (entry.d_type) {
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
  if (::fstatat(folder_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::other;
  if (S_ISREG(st.st_mode)) return EntryKind::file;
  if (S_ISDIR(st.st_mode)) return EntryKind::folder;
  return EntryKind::other;
}

}  // namespace

namespace {

FolderListing list_opened(OpenResult opened) {
  FolderListing listing;
  if (!opened.handle.valid()) {
    listing.error = opened.error;
    return listing;  // a folder that cannot be opened lists nothing
  }
  // fdopendir takes the descriptor over; a duplicate stays with the listing for openat.
  const int list_fd = ::fcntl(opened.handle.get(), F_DUPFD_CLOEXEC, 0);
  if (list_fd < 0) {
    listing.error = errno;
    return listing;
  }
  DIR* dir = ::fdopendir(list_fd);
  if (dir == nullptr) {
    listing.error = errno;
    ::close(list_fd);
    return listing;
  }
  const int folder_fd = opened.handle.get();
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      listing.error = errno;  // 0 at the regular end of the listing
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    switch (kind_of(folder_fd, *entry)) {
      case EntryKind::file:
        listing.files.emplace_back(name);
        break;
      case EntryKind::folder:
        listing.folders.emplace_back(name);
        break;
      case EntryKind::other:
        break;  // links, FIFOs, sockets and devices are passed over
    }
  }
  ::closedir(dir);
  // std::string compares as unsigned bytes, which is the order every run prints in.
  std::sort(listing.files.begin(), listing.files.end());
  std::sort(listing.folders.begin(), listing.folders.end());
  listing.folder = std::make_shared<const FileHandle>(opened.handle.release());
  return listing;
}

}  // namespace

FolderListing list_folder(const std::string& path) {
  return list_opened(open_folder(path));
}

FolderListing list_start_folder(const std::string& path) {
  OpenResult opened;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    opened.error = errno;
  } else {
    opened.handle = FileHandle(fd);
  }
  return list_opened(std::move(opened));
}

}  // namespace quillmar::platform
