#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "state/run_control.h"

namespace quillmar {

// Prints the result lines of one mask's files in the order the files were listed, although
// several threads process them at once. Each file gets a sequence number; its text (possibly
// empty) is printed once every earlier file's text has been. At most `window` files are
// outstanding, which bounds the memory the lines can take.
class OrderedOutput {
 public:
  explicit OrderedOutput(std::size_t window);

  // Blocks until `sequence` fits in the window, or the run is stopping (then false).
  [[nodiscard]] bool wait_for_room(std::uint64_t sequence, const RunControl& control);
  // Hands in the text of file `sequence` and prints every text that is now due, whole lines
  // in one write each time.
  void deliver(std::uint64_t sequence, std::string text, RunControl& control);
  // Wakes a thread waiting for room, so that it can see the run stopping.
  void wake();

 private:
  std::mutex m_lock;
  std::condition_variable m_room;
  std::vector<std::optional<std::string>> m_slots;
  std::uint64_t m_next = 0;  // the next sequence number to print
};

}  // namespace quillmar
