// The tool on a terminal: single keys without echo and without Enter, keys that send several
// bytes read whole, the wait for a key after the usage text and after the summary (only where
// the prompt can be seen), the progress line of a long run, and the terminal's settings given
// back at the end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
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

// The line by which a replace run that rewrote one file tells the person at the terminal how to
// take it back.
constexpr char k_undo_hint[] = "quillmar: to put the 1 replaced file(s) back: quillmar undo\n";

using test::summary;

using test::default_echo;
using test::expect_terminal_restored;
using test::expect_waiting_for_a_key;
using test::HeldLock;
using test::PtyRun;
using test::PtyStreams;
using test::TempFolder;
using test::wait_for_single_keys;
using test::wait_until_open;

constexpr std::string_view k_erase_line = "\r\x1b[K";

// A terminal's output taken apart: the status lines drawn, and everything else.
struct Screen {
  std::string text;         // the output without status lines and their erasing
  int status_lines = 0;     // how often a status line was drawn
  bool left_shown = false;  // a status line was still on the screen at the end
};

// True for the text of a status line:
// "quillmar: <n> folders, <n> files examined; <n> files found, <n> coincidences".
bool is_status_line(std::string_view text) {
  const char* const between[] = {" folders, ", " files examined; ", " files found, ",
                                 " coincidences"};
  if (!text.starts_with("quillmar: ")) return false;
  text.remove_prefix(std::string_view("quillmar: ").size());
  for (const std::string_view words : between) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return false;
    text.remove_prefix(digits);
    if (!text.starts_with(words)) return false;
    text.remove_prefix(words.size());
  }
  return text.empty();
}

Screen take_apart(const std::string& out) {
  Screen screen;
  std::size_t i = 0;
  while (i < out.size()) {
    if (out.compare(i, k_erase_line.size(), k_erase_line) != 0) {
      screen.text += out[i++];
      continue;
    }
    i += k_erase_line.size();
    // A status line stands alone between two erasures; text glued to it would not match.
    const std::size_t next = out.find(k_erase_line, i);
    const std::size_t end = next == std::string::npos ? out.size() : next;
    if (is_status_line(std::string_view(out).substr(i, end - i))) {
      ++screen.status_lines;
      screen.left_shown = next == std::string::npos;
      i = end;
    }
  }
  return screen;
}

// Another part of the tool may tell on standard error that it waits for the held lock; that
// notice is not what these tests look at.
std::string without_lock_notice(const std::string& text) {
  constexpr std::string_view k_notice = "quillmar: waiting for a lock";
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    const std::string_view line = std::string_view(text).substr(at, end - at);
    if (!line.starts_with(k_notice)) kept += line;
    at = end;
  }
  return kept;
}

TEST(Terminal, UsageTextWaitsForOneKeyWithoutEcho) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a pseudo-terminal");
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
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a pseudo-terminal");
  PtyRun run({"search"});
  ASSERT_TRUE(run.read_until("Press any key...\n")) << run.output();
  expect_waiting_for_a_key(run);
  run.type("q");
  EXPECT_EQ(run.wait_exit(), 2);  // a wrong command line
  expect_terminal_restored(run);
  run.read_rest();
  EXPECT_EQ(
      run.output(),
      "Wrong parameter...\nquillmar: 'search' is not find, replace or undo; see quillmar --help\n"
      "Press any key...\n");
}

TEST(Terminal, FindRunWaitsForAKeyAfterTheSummary) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a pseudo-terminal");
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

// One key answers, without Enter; a key that sends several bytes (an arrow, a function key)
// is one key, read whole, so none of its bytes is left for the shell. A confirmed answer ends
// the question's line.
TEST(Terminal, ConfirmationIsOneKeyWithoutEnter) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a pseudo-terminal");
  struct Case {
    std::string key;
    bool runs;
    std::string final_key;
  };
  // A declined question ends the tool at once; the final keys are tried after runs.
  const std::vector<Case> cases = {
      {"y", true, "k"},    {"Y", true, "\x1b[A"},    {"n", false, ""},
      {"\r", false, ""},   {"\x1b[A", false, ""},    {"\x1bOP", false, ""},
      {"N", false, ""},    {"y", true, "\x1b[24~"},  {"y", true, "\x1b[15~"},
      {"Y", true, "\x1b"}, {"y", true, "\x1b[1;5C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.key) + " then " + testing::PrintToString(c.final_key));
    TempFolder tree;
    const std::string path = tree.write("f.txt", "a foo");
    const std::string echo = default_echo(tree.path(), "foo", "bar");
    PtyRun run({"replace", "dir", tree.path(), "ss", "foo", "sr", "bar"});
    ASSERT_TRUE(run.read_until("Do replace? (Y)")) << run.output();
    expect_waiting_for_a_key(run);
    run.type(c.key);
    std::string expected = echo + "\n";
    if (c.runs) {
      // On a terminal the run ends by saying how to take it back.
      expected += path + " size 5 coincidences 1\n" + summary(1, 1) + k_undo_hint;
      ASSERT_TRUE(run.read_until(k_undo_hint)) << run.output();
      // Done: the tool waits for one more key, then ends.
      expect_waiting_for_a_key(run);
      run.type(c.final_key);
      EXPECT_EQ(run.wait_exit(), 0);
    } else {
      expected += "quillmar: not confirmed; nothing was rewritten\n";
      EXPECT_EQ(run.wait_exit(), 1);
    }
    expect_terminal_restored(run);
    run.read_rest();
    EXPECT_EQ(run.output(), expected);
    EXPECT_EQ(test::read_file(path), c.runs ? "a bar" : "a foo");
  }
}

// The final wait is for a user who reads the prompt: with standard output sent to a file the
// tool ends at once. The replace question is still asked on the terminal, and shown there on
// standard error when that is the terminal.
TEST(Terminal, NoKeyWaitWhenStandardOutputIsRedirected) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a pseudo-terminal");
  TempFolder tree;
  const std::string path = tree.write("f.txt", "a foo");
  TempFolder elsewhere;
  const std::string out_file = elsewhere.path() + "/out.txt";
  const std::string err_file = elsewhere.path() + "/err.txt";
  const std::string usage = test::run_tool({}).out;
  const std::string echo = default_echo(tree.path(), "foo", "foo");
  const std::string declined = default_echo(tree.path(), "foo", "");
  const std::string found = path + " size 5 coincidences 1\n" + summary(1, 1);
  struct Case {
    std::string name;
    std::vector<std::string> words;
    bool errors_to_file;
    std::string keys;      // typed once the question (if any) is on the terminal
    std::string terminal;  // what the terminal shows
    std::string output;    // what the output file holds
    int status = 0;
  };
  const std::vector<Case> cases = {
      {"usage", {}, false, "", "", usage},
      {"find", {"find", "dir", tree.path(), "ss", "foo"}, false, "", "", found},
      {"replace, question on stderr",
       {"replace", "dir", tree.path(), "ss", "foo", "sr", "foo"},
       false,
       "y",
       echo + "\n",
       echo + "\n" + found},
      {"replace, nothing on the terminal",
       {"replace", "dir", tree.path(), "ss", "foo", "sr", "foo"},
       true,
       "y",
       "",
       echo + "\n" + found},
      {"replace declined",
       {"replace", "dir", tree.path(), "ss", "foo"},
       false,
       "n",
       declined + "\nquillmar: not confirmed; nothing was rewritten\n",
       declined + "\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyRun run(c.words, {out_file, c.errors_to_file ? err_file : ""});
    if (!c.terminal.empty()) {
      ASSERT_TRUE(run.read_until("Do replace? (Y)")) << run.output();
    }
    if (!c.keys.empty()) {
      ASSERT_TRUE(wait_for_single_keys(run));
    }
    run.type(c.keys);
    EXPECT_EQ(run.wait_exit(), c.status);  // without a further key
    expect_terminal_restored(run);
    run.read_rest();
    EXPECT_EQ(run.output(), c.terminal);
    EXPECT_EQ(test::read_file(out_file), c.output);
  }
  EXPECT_EQ(test::read_file(path), "a foo");
}

// A run that goes on for more than a second shows its progress in one status line on standard
// error, erased before every line of output and before the summary. Here the run waits for a
// lock that the test holds.
TEST(Terminal, LongRunShowsAProgressLineAndErasesIt) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a pseudo-terminal");
  using Clock = std::chrono::steady_clock;
  TempFolder tree;
  const std::string path = tree.write("f.txt", "a foo");
  HeldLock lock(path);
  PtyRun run({"replace", "dir", tree.path(), "ss", "foo", "sr", "bar"});
  ASSERT_TRUE(run.read_until("Do replace? (Y)")) << run.output();
  const auto started = Clock::now();
  run.type("y");
  ASSERT_TRUE(run.read_until(" files examined; ")) << run.output();
  lock.release();
  ASSERT_TRUE(run.read_until(k_undo_hint)) << run.output();
  run.type("k");
  EXPECT_EQ(run.wait_exit(), 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.read_rest();

  const Screen screen = take_apart(run.output());
  EXPECT_GE(screen.status_lines, 1);
  EXPECT_FALSE(screen.left_shown);
  // At most ten a second, from the first second on.
  EXPECT_LE(screen.status_lines, 10 * seconds + 1);
  EXPECT_EQ(without_lock_notice(screen.text), default_echo(tree.path(), "foo", "bar") + "\n" +
                                                  path + " size 5 coincidences 1\n" +
                                                  summary(1, 1) + k_undo_hint);
  EXPECT_EQ(test::read_file(path), "a bar");
}

// The status line is for a user watching both streams on the terminal: never in a file.
TEST(Terminal, NoProgressLineWhenAStreamIsNotTheTerminal) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a pseudo-terminal");
  TempFolder elsewhere;
  const std::string out_file = elsewhere.path() + "/out.txt";
  const std::string err_file = elsewhere.path() + "/err.txt";
  for (const bool output_to_file : {false, true}) {
    SCOPED_TRACE(output_to_file ? "output to a file" : "errors to a file");
    TempFolder tree;
    const std::string path = tree.write("f.txt", "a foo");
    HeldLock lock(path);
    const PtyStreams streams = output_to_file ? PtyStreams{out_file, ""} : PtyStreams{"", err_file};
    PtyRun run({"replace", "dir", tree.path(), "ss", "foo", "sr", "bar"}, streams);
    ASSERT_TRUE(run.read_until("Do replace? (Y)")) << run.output();
    run.type("y");
    ASSERT_TRUE(wait_until_open(run, path));
    // Well past the second after which a terminal would show the status line.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    lock.release();
    if (!output_to_file) {
      ASSERT_TRUE(run.read_until("Press any key...\n")) << run.output();
      run.type("k");
    }
    EXPECT_EQ(run.wait_exit(), 0);
    run.read_rest();
    EXPECT_EQ(test::read_file(path), "a bar");
    for (const std::string& text :
         {run.output(), test::read_file(output_to_file ? out_file : err_file)}) {
      EXPECT_EQ(text.find("files examined"), std::string::npos) << text;
      EXPECT_EQ(text.find("\x1b[K"), std::string::npos) << text;
    }
  }
}

// A terminal that cannot redraw a line in place (an editor's shell buffer, TERM unset) would
// show every status line and its erasing as text: none is drawn there.
TEST(Terminal, NoProgressLineOnATerminalThatCannotRedrawALine) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a pseudo-terminal");
  for (const std::string terminal_type : {"dumb", ""}) {
    SCOPED_TRACE("TERM '" + terminal_type + "'");
    TempFolder tree;
    const std::string path = tree.write("f.txt", "a foo");
    HeldLock lock(path);
    PtyRun run({"replace", "dir", tree.path(), "ss", "foo", "sr", "bar"},
               PtyStreams{"", "", terminal_type});
    ASSERT_TRUE(run.read_until("Do replace? (Y)")) << run.output();
    run.type("y");
    ASSERT_TRUE(wait_until_open(run, path));
    // Well past the second after which a terminal would show the status line.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    lock.release();
    ASSERT_TRUE(run.read_until("Press any key...\n")) << run.output();
    run.type("k");
    EXPECT_EQ(run.wait_exit(), 0);
    run.read_rest();
    EXPECT_EQ(test::read_file(path), "a bar");
    EXPECT_EQ(run.output().find("files examined"), std::string::npos) << run.output();
    EXPECT_EQ(run.output().find("\x1b[K"), std::string::npos) << run.output();
  }
}

TEST(Terminal, SettingsComeBackWhenAStopSignalEndsTheWait) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a pseudo-terminal");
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

// A name can neither forge a result line nor send commands to a terminal: on a terminal its
// control bytes are shown escaped, on standard output and standard error alike, while a file
// or a pipe gets every name byte for byte, as a script needs it.
TEST(Terminal, ControlBytesInNamesAreEscapedOnlyOnATerminal) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a pseudo-terminal and names that Windows refuses");
  const std::string forged = "fake.txt\nPWNED size 9 coincidences 9";
  const std::string colored = "ro\x1b[31mred\x1b]0;title\x07.txt";
  const std::string forged_shown = "fake.txt\\nPWNED size 9 coincidences 9";
  const std::string colored_shown = "ro\\x1b[31mred\\x1b]0;title\\x07.txt";
  TempFolder elsewhere;
  const std::string out_file = elsewhere.path() + "/out.txt";
  const std::string err_file = elsewhere.path() + "/err.txt";
  struct Case {
    std::string name;
    PtyStreams streams;
    bool output_escaped;
    bool error_escaped;
  };
  const std::vector<Case> cases = {
      {"both on the terminal", {}, true, true},
      {"output to a file", {out_file, ""}, false, true},
      {"errors to a file", {"", err_file}, true, false},
      {"both to pipes", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tree;
    const std::string rewritten = tree.write(forged, "a foo");
    const std::string kept = tree.write(colored, "b foo");
    ASSERT_EQ(::chmod(kept.c_str(), 0444), 0);
    const std::vector<std::string> words = {"replace", "dir", tree.path(), "ss",
                                            "foo",     "sr",  "bar"};
    std::string out;
    std::string err;
    int status = -1;
    if (c.name == "both to pipes") {
      const test::ToolResult result = test::run_tool(words, {"y", {}});
      out = result.out;
      err = result.err;
      status = result.status;
    } else {
      PtyRun run(words, c.streams);
      ASSERT_TRUE(run.read_until("Do replace? (Y)")) << run.output();
      run.type("y");
      if (c.streams.output_file.empty()) {
        ASSERT_TRUE(run.read_until("Press any key...\n")) << run.output();
        run.type("k");
      }
      status = run.wait_exit();
      run.read_rest();
      out = c.streams.output_file.empty() ? run.output() : test::read_file(out_file);
      err = c.streams.error_file.empty() ? run.output() : test::read_file(err_file);
    }
    EXPECT_EQ(status, 1);  // the read-only file
    EXPECT_EQ(test::read_file(rewritten), "a bar");
    EXPECT_EQ(test::read_file(kept), "b foo");
    const std::string line_name = c.output_escaped ? forged_shown : forged;
    const std::string error_name = c.error_escaped ? colored_shown : colored;
    EXPECT_NE(out.find(tree.path() + "/" + line_name + " size 5 coincidences 1\n"),
              std::string::npos)
        << out;
    EXPECT_NE(err.find("quillmar: " + tree.path() + "/" + error_name + ": read-only"),
              std::string::npos)
        << err;
    // Escaped or not, never both ways in one stream.
    if (c.output_escaped) {
      EXPECT_EQ(out.find(forged), std::string::npos) << out;
    }
    if (c.error_escaped) {
      EXPECT_EQ(err.find(colored), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace quillmar
