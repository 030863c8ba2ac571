/*
 * Tests ResultList's claim, contains and clear: paths are compared as exact bytes, a path is
 * claimed only once until the list is cleared, and among concurrent callers exactly one claim of
 * each path succeeds.
 */
#include "files/result_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quillmar {
namespace {

TEST(ResultList, ComparesPathsByteForByte) {
  ResultList list;
  EXPECT_FALSE(list.contains("d/Makefile"));
  EXPECT_TRUE(list.claim("d/Makefile"));
  // A second claim of a held path fails.
  EXPECT_FALSE(list.claim("d/Makefile"));
  EXPECT_TRUE(list.contains("d/Makefile"));
  // Distinct files on Linux: case, a longer path, a doubled separator.
  for (const char* other : {"d/makefile", "d/Makefile.bak", "d//Makefile", "d/Makefil"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(list.contains(other));
  }
  list.clear();
  EXPECT_FALSE(list.contains("d/Makefile"));
  EXPECT_TRUE(list.claim("d/Makefile"));
}

TEST(ResultList, ExactlyOneOfManyThreadsClaimsAPath) {
  ResultList list;
  constexpr int k_paths = 2000;
  std::atomic<int> claimed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < k_paths; ++i) {
        // Four threads claim the same 2000 names, so the successful claims must add up to 2000,
        // one per name.
        if (list.claim("f" + std::to_string(i))) ++claimed;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(claimed.load(), k_paths);
}

}  // namespace
}  // namespace quillmar
