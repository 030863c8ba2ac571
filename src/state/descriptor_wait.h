#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "state/run_control.h"
#include "state/run_counters.h"

namespace quillmar {

// Decides how long an open that failed for want of a descriptor is retried. Descriptors come
// back as files in flight are done, so the wait goes on while other files get done; when
// nothing moves for a while (or nothing else is in flight), the caller reports the failure
// instead of waiting for ever. Once a wait has given up, the next one gives up at once unless
// the run has moved since: files that cannot get a descriptor then fail in a moment each, not
// in a second each.
class DescriptorWait {
 public:
  DescriptorWait(RunCounters& counters, const RunControl& control, std::uint64_t own_in_flight)
      : m_counters(counters),
        m_control(control),
        m_own(own_in_flight),
        m_progress(progress()),
        m_moved(std::chrono::steady_clock::now()) {
    counters.descriptors.seen.store(true);
  }

  // Pauses a moment and returns true when another try is worth it.
  [[nodiscard]] bool again() {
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

 private:
  static constexpr std::chrono::milliseconds k_still{1000};
  static constexpr std::chrono::milliseconds k_alone{100};
  static constexpr std::chrono::milliseconds k_pause{5};

  // Files done, not counting those that gave up for want of a descriptor (each counts as
  // examined too): only a file that was done can have given descriptors back.
  [[nodiscard]] std::uint64_t progress() const {
    return m_counters.files_examined.load() - m_counters.descriptors.give_ups.load();
  }

  bool give_up() {
    DescriptorShortage& shortage = m_counters.descriptors;
    shortage.give_ups.fetch_add(1);
    // As the run will stand once the caller's file is counted as examined.
    shortage.hopeless_at.store(progress() + m_own);
    return false;
  }

  RunCounters& m_counters;
  const RunControl& m_control;
  std::uint64_t m_own;
  std::uint64_t m_progress;
  std::chrono::steady_clock::time_point m_moved;
};

}  // namespace quillmar
