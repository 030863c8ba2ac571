#pragma once

// Keeping an old file aside for undo, and putting it back: a further name for an open file, a
// copy that shares blocks where it can, and a move from one folder to another.

#include <string>

#include "platform/file_handle.h"

namespace quillmar::platform {

// Gives the very file that `fd` reads the further name `name` in the folder `folder_fd`, without
// copying it, whatever its own name stands for now. Never replaces an existing name (EEXIST).
// Returns 0 or errno: EXDEV where the folder is on another file system, EPERM where the system
// lets this process link only its own files.
[[nodiscard]] int link_open_file_at(NativeHandle fd, NativeHandle folder_fd,
                                    const std::string& name);
// Makes the empty file `to` hold the whole content of `from`: a clone that shares the blocks
// where the file system can make one, else a copy that keeps the holes of a sparse file (where
// the system keeps holes). Returns 0 or errno.
[[nodiscard]] int clone_or_copy(NativeHandle from, NativeHandle to);
// Moves the entry `from` of the folder `from_folder` to the name `to` of `to_folder`, replacing
// what `to` names in one step. Both folders must be on one file system (else EXDEV). Returns 0
// or errno.
[[nodiscard]] int move_between_folders(NativeHandle from_folder, const std::string& from,
                                       NativeHandle to_folder, const std::string& to);

// Opens an existing file of the folder (never through a link) to add to its end.
[[nodiscard]] OpenResult open_for_appending_at(NativeHandle folder_fd, const std::string& name);

}  // namespace quillmar::platform
