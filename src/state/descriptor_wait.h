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
// instead of waiting for ever.
class DescriptorWait {
 public:
  DescriptorWait(const RunCounters& counters, const RunControl& control,
                 std::uint64_t own_in_flight)
      : m_counters(counters),
        m_control(control),
        m_own(own_in_flight),
        m_progress(counters.files_examined.load()),
        m_moved(std::chrono::steady_clock::now()) {}

  // Pauses a moment and returns true when another try is worth it.
  [[nodiscard]] bool again() {
    if (m_control.stopping()) return false;
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t progress = m_counters.files_examined.load();
    if (progress != m_progress) {
      m_progress = progress;
      m_moved = now;
    }
    const bool others = m_counters.files_in_flight.load() > m_own;
    if (now - m_moved > (others ? k_still : k_alone)) return false;
    std::this_thread::sleep_for(k_pause);
    return true;
  }

 private:
  static constexpr std::chrono::milliseconds k_still{1000};
  static constexpr std::chrono::milliseconds k_alone{100};
  static constexpr std::chrono::milliseconds k_pause{5};

  const RunCounters& m_counters;
  const RunControl& m_control;
  std::uint64_t m_own;
  std::uint64_t m_progress;
  std::chrono::steady_clock::time_point m_moved;
};

}  // namespace quillmar
