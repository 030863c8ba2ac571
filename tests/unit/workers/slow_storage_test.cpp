#include "workers/slow_storage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace quillmar {
namespace {

using std::chrono::microseconds;

// A round of 32 judgements says "slow" at its end when 8 or more of them were slow; one slow
// file or listing now and then (a page fault, a busy core) never does.
TEST(SlowStorage, ARoundOfManySlowOnesSaysSlowAtItsEnd) {
  struct Case {
    std::string name;
    int slow_every;  // every n-th judgement is slow; 0: none
    bool expected;
  };
  const std::vector<Case> cases = {
      {"none slow", 0, false}, {"every 32nd", 32, false}, {"every 5th", 5, false},
      {"every 4th", 4, true},  {"all", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlowCount count;
    for (int round = 0; round < 2; ++round) {
      for (int i = 1; i <= 32; ++i) {
        const bool said = count.add(c.slow_every != 0 && i % c.slow_every == 0);
        EXPECT_EQ(said, i == 32 && c.expected) << "judgement " << i << " of round " << round;
      }
    }
  }
}

// Storage far away is told by fewer judgements: four of eight very slow ones.
TEST(SlowStorage, AShortRoundTellsVerySlowStorage) {
  const std::vector<std::pair<std::vector<bool>, bool>> cases = {
      {{true, true, true, true, false, false, false, false}, true},
      {{true, false, true, false, true, false, false, false}, false},
      {{false, false, false, false, false, false, false, false}, false},
  };
  for (const auto& [judged, expected] : cases) {
    SlowCount count = very_slow_count();
    for (std::size_t i = 0; i < judged.size(); ++i) {
      EXPECT_EQ(count.add(judged[i]), i + 1 == judged.size() && expected) << i;
    }
  }
  EXPECT_FALSE(file_was_very_slow(microseconds(500)));  // a cold local disk
  EXPECT_TRUE(file_was_very_slow(microseconds(4000)));  // round trips of a share
  EXPECT_TRUE(listing_was_very_slow(microseconds(5000)));
}

TEST(SlowStorage, ListingsAreJudgedByTheirSize) {
  platform::FolderListing small;
  small.file_count = 3;
  platform::FolderListing large;
  large.file_count = 1000;
  EXPECT_FALSE(listing_was_slow(small, microseconds(10)));
  EXPECT_TRUE(listing_was_slow(small, microseconds(100)));
  EXPECT_FALSE(listing_was_slow(large, microseconds(300)));  // a thousand entries from memory
  EXPECT_TRUE(listing_was_slow(large, microseconds(5000)));
  EXPECT_FALSE(file_was_slow(microseconds(5)));
  EXPECT_TRUE(file_was_slow(microseconds(500)));
}

TEST(SlowStorage, AReplacementStartsAllItsWorkersASearchOnePerCore) {
  const std::size_t replace = file_worker_count(Verb::replace);
  const std::size_t find = file_worker_count(Verb::find);
  EXPECT_GE(replace, 4u);
  EXPECT_LE(find, 64u);
  EXPECT_EQ(workers_at_start(Verb::replace, replace), replace);
  EXPECT_LT(workers_at_start(Verb::find, find), find);  // the extra readers wait
  // On a disk some of them start, on storage far away all.
  EXPECT_LE(workers_at_start(Verb::find, find), workers_when_slow(Verb::find, find));
  EXPECT_LT(workers_when_slow(Verb::find, find), find);
}

}  // namespace
}  // namespace quillmar
