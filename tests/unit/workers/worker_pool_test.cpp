// The pool of a run's file workers: never more than the run's number, the rest started once,
// and every worker counted in before it starts and out when it ends.

#include "workers/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

namespace quillmar {
namespace {

TEST(WorkerPool, StartsAsManyAsAskedButNeverMoreThanTheRunsNumber) {
  std::atomic<std::int64_t> active{0};
  std::atomic<int> ran{0};
  {
    WorkerPool pool(
        active,
        [&] {
          EXPECT_GE(active, 1);  // counted in before it started
          ran += 1;
          active -= 1;
        },
        [&] { active -= 1; });
    // The workers here end at once and count themselves out, as a run's workers do.
    pool.set_size(3, 1);
    EXPECT_EQ(pool.at_start(), 1u);
    EXPECT_FALSE(pool.all_added());
    EXPECT_EQ(pool.add(pool.at_start()), 0);
    EXPECT_EQ(pool.started(), 1u);
    pool.add_up_to(2);
    EXPECT_EQ(pool.started(), 2u);
    EXPECT_FALSE(pool.all_added());
    pool.add_up_to(1);  // as many have started
    EXPECT_EQ(pool.started(), 2u);
    pool.add_up_to(SIZE_MAX);
    EXPECT_TRUE(pool.all_added());
    EXPECT_EQ(pool.started(), 3u);
    EXPECT_EQ(pool.add(5), 0);
    EXPECT_EQ(pool.started(), 3u);
    pool.join();
  }
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(active, 0);
}

TEST(WorkerPool, SizeAtStartNeverExceedsTheMost) {
  std::atomic<std::int64_t> active{0};
  WorkerPool pool(
      active, [] {}, [] {});
  pool.set_size(2, 8);
  EXPECT_EQ(pool.at_start(), 2u);
  EXPECT_TRUE(pool.all_added());
}

}  // namespace
}  // namespace quillmar
