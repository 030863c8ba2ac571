#pragma once

// The folder where this user's programs keep their state, and private folders in it.

#include <string>

#include "platform/file_handle.h"

namespace quillmar::platform {

struct NamedFolder {
  std::string path;  // empty when none can be named
  int error = 0;
};

// The folder of this program's state for the user who runs it: $XDG_STATE_HOME/quillmar
// (when that is an absolute path), else $HOME/.local/state/quillmar; on Windows
// %LOCALAPPDATA%\quillmar. Nothing is made here.
[[nodiscard]] NamedFolder program_state_folder();
// Opens the folder `path`, making it and the folders missing on the way to it first. The folder
// is made private to this user (mode 0700; on Windows the user's own profile folder is
// private already); one that belongs to another user is refused (EPERM), and so is a link in
// place of its last name (ELOOP). With `create` false a missing folder is an error (ENOENT).
[[nodiscard]] OpenResult open_private_folder(const std::string& path, bool create);
// Makes the folder `name` in an open folder, private to this user; returns 0 or errno (EEXIST
// when the name is taken).
[[nodiscard]] int make_private_folder_at(NativeHandle parent_fd, const std::string& name);
// Renames the folder `from` of an open folder to `to`, which must not exist; returns 0 or errno.
[[nodiscard]] int rename_folder_at(NativeHandle parent_fd, const std::string& from,
                                   const std::string& to);
// Removes the empty folder `name` of an open folder; returns 0 or errno.
[[nodiscard]] int remove_folder_at(NativeHandle parent_fd, const std::string& name);
// The path as an absolute one (the current folder put before a relative path), so that it
// means the same folder to a later process started elsewhere; the path as given when the
// current folder cannot be known.
[[nodiscard]] std::string absolute_path(const std::string& path);
// Brings the entries of an open folder (names made or removed) to disk; returns 0 or errno.
// Where the file system keeps its folders in its own journal (NTFS), nothing is needed.
[[nodiscard]] int flush_folder(NativeHandle folder_fd);

}  // namespace quillmar::platform
