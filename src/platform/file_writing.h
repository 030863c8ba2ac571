#pragma once

// Creating a new file and writing it, holes included.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_handle.h"

namespace quillmar::platform {

// Creates a new file exclusively (never opens an existing one), mode 0600 (on Windows an ACL
// that lets only this user in).
[[nodiscard]] OpenResult create_exclusive_at(NativeHandle folder_fd, const std::string& name);
// Writes every byte, retrying short writes and interruptions; returns 0 or errno.
[[nodiscard]] int write_all(NativeHandle fd, const void* data, std::size_t size);
// True when the file has a hole (a range that uses no disk) before `size`. Windows keeps no
// holes in a rewrite: always false there.
[[nodiscard]] bool has_holes(NativeHandle fd, std::uint64_t size);
// Moves the descriptor's position `bytes` forward without writing, which leaves a hole.
[[nodiscard]] int skip_ahead(NativeHandle fd, std::uint64_t bytes);
// Sets the file's size; returns 0 or errno.
[[nodiscard]] int set_size(NativeHandle fd, std::uint64_t size);

}  // namespace quillmar::platform
