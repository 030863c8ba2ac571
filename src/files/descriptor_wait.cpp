// The wait of an open that failed for want of a descriptor: when to try again, when to give up.

#include "files/descriptor_wait.h"

#include <thread>

namespace quillmar {

namespace {

// How long nothing may move before a wait gives up: while other files are in flight, and
// while the caller's own file is the only one.
constexpr std::chrono::milliseconds k_still{1000};
constexpr std::chrono::milliseconds k_alone{100};
constexpr std::chrono::milliseconds k_pause{5};

}  // namespace

DescriptorWait::DescriptorWait(RunCounters& counters, const RunControl& control,
                               std::uint64_t own_in_flight)
    : m_counters(counters),
      m_control(control),
      m_own(own_in_flight),
      m_progress(progress()),
      m_moved(std::chrono::steady_clock::now()) {
  counters.descriptors.seen.store(true);
}

bool DescriptorWait::again() {
  if (m_control.stopping()) return false;
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t moved = progress();
  if (moved == m_counters.descriptors.hopeless_at.load()) return give_up();
  if (moved != m_progress) {
    m_progress = moved;
    m_moved = now;
  }
  const bool others = m_counters.files_in_flight.load() > m_own;
  if (now - m_moved > (others ? k_still : k_alone)) return give_up();
  std::this_thread::sleep_for(k_pause);
  return true;
}

std::uint64_t DescriptorWait::progress() const {
  return m_counters.files_examined.load() - m_counters.descriptors.give_ups.load();
}

bool DescriptorWait::give_up() {
  DescriptorShortage& shortage = m_counters.descriptors;
  shortage.give_ups.fetch_add(1);
  // As the run will stand once the caller's file is counted as examined.
  shortage.hopeless_at.store(progress() + m_own);
  return false;
}

}  // namespace quillmar
