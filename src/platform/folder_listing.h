#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"

namespace quillmar::platform {

// An open folder, shared by everything that still opens files relative to it.
using SharedFolder = std::shared_ptr<const FileHandle>;

// The entries of one folder that the program looks at, each list in byte order of the names.
// Only regular files and real folders are listed: symbolic links, FIFOs, sockets and devices
// are left out, so nothing outside the tree is reached and nothing can block an open.
struct FolderListing {
  SharedFolder folder;  // empty when the folder could not be opened
  std::vector<std::string> files;
  std::vector<std::string> folders;
  std::uint64_t device = 0;  // the folder's identity, when it could be opened
  std::uint64_t inode = 0;
  int error = 0;  // why the folder could not be opened or read to its end
};

// Opens the folder `name` of an open folder: one name, never through a symbolic link, never
// anything but a folder. A folder swapped for a link since it was listed fails with ENOTDIR.
[[nodiscard]] OpenResult open_subfolder(NativeHandle parent_fd, const std::string& name);
// Lists the entries of the folder `name` of an open folder, opened as open_subfolder does.
[[nodiscard]] FolderListing list_subfolder(NativeHandle parent_fd, const std::string& name);
// The same for the folder a run starts from: a symbolic link given as its path is followed,
// since the user named it (a "/" at its end would follow it anyway).
[[nodiscard]] FolderListing list_start_folder(const std::string& path);

// True for the errors that say the process ran out of descriptors, which come back as work
// completes: worth waiting out rather than passing the file or folder over.
[[nodiscard]] bool is_descriptor_shortage(int error);
// True for the errors that say an entry vanished or was swapped for something that is not
// searched (a link, a FIFO) since it was listed: such entries are passed over in silence.
[[nodiscard]] bool is_vanished_entry(int error);

}  // namespace quillmar::platform
