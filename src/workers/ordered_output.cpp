#include "workers/ordered_output.h"

#include "platform/console.h"

namespace quillmar {

namespace {

constexpr std::size_t k_gather_bytes = 64 * 1024;

}  // namespace

OrderedOutput::OrderedOutput(std::size_t window, bool gather) : m_slots(window), m_gather(gather) {
  if (m_gather) m_gathered.reserve(k_gather_bytes + 4096);
}

bool OrderedOutput::wait_for_room(std::uint64_t sequence, const RunControl& control) {
  const std::uint64_t window = m_slots.size();
  const std::uint64_t slack = window / 4;
  // Room for `sequence` means m_next > sequence - window; ask for some slack beyond that.
  const std::uint64_t target = sequence + 1 + slack > window ? sequence + 1 + slack - window : 0;
  std::unique_lock guard(m_lock);
  m_wanted = target;
  m_waiter_control = &control;
  m_progress.wait(guard, [&] {
    return m_next.load(std::memory_order_relaxed) >= target || control.stopping();
  });
  m_wanted = 0;
  m_waiter_control = nullptr;
  return !control.stopping();
}

void OrderedOutput::deliver(std::uint64_t sequence, std::string text, RunControl& control) {
  std::string local;
  const std::lock_guard guard(m_lock);
  std::string& due = m_gather ? m_gathered : local;
  if (m_abandoned) {
    local = std::move(text);
    write_locked(local, control);
    return;
  }
  m_slots[sequence % m_slots.size()] = std::move(text);
  std::uint64_t next = m_next.load(std::memory_order_relaxed);
  for (;;) {
    auto& slot = m_slots[next % m_slots.size()];
    if (!slot) break;
    due += *slot;
    slot.reset();
    ++next;
  }
  m_next.store(next, std::memory_order_release);
  // Printed under the lock, so that the texts leave in sequence order.
  // A stopped run still prints the lines of the files it has done (a rewritten file is always
  // listed); only an output that failed gets nothing more.
  if (!m_gather || due.size() >= k_gather_bytes) write_locked(due, control);
  // Notified under the lock: the waiting owner may destroy this object once it sees progress.
  const bool stopping = m_waiter_control != nullptr && m_waiter_control->stopping();
  if (m_wanted != 0 && (next >= m_wanted || stopping)) m_progress.notify_all();
}

void OrderedOutput::flush(RunControl& control) {
  const std::lock_guard guard(m_lock);
  write_locked(m_gathered, control);
}

void OrderedOutput::abandon(RunControl& control) {
  const std::lock_guard guard(m_lock);
  const std::uint64_t next = m_next.load(std::memory_order_relaxed);
  for (std::uint64_t i = 0; i < m_slots.size(); ++i) {
    auto& slot = m_slots[(next + i) % m_slots.size()];
    if (!slot) continue;
    m_gathered += *slot;
    slot.reset();
  }
  write_locked(m_gathered, control);
  m_abandoned = true;
}

void OrderedOutput::write_locked(std::string& due, RunControl& control) {
  if (!due.empty() && !control.output_lost.load() && !control.output_failed.load()) {
    control.note_output_error(platform::write_output(due));
  }
  due.clear();
}

}  // namespace quillmar
