#pragma once

#include <cstdint>
#include <string>

#include "platform/file_handle.h"

namespace quillmar::platform {

// Creates a file without a name in the folder (mode 0600), open for writing: nobody can list or
// open it, and the system removes it when the last descriptor closes, also when the process is
// killed. `error` is unnamed_unsupported() where the file system cannot make such files.
[[nodiscard]] OpenResult create_unnamed_at(NativeHandle folder_fd);
// True for the errors by which a file system says it has no files without a name.
[[nodiscard]] bool unnamed_unsupported(int error);
// Gives a file made by create_unnamed_at a name in the folder; never replaces an existing name
// (EEXIST). Returns 0 or errno.
[[nodiscard]] int name_unnamed_at(NativeHandle fd, NativeHandle folder_fd, const std::string& name);
// This process's id, to make names that no other process makes.
[[nodiscard]] std::uint64_t process_id();

}  // namespace quillmar::platform
