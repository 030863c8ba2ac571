// Keys typed on a terminal the way people type them: a question answered with a word and
// Enter, a key pressed while a run goes on, and what the tool says when a key stops it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_output.h"
#include "support/live_run.h"
#include "support/pty_runner.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "support/terminal_checks.h"

namespace quillmar {
namespace {

using test::HeldLock;
using test::PtyRun;
using test::TempFolder;

// Keys typed one after another, each `after_ms` after the one before.
struct Keystroke {
  std::string keys;
  int after_ms = 0;
};

void type_keys(PtyRun& run, const std::vector<Keystroke>& keys) {
  for (const Keystroke& k : keys) {
    std::this_thread::sleep_for(std::chrono::milliseconds(k.after_ms));
    run.type(k.keys);
  }
}

constexpr std::string_view k_stopped = "quillmar: stopped by a key after ";

// True when the output says the run was stopped by a key after some number of files.
bool says_stopped_by_a_key(const std::string& output) {
  const std::size_t at = output.find(k_stopped);
  if (at == std::string::npos) return false;
  std::size_t digits = at + k_stopped.size();
  const std::size_t first = digits;
  while (digits < output.size() && output[digits] >= '0' && output[digits] <= '9') ++digits;
  return digits > first && output.compare(digits, 9, " file(s)\n") == 0;
}

// A run waits for the lock the test holds on one file, so that the keys after the answer are
// typed while it goes on. Keys that are part of the answer (its line end, the rest of "yes")
// leave the run to its end; any other key, or a line end long after the answer, stops it.
TEST(TypedKeys, TheAnswersLineEndBelongsToTheAnswer) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a pseudo-terminal");
  struct Case {
    std::string name;
    std::vector<Keystroke> keys;  // from the answer on
    bool stops;
  };
  const std::vector<Case> cases = {
      {"y and Enter together", {{"y\n"}}, false},
      {"y, Enter 150 ms later", {{"y"}, {"\n", 150}}, false},
      {"yes and Enter together", {{"yes\n"}}, false},
      {"Yes typed key by key", {{"Y"}, {"e", 100}, {"s", 100}, {"\n", 200}}, false},
      {"y, then another key", {{"y"}, {"x", 100}}, true},
      {"y, Enter long after", {{"y"}, {"\n", 3000}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tree;
    const std::string locked = tree.write("a.txt", "a foo");
    const std::string other = tree.write("b.txt", "b foo");
    HeldLock lock(locked);
    PtyRun run({"replace", "dir", tree.path(), "ss", "foo", "sr", "bar"});
    ASSERT_TRUE(run.read_until("Do replace? (Y)")) << run.output();
    ASSERT_TRUE(test::wait_for_single_keys(run));
    type_keys(run, c.keys);
    ASSERT_TRUE(lock.wait_for_opener(run.pid()));
    // The keys have time to be read while the run still waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    lock.release();
    if (c.stops) {
      EXPECT_EQ(run.wait_exit(), 130);
      run.read_rest();
      EXPECT_TRUE(says_stopped_by_a_key(run.output())) << run.output();
      EXPECT_EQ(run.output().find("Press any key"), std::string::npos) << run.output();
      continue;
    }
    ASSERT_TRUE(run.read_until("Press any key...\n")) << run.output();
    test::expect_waiting_for_a_key(run);
    run.type("k");
    EXPECT_EQ(run.wait_exit(), 0);
    test::expect_terminal_restored(run);
    run.read_rest();
    EXPECT_EQ(run.output().find(k_stopped), std::string::npos) << run.output();
    EXPECT_EQ(test::read_file(locked), "a bar");
    EXPECT_EQ(test::read_file(other), "b bar");
  }
}

// A key pressed during a run stops it between files, and the stop is said: on standard error
// with the files done, and in the exit status, as Ctrl-C would. Nothing waits for another key.
TEST(TypedKeys, AKeyStopsTheRunAndSaysSo) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a pseudo-terminal");
  {
    SCOPED_TRACE("replace, waiting for a locked file");
    TempFolder tree;
    const std::string locked = tree.write("a.txt", "a foo");
    HeldLock lock(locked);
    PtyRun run({"replace", "dir", tree.path(), "ss", "foo", "sr", "bar"});
    ASSERT_TRUE(run.read_until("Do replace? (Y)")) << run.output();
    ASSERT_TRUE(test::wait_for_single_keys(run));
    run.type("y");
    ASSERT_TRUE(lock.wait_for_opener(run.pid()));
    run.type("q");
    EXPECT_EQ(run.wait_exit(), 130);
    test::expect_terminal_restored(run);
    run.read_rest();
    EXPECT_TRUE(says_stopped_by_a_key(run.output())) << run.output();
    EXPECT_EQ(test::read_file(locked), "a foo");
  }
  {
    SCOPED_TRACE("find of large files");
    // Sparse files take no room, and each still takes a while to read: the run goes on for
    // seconds, and its first line comes soon, also in a sanitizer's build.
    TempFolder tree;
    for (int i = 0; i < 300; ++i) {
      const std::string path = tree.write("f" + std::to_string(1000 + i) + ".bin", "foo");
      ASSERT_EQ(::truncate(path.c_str(), 128L << 20), 0);
    }
    PtyRun run({"find", "dir", tree.path(), "ss", "foo"});
    ASSERT_TRUE(run.read_until(" coincidences 1\n")) << run.output();
    run.type("\n");  // no answer came before: a line end is a key like any other
    EXPECT_EQ(run.wait_exit(), 130);
    test::expect_terminal_restored(run);
    run.read_rest();
    EXPECT_TRUE(says_stopped_by_a_key(run.output())) << run.output();
    EXPECT_EQ(run.output().find("file(s) found."), std::string::npos) << run.output();
  }
}

}  // namespace
}  // namespace quillmar
