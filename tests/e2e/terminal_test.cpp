// The tool on a terminal: single keys without echo and without Enter, the wait for a key after
// the usage text and after the summary, and the terminal's settings given back at the end.

#include <gtest/gtest.h>
#include <termios.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/expected_output.h"
#include "support/pty_runner.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"

namespace quillmar {
namespace {

using test::summary;

using test::PtyRun;
using test::TempFolder;

constexpr tcflag_t k_line_mode = ICANON | ECHO;

std::string echo_text(const std::string& dir, const std::string& ss, const std::string& sr) {
  return "Your replace parameters:\n\nSearch dir " + dir +
         "\nMask *.*\nPhrase in file to search \"" + ss + "\"\nReplace with \"" + sr +
         "\"\nSearch in subfolders\nCase insensitive\nShow results\nDo replace? (Y)";
}

// While the tool waits for a key: it still runs, and the terminal reads single keys unechoed.
void expect_waiting_for_a_key(PtyRun& run) {
  EXPECT_TRUE(run.running());
  termios now{};
  ASSERT_TRUE(run.terminal_settings(now));
  EXPECT_EQ(now.c_lflag & k_line_mode, 0u);
}

// After the tool has ended: line editing and echo are back as they were, and every key typed
// was read by the tool.
void expect_terminal_restored(PtyRun& run) {
  termios now{};
  ASSERT_TRUE(run.terminal_settings(now));
  EXPECT_EQ(now.c_lflag & k_line_mode, k_line_mode);
  EXPECT_FALSE(run.input_left_unread());
}

TEST(Terminal, UsageTextWaitsForOneKeyWithoutEcho) {
  const std::string usage = test::run_tool({}).out;
  ASSERT_NE(usage, "");
  PtyRun run({});
  ASSERT_TRUE(run.read_until("Press any key...\n")) << run.output();
  expect_waiting_for_a_key(run);
  run.type("x");  // one key, no Enter
  EXPECT_EQ(run.wait_exit(), 0);
  expect_terminal_restored(run);
  run.read_rest();
  EXPECT_EQ(run.output(), usage);  // the key is not echoed
}

TEST(Terminal, WrongParameterWaitsForOneKey) {
  PtyRun run({"search"});
  ASSERT_TRUE(run.read_until("Press any key...\n")) << run.output();
  expect_waiting_for_a_key(run);
  run.type("q");
  EXPECT_EQ(run.wait_exit(), 0);
  expect_terminal_restored(run);
  run.read_rest();
  EXPECT_EQ(run.output(), "Wrong parameter...\nPress any key...\n");
}

TEST(Terminal, FindRunWaitsForAKeyAfterTheSummary) {
  TempFolder tree;
  const std::string a = tree.write("a.txt", "hit hit");
  const std::string b = tree.write("sub/b.txt", "hit");
  const std::string expected =
      a + " size 7 coincidences 2\n" + b + " size 3 coincidences 1\n" + summary(2, 3);
  PtyRun run({"find", "dir", tree.path(), "ss", "hit"});
  ASSERT_TRUE(run.read_until("Press any key...\n")) << run.output();
  expect_waiting_for_a_key(run);
  run.type("Z");
  EXPECT_EQ(run.wait_exit(), 0);
  expect_terminal_restored(run);
  run.read_rest();
  EXPECT_EQ(run.output(), expected);
}

TEST(Terminal, ConfirmationIsOneKeyWithoutEnter) {
  struct Case {
    std::string key;
    bool runs;
  };
  for (const Case& c : std::vector<Case>{{"y", true}, {"Y", true}, {"n", false}, {"\r", false}}) {
    SCOPED_TRACE(c.key);
    TempFolder tree;
    const std::string path = tree.write("f.txt", "a foo");
    const std::string echo = echo_text(tree.path(), "foo", "bar");
    PtyRun run({"replace", "dir", tree.path(), "ss", "foo", "sr", "bar"});
    ASSERT_TRUE(run.read_until("Do replace? (Y)")) << run.output();
    expect_waiting_for_a_key(run);
    run.type(c.key);
    std::string expected = echo;
    if (c.runs) {
      expected += path + " size 5 coincidences 1\n" + summary(1, 1);
      ASSERT_TRUE(run.read_until("Press any key...\n")) << run.output();
    }
    // Declined or done: the tool waits for one more key, then ends.
    expect_waiting_for_a_key(run);
    run.type("k");
    EXPECT_EQ(run.wait_exit(), 0);
    expect_terminal_restored(run);
    run.read_rest();
    EXPECT_EQ(run.output(), expected);
    EXPECT_EQ(test::read_file(path), c.runs ? "a bar" : "a foo");
  }
}

TEST(Terminal, SettingsComeBackWhenAStopSignalEndsTheWait) {
  TempFolder tree;
  tree.write("f.txt", "foo");
  struct Case {
    std::vector<std::string> words;
    std::string prompt;
    int signal_number;
  };
  const std::vector<Case> cases = {
      {{"find", "dir", tree.path(), "ss", "foo"}, "Press any key...\n", SIGINT},
      {{"find", "dir", tree.path(), "ss", "foo"}, "Press any key...\n", SIGTERM},
      {{"replace", "dir", tree.path(), "ss", "foo"}, "Do replace? (Y)", SIGHUP},
      {{}, "Press any key...\n", SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal_number);
    PtyRun run(c.words);
    ASSERT_TRUE(run.read_until(c.prompt)) << run.output();
    expect_waiting_for_a_key(run);
    run.send_signal(c.signal_number);
    EXPECT_EQ(run.wait_exit(), 128 + c.signal_number);
    expect_terminal_restored(run);
  }
  EXPECT_EQ(test::read_file(tree.path() + "/f.txt"), "foo");
}

}  // namespace
}  // namespace quillmar
