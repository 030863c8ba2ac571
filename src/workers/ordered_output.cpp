#include "workers/ordered_output.h"

#include "platform/console.h"

namespace quillmar {

OrderedOutput::OrderedOutput(std::size_t window) : m_slots(window) {}

bool OrderedOutput::wait_for_room(std::uint64_t sequence, const RunControl& control) {
  std::unique_lock guard(m_lock);
  m_room.wait(guard, [&] { return sequence < m_next + m_slots.size() || control.stopping(); });
  return !control.stopping();
}

void OrderedOutput::deliver(std::uint64_t sequence, std::string text, RunControl& control) {
  std::string due;
  {
    std::unique_lock guard(m_lock);
    m_slots[sequence % m_slots.size()] = std::move(text);
    for (;;) {
      auto& slot = m_slots[m_next % m_slots.size()];
      if (!slot) break;
      due += *slot;
      slot.reset();
      ++m_next;
    }
    // Printed under the lock, so that texts of this mask leave in sequence order.
    // A stopped run prints nothing further.
    if (!due.empty() && !control.stopping() && !platform::write_output(due)) {
      control.output_lost.store(true);
      control.stop_requested.store(true);
    }
    // Notified under the lock: the waiting owner may destroy this object once it sees room.
    m_room.notify_all();
  }
}

void OrderedOutput::wake() {
  const std::lock_guard guard(m_lock);
  m_room.notify_all();
}

}  // namespace quillmar
