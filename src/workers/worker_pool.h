#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "state/thread_handle_list.h"

namespace quillmar {

// The threads of a run: its file workers, started from any thread as the run comes to need
// them but never more than its number, and any other thread it starts. Each is counted in
// `active` before it starts, so that none can find itself the last to end too early; one the
// system will not start is counted out again through `leave`, which also ends every thread's
// part in the run. Fewer workers only mean a slower run.
class WorkerPool {
 public:
  WorkerPool(std::atomic<std::int64_t>& active, std::function<void()> worker,
             std::function<void()> leave)
      : m_active(active), m_worker(std::move(worker)), m_leave(std::move(leave)) {}
  ~WorkerPool() { join(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // How many workers the run may have, and how many of them start with it.
  void set_size(std::size_t most, std::size_t at_start);
  [[nodiscard]] std::size_t at_start() const { return m_at_start; }
  // Starts up to `count` more workers; the error of the last one the system would not start, 0
  // when all started. Once it refuses one it refuses the next, so the rest are not tried.
  int add(std::size_t count);
  // Starts workers until `total` have started (never more than the most).
  void add_up_to(std::size_t total);
  // True once no more workers will be started.
  [[nodiscard]] bool all_added() const { return m_all_added.load(std::memory_order_relaxed); }
  [[nodiscard]] std::size_t started();
  // Starts another thread of the run, which its caller counted in; false when the system would
  // not start it (then `error` says why).
  bool start_other(std::function<void()> body, int& error) {
    return m_threads.start(std::move(body), error);
  }
  // Waits for every thread started to end.
  void join() { m_threads.join_all(); }

 private:
  bool start_worker(int& error);

  std::atomic<std::int64_t>& m_active;
  std::function<void()> m_worker;
  std::function<void()> m_leave;
  std::size_t m_most = 0;
  std::size_t m_at_start = 0;
  std::mutex m_start_lock;  // workers are started by the walker and by workers too
  std::size_t m_started = 0;
  std::atomic<bool> m_all_added{false};
  ThreadHandleList m_threads;
};

}  // namespace quillmar
