#include "platform/process_events.h"

// The waits that are the same on every system, built on each system's wait_for.

namespace quillmar::platform {

int ProcessEvents::read_key() {
  int key = -1;
  const WaitOutcome outcome = wait_for(true, false, -1, &key);
  return outcome == WaitOutcome::key ? key : -1;
}

WaitOutcome ProcessEvents::wait(bool watch_keys, int timeout_ms) {
  int key = -1;
  return wait_for(watch_keys && m_terminal, true, timeout_ms, &key);
}

}  // namespace quillmar::platform
