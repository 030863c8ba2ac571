#pragma once

// How the rewrite batches of all file workers bring their temporaries to disk: one sync of a
// file system covers every batch that was ready when it began, and a batch is committed once
// it has waited a while in syncs of the time the last one took.

#include <chrono>
#include <cstdint>

#include "platform/file_handle.h"

namespace quillmar {

// Taken by a batch once its temporaries are written: a sync that begins after it covers them.
[[nodiscard]] std::uint64_t take_sync_ticket();

// Brings the file system of `folder_fd` (device `device`) to disk unless a sync begun after
// `ticket` was taken did so already; 0 or errno (ENOTSUP where the process cannot flush the file
// system as a whole).
[[nodiscard]] int sync_covering(std::uint64_t device, platform::NativeHandle folder_fd,
                                std::uint64_t ticket);

// True when a batch whose first temporary was written at `first` has waited long enough.
[[nodiscard]] bool batch_waited_long_enough(std::chrono::steady_clock::time_point first,
                                            std::chrono::steady_clock::time_point now);

}  // namespace quillmar
