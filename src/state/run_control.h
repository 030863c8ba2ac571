#pragma once

#include <atomic>
#include <cerrno>

namespace quillmar {

class OldFileKeeping;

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

  // Records a failed write to standard output (errno `error`, 0 for none) and stops the run:
  // a closed pipe is told apart from every other failure, which is reported as an error.
  void note_output_error(int error) {
    if (error == 0) return;
    if (error == EPIPE) {
      output_lost.store(true);
    } else if (!output_failed.exchange(true)) {
      output_error.store(error);
    }
    stop_requested.store(true);
  }
  // Where a replace run keeps the old files it replaces, for undo; null for none. Set by the
  // main thread before the run starts.
  OldFileKeeping* undo_journal = nullptr;

  // The errno of the first failed write to standard output other than a closed pipe.
  std::atomic<int> output_error{0};
};

}  // namespace quillmar
