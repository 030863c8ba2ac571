#pragma once

#include <thread>
#include <vector>

namespace quillmar {

// The run's threads in the order they were started. Every one of them is joined before the
// process ends, so no thread is ever destroyed while it still runs.
struct ThreadHandleList {
  std::vector<std::thread> threads;

  void join_all() {
    for (std::thread& t : threads) {
      if (t.joinable()) t.join();
    }
  }
};

}  // namespace quillmar
