#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "state/run_control.h"

namespace quillmar {

// Prints the result lines of the run's files in the order the walk listed them, although
// several threads process them at once. Each file gets a sequence number; its text (possibly
// empty) is printed once every earlier file's text has been. At most `window` files are
// outstanding, which bounds the memory the lines can take. With `gather`, due texts are
// collected and written in pieces of about 64 KiB rather than one write per file (for an
// output that no one watches line by line); flush() writes what is left.
class OrderedOutput {
 public:
  explicit OrderedOutput(std::size_t window, bool gather = false);

  // True when `sequence` fits in the window now; a cheap look without the lock.
  [[nodiscard]] bool has_room(std::uint64_t sequence) const {
    return sequence < m_next.load(std::memory_order_acquire) + m_slots.size();
  }
  // Blocks until `sequence` and a good number of files after it fit in the window (so that a
  // full window does not wake the caller for every single file), or the run is stopping
  // (then false).
  [[nodiscard]] bool wait_for_room(std::uint64_t sequence, const RunControl& control);
  // Hands in the text of file `sequence` and prints every text that is now due, whole lines
  // in one write each time, also in a stopped run; an output that failed gets nothing more.
  void deliver(std::uint64_t sequence, std::string text, RunControl& control);
  // Writes the texts gathered so far; call once every file has been handed in.
  void flush(RunControl& control);
  // For a run that ends without waiting for files still in progress: writes every text handed
  // in so far, in sequence order, past the files that never came; a text handed in from then
  // on is written at once.
  void abandon(RunControl& control);

 private:
  void write_locked(std::string& due, RunControl& control);

  std::mutex m_lock;
  std::condition_variable m_progress;
  std::vector<std::optional<std::string>> m_slots;
  bool m_gather;
  std::string m_gathered;  // due texts not yet written (only with `gather`)
  bool m_abandoned = false;
  std::atomic<std::uint64_t> m_next{0};  // the next sequence number to print
  std::uint64_t m_wanted = 0;            // a waiter wants m_next to reach this; 0: no waiter
  const RunControl* m_waiter_control = nullptr;
};

}  // namespace quillmar
