#include "platform/process_events.h"

// The waits that are the same on every system, built on each system's wait_for.

namespace quillmar::platform {

namespace {

int lower_case(int key) {
  return key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key;
}

}  // namespace

void AnswerTail::start(int key, Clock::time_point when) {
  m_open = lower_case(key) == 'y';
  m_letters = "es";
  m_line_end = 0;
  m_last = when;
}

bool AnswerTail::absorbs(int key, Clock::time_point when) {
  if (!m_open) return false;
  if (when - m_last > k_grace) {
    m_open = false;
    return false;
  }
  m_last = when;
  if (m_line_end == 0 && !m_letters.empty() && lower_case(key) == m_letters.front()) {
    m_letters.remove_prefix(1);
    return true;
  }
  if ((key == '\r' || key == '\n') && m_line_end == 0) {
    m_line_end = key;
    return true;
  }
  // A terminal that sends Enter as CR LF sends both bytes together.
  m_open = false;
  return m_line_end == '\r' && key == '\n';
}

int ProcessEvents::read_key() {
  int key = -1;
  const WaitOutcome outcome = next_event(true, false, -1, &key);
  return outcome == WaitOutcome::key ? key : -1;
}

WaitOutcome ProcessEvents::wait(bool watch_keys, int timeout_ms) {
  int key = -1;
  return next_event(watch_keys && m_terminal, true, timeout_ms, &key);
}

void ProcessEvents::begin_answer_tail(int key) {
  // Through a pipe one byte answers, and nothing after it is read as a key.
  if (m_terminal) m_answer_tail.start(key, AnswerTail::Clock::now());
}

WaitOutcome ProcessEvents::next_event(bool watch_keys, bool watch_run, int timeout_ms, int* key) {
  for (;;) {
    const WaitOutcome outcome = wait_for(watch_keys, watch_run, timeout_ms, key);
    // A dropped key starts the wait again, the whole timeout with it: the timeout only paces
    // the status line.
    if (outcome != WaitOutcome::key || !m_answer_tail.absorbs(*key, AnswerTail::Clock::now())) {
      return outcome;
    }
  }
}

}  // namespace quillmar::platform
