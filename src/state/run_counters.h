#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>

namespace quillmar {

// What the threads of a run share once descriptors run short. From then on files are done one
// at a time, each to its end (its rewrite in place), and the walk opens a folder only while no
// file is in flight: threads that each hold part of what a file needs and wait for the rest
// would wait on each other, where one file at a time gets through whenever the process can
// hold one file at all.
struct DescriptorShortage {
  std::atomic<bool> seen{false};
  std::mutex one_file_at_a_time;
  // Waits for a descriptor that ended without one, and the progress of the run (see
  // DescriptorWait) when the last of them did: a wait that starts while the run has not moved
  // since then ends at once, since nothing has given a descriptor back.
  std::atomic<std::uint64_t> give_ups{0};
  std::atomic<std::uint64_t> hopeless_at{std::numeric_limits<std::uint64_t>::max()};
};

// The run's shared tallies, updated by every worker without a lock (but for the one file at a
// time of a descriptor shortage).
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
  DescriptorShortage descriptors;
};

}  // namespace quillmar
