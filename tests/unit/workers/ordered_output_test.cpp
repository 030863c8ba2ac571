#include "workers/ordered_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quillmar {
namespace {

// Standard output redirected into a pipe for the length of a test.
class CapturedOutput {
 public:
  CapturedOutput() {
    EXPECT_EQ(::pipe(m_pipe), 0);
    m_saved = ::dup(STDOUT_FILENO);
    ::dup2(m_pipe[1], STDOUT_FILENO);
    m_reader = std::thread([this] {
      char buf[4096];
      for (ssize_t n; (n = ::read(m_pipe[0], buf, sizeof buf)) > 0;)
        m_text.append(buf, static_cast<std::size_t>(n));
    });
  }
  std::string finish() {
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    ::close(m_pipe[1]);
    m_reader.join();
    ::close(m_pipe[0]);
    return m_text;
  }

 private:
  int m_pipe[2] = {-1, -1};
  int m_saved = -1;
  std::thread m_reader;
  std::string m_text;
};

class OrderedOutputBothWays : public ::testing::TestWithParam<bool> {};

TEST_P(OrderedOutputBothWays, PrintsInSequenceWhateverOrderTextsArrive) {
  // As in a run: one thread hands out sequence numbers only while the window has room, two
  // workers take them in small batches and hand the texts in out of order. Enough text that
  // gathered output is written in several pieces before the last flush.
  constexpr std::uint64_t k_files = 30000;
  CapturedOutput captured;
  RunControl control;
  OrderedOutput output(16, GetParam());
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::uint64_t> queue;
  bool closed = false;
  std::thread producer([&] {
    for (std::uint64_t seq = 0; seq < k_files; ++seq) {
      if (!output.has_room(seq)) {
        ASSERT_TRUE(output.wait_for_room(seq, control));
      }
      const std::lock_guard guard(lock);
      queue.push_back(seq);
      ready.notify_all();
    }
    const std::lock_guard guard(lock);
    closed = true;
    ready.notify_all();
  });
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < 2; ++w) {
    workers.emplace_back([&, w] {
      std::mt19937 random(w);
      for (;;) {
        std::vector<std::uint64_t> batch;
        {
          std::unique_lock guard(lock);
          ready.wait(guard, [&] { return !queue.empty() || closed; });
          if (queue.empty()) return;
          while (!queue.empty() && batch.size() < 5) {
            batch.push_back(queue.front());
            queue.pop_front();
          }
        }
        std::shuffle(batch.begin(), batch.end(), random);
        for (const std::uint64_t seq : batch) {
          // Files without a line hand in an empty text; they must not hold the others up.
          output.deliver(seq, seq % 3 == 0 ? std::string() : std::to_string(seq) + "\n", control);
        }
      }
    });
  }
  producer.join();
  for (auto& t : workers) t.join();
  output.flush(control);
  const std::string text = captured.finish();

  std::string expected;
  for (std::uint64_t seq = 0; seq < k_files; ++seq) {
    if (seq % 3 != 0) expected += std::to_string(seq) + "\n";
  }
  EXPECT_EQ(text, expected);
}

TEST_P(OrderedOutputBothWays, StoppedRunPrintsWhatIsDoneAndReleasesWaiter) {
  CapturedOutput captured;
  RunControl control;
  OrderedOutput output(4, GetParam());
  output.deliver(0, "first\n", control);
  control.stop_requested = true;
  // A file done before the stop (maybe rewritten) is still listed.
  output.deliver(1, "second\n", control);
  // The window is full up to sequence 5, but a stopping run never blocks the walker.
  EXPECT_FALSE(output.wait_for_room(100, control));
  output.flush(control);
  control.output_failed = true;
  output.deliver(2, "third\n", control);  // an output that failed gets nothing more
  output.flush(control);
  EXPECT_EQ(captured.finish(), "first\nsecond\n");
}

// A run that ends without waiting for a file in progress still lists every file done after
// it, in order, and a line that comes later still.
TEST_P(OrderedOutputBothWays, AbandonedRunWritesEveryLineDonePastTheMissingOnes) {
  CapturedOutput captured;
  RunControl control;
  OrderedOutput output(8, GetParam());
  output.deliver(0, "zero\n", control);
  output.deliver(3, "three\n", control);  // 1 and 2 hang
  output.deliver(4, "", control);
  output.deliver(6, "six\n", control);
  output.abandon(control);
  output.deliver(2, "two, late\n", control);
  EXPECT_EQ(captured.finish(), "zero\nthree\nsix\ntwo, late\n");
}

INSTANTIATE_TEST_SUITE_P(WrittenAtOnceAndGathered, OrderedOutputBothWays, ::testing::Bool());

TEST(OrderedOutput, GatheredTextComesOutInOrderAndOnce) {
  CapturedOutput captured;
  RunControl control;
  OrderedOutput output(8, true);
  output.deliver(1, "b\n", control);
  output.deliver(0, "a\n", control);
  output.deliver(2, "", control);
  // A gathered piece is written once it is large, in order, without a flush.
  const std::string large(70 * 1024, 'x');
  output.deliver(3, large + "\n", control);
  output.deliver(4, "tail\n", control);
  output.flush(control);
  output.flush(control);  // nothing left: writes nothing twice
  EXPECT_EQ(captured.finish(), "a\nb\n" + large + "\ntail\n");
}

}  // namespace
}  // namespace quillmar
