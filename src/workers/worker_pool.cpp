/*
 * Starts a run's worker threads on demand, never more than the most given to set_size. Both add
 * and add_up_to count under the start lock, so callers on different threads never start the same
 * worker twice. Each worker is counted into active before its thread starts; a refused or throwing
 * start is counted out through leave, and all_added turns true so no later start is tried.
 */
#include "workers/worker_pool.h"

#include <algorithm>
#include <utility>

namespace quillmar {

void WorkerPool::set_size(std::size_t most, std::size_t at_start) {
  m_most = most;
  // at_start is clipped to most: set_size(4, 8) keeps 4 and marks every worker added at once.
  m_at_start = std::min(at_start, most);
  m_all_added.store(m_at_start >= most);
}

int WorkerPool::add(std::size_t count) {
  const std::lock_guard guard(m_start_lock);
  // Only the room left is tried: most 8, started 6, count 5 tries 2.
  const std::size_t adding = std::min(count, m_most - m_started);
  int error = 0;
  for (std::size_t i = 0; i < adding; ++i) {
    if (!start_worker(error)) {
      m_all_added.store(true);  // the system will start no more
      break;
    }
    ++m_started;
  }
  if (m_started >= m_most) m_all_added.store(true);
  return error;
}

void WorkerPool::add_up_to(std::size_t total) {
  if (all_added()) return;
  const std::lock_guard guard(m_start_lock);
  // Counted under the lock, so that two threads asking at once start them once.
  const std::size_t want = std::min(total, m_most);
  int error = 0;
  while (m_started < want) {
    if (!start_worker(error)) {
      m_all_added.store(true);
      break;
    }
    ++m_started;
  }
  if (m_started >= m_most) m_all_added.store(true);
}

std::size_t WorkerPool::started() {
  const std::lock_guard guard(m_start_lock);
  return m_started;
}

bool WorkerPool::start_worker(int& error) {
  m_active += 1;
  bool started = false;
  try {
    started = m_threads.start(m_worker, error);
  } catch (...) {
    // The count taken above is undone before the exception goes on, as for a refused start.
    m_leave();
    throw;
  }
  if (!started) m_leave();
  return started;
}

}  // namespace quillmar
