#pragma once

// How long an open that failed for want of a descriptor is tried again.

#include <chrono>
#include <cstdint>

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
  DescriptorWait(RunCounters& counters, const RunControl& control, std::uint64_t own_in_flight);

  // Pauses a moment and returns true when another try is worth it.
  [[nodiscard]] bool again();

 private:
  // Files done, not counting those that gave up for want of a descriptor (each counts as
  // examined too): only a file that was done can have given descriptors back.
  [[nodiscard]] std::uint64_t progress() const;
  bool give_up();

  RunCounters& m_counters;
  const RunControl& m_control;
  std::uint64_t m_own;
  std::uint64_t m_progress;
  std::chrono::steady_clock::time_point m_moved;
};

}  // namespace quillmar
