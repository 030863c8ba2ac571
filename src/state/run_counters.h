#pragma once

#include <atomic>
#include <cstdint>

namespace quillmar {

// The run's shared tallies, updated by every worker without a lock.
struct RunCounters {
  std::atomic<std::uint64_t> files_found{0};
  std::atomic<std::uint64_t> total_coincidences{0};
  // Progress of the walk, for the status line of a long run on a terminal.
  std::atomic<std::uint64_t> folders_examined{0};
  std::atomic<std::uint64_t> files_examined{0};
  // Files handed to the file workers and not yet done; each may hold descriptors that come
  // back when it is done.
  std::atomic<std::uint64_t> files_in_flight{0};
  // Workers still busy; the one that takes it to 0 prints the run summary.
  std::atomic<std::int64_t> active_workers{0};
};

}  // namespace quillmar
