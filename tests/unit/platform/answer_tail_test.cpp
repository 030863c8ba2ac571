/*
 * Checks that after a y or Y answer, AnswerTail drops the keys typed along with it: a line end
 * (CR, LF, or CR then LF) and the rest of yes or YES in order. A key coming 1000 ms after the one
 * before is still dropped, while one at 1001 ms is not. The first key outside the tail ends it, so
 * the keys after it are kept, and any other answer starts no tail.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process_events.h"

namespace quillmar::platform {
namespace {

using std::chrono::milliseconds;

// Keys typed after the answer, each with the time since the key before it, and whether each is
// dropped as part of the answer (true) or is a key of its own (false).
struct TypedKey {
  int key;
  int after_ms;
  bool absorbed;
};

struct TailCase {
  std::string name;
  int answer;
  std::vector<TypedKey> keys;
};

TEST(AnswerTail, TakesTheLineEndAndTheRestOfYesTypedWithTheAnswer) {
  const std::vector<TailCase> cases = {
      {"Enter at once", 'y', {{'\n', 0, true}}},
      {"Enter a little later", 'y', {{'\n', 150, true}}},
      {"Enter just inside the moment", 'Y', {{'\r', 1000, true}}},
      {"Enter too late", 'y', {{'\n', 1001, false}}},
      {"CR then LF", 'y', {{'\r', 10, true}, {'\n', 0, true}}},
      {"yes, then Enter", 'y', {{'e', 120, true}, {'s', 130, true}, {'\n', 300, true}}},
      {"YES in capitals", 'Y', {{'E', 90, true}, {'S', 90, true}, {'\r', 90, true}}},
      {"ye, then Enter", 'y', {{'e', 100, true}, {'\n', 100, true}}},
      {"yes without Enter, then a key", 'y', {{'e', 10, true}, {'s', 10, true}, {'k', 10, false}}},
      {"another key stops", 'y', {{'k', 10, false}}},
      {"s before e is a key", 'y', {{'s', 10, false}}},
      {"a second Enter is a key", 'y', {{'\n', 10, true}, {'\n', 10, false}}},
      {"LF then CR: the CR is a key", 'y', {{'\n', 10, true}, {'\r', 0, false}}},
      {"letters after the line end are keys", 'y', {{'\n', 10, true}, {'e', 10, false}}},
      {"the tail ends with the first key that is not in it",
       'y',
       {{'x', 10, false}, {'\n', 0, false}}},
      {"a late e ends the tail", 'y', {{'e', 1100, false}, {'\n', 0, false}}},
      {"no tail after any other answer", 'n', {{'\n', 0, false}}},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerTail tail;
    // A zero time point is enough, since the cases only set the gaps between keys.
    AnswerTail::Clock::time_point now{};
    tail.start(c.answer, now);
    for (const TypedKey& typed : c.keys) {
      // The clock advances by each gap in turn, so after_ms counts from the previous key, or from
      // start for the first key.
      now += milliseconds(typed.after_ms);
      EXPECT_EQ(tail.absorbs(typed.key, now), typed.absorbed) << typed.key;
    }
  }
}

// A tail that was never started keeps every key.
TEST(AnswerTail, NothingIsDroppedBeforeAnAnswer) {
  AnswerTail tail;
  EXPECT_FALSE(tail.absorbs('\n', AnswerTail::Clock::now()));
}

}  // namespace
}  // namespace quillmar::platform
