#pragma once

// Hints to the system about how a file will be read, and what it reads ahead on its own.

#include <cstdint>

#include "platform/file_handle.h"

namespace quillmar::platform {

// Hints that a file is read once from start to end.
void advise_sequential(NativeHandle fd);
// Hints that `length` bytes from `offset` will be read soon: the system starts reading them in
// the background, without waiting for them. Pages already in memory cost a look-up each.
void advise_will_need(NativeHandle fd, std::uint64_t offset, std::uint64_t length);
// How many bytes the system reads ahead of a sequential reader of this file on its own (before
// `advise_sequential`); 0 when that cannot be told.
[[nodiscard]] std::uint64_t system_read_ahead_bytes(NativeHandle fd);

}  // namespace quillmar::platform
