#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace quillmar {

// The run's threads in the order they were started. Every one of them is joined before the
// process ends, so no thread is ever destroyed while it still runs. A running thread of the
// list may start more while the list is being joined: it adds them before it ends, and the
// join reaches them after it.
class ThreadHandleList {
 public:
  // Starts a thread running `body`; false when the system cannot start one more (then
  // `error` says why).
  template <typename Body>
  bool start(Body body, int& error) {
    // The place is made first, so that a thread once started is always listed; a deque keeps
    // the others where they are.
    const std::lock_guard guard(m_lock);
    m_threads.emplace_back();
    try {
      m_threads.back() = std::thread(std::move(body));
      return true;
    } catch (const std::system_error& e) {
      error = e.code().value();
    } catch (...) {
      m_threads.pop_back();  // out of memory: nothing was started
      throw;
    }
    m_threads.pop_back();
    return false;
  }

  void join_all() {
    for (std::size_t i = 0;; ++i) {
      std::thread* thread = nullptr;
      {
        const std::lock_guard guard(m_lock);
        if (i >= m_threads.size()) return;
        thread = &m_threads[i];
      }
      if (thread->joinable()) thread->join();
    }
  }

 private:
  std::mutex m_lock;
  std::deque<std::thread> m_threads;
};

}  // namespace quillmar
