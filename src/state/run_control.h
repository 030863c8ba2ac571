#pragma once

#include <atomic>

namespace quillmar {

// How a run is told to stop early, and whether any confirmed work failed.
struct RunControl {
  // Set by the main thread on a key press or a stop signal; workers stop between files.
  std::atomic<bool> stop_requested{false};
  // Set when a file could not be rewritten; the process then exits with status 1.
  std::atomic<bool> work_failed{false};
  // Set when standard output is gone (a closed pipe); the run stops.
  std::atomic<bool> output_lost{false};

  [[nodiscard]] bool stopping() const { return stop_requested.load(std::memory_order_relaxed); }
};

}  // namespace quillmar
