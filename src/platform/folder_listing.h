#pragma once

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
  int error = 0;  // why the folder could not be opened or read to its end
};

[[nodiscard]] FolderListing list_folder(const std::string& path);
// The same for the folder a run starts from: a symbolic link given as its path is followed,
// since the user named it (a "/" at its end would follow it anyway).
[[nodiscard]] FolderListing list_start_folder(const std::string& path);

}  // namespace quillmar::platform
