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
  // Set when standard output could not be written for another reason (a full disk); the run
  // stops and the process exits with status 2.
  std::atomic<bool> output_failed{false};
  // Set when something of the tree could not be read (the start folder, a folder or a file met
  // in the walk); the run goes on and the process exits with status 2.
  std::atomic<bool> read_failed{false};

  [[nodiscard]] bool stopping() const { return stop_requested.load(std::memory_order_relaxed); }
};

}  // namespace quillmar
