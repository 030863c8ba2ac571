#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::test {

struct ToolResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;   // the signal that ended it, if any
};

struct ToolOptions {
  std::string input;               // written to standard input, which is then closed
  std::function<void()> in_child;  // runs in the child before exec (limits, user)
};

// Runs the tool under test with the words given (no shell), standard input from a pipe.
[[nodiscard]] ToolResult run_tool(const std::vector<std::string>& words,
                                  const ToolOptions& options = {});

// The tool under test. By default it is the Linux tool built with these tests. The environment
// variable QUILLMAR_TOOL names another command that starts it, as words split at blanks (for
// instance "/usr/lib/wine/wine64 /abs/build-windows/quillmar.exe"); the words of each run
// follow those. QUILLMAR_TOOL_SEPARATOR sets the separator that tool prints between folder
// names; without it, a command whose last word ends in ".exe" (a Windows program) prints "\\",
// any other "/".
struct ToolUnderTest {
  std::vector<std::string> command;  // the program, then the words before each run's own
  char separator = '/';
  bool is_linux_tool = true;     // the tool built with these tests, run directly
  bool is_windows_tool = false;  // a Windows program (the command ends in ".exe")
};
[[nodiscard]] const ToolUnderTest& tool_under_test();

// The command of the tool under test, its words joined by blanks, for messages.
[[nodiscard]] std::string tool_description();

// A path as the tool under test prints it: `folder` exactly as the run was given it, then
// `relative` (written with "/") with the tool's separator between its names, joined to the
// folder without doubling a separator the folder already ends with.
[[nodiscard]] std::string shown_path(std::string_view folder, std::string_view relative);

// Skips the current test, with the reason, unless the tool under test is the Linux one: for
// tests that need what only Linux offers (bind mounts, another user, resource limits,
// /dev/full, access lists, inode flags, a pseudo-terminal, signals by number, /proc).
#define QUILLMAR_SKIP_UNLESS_LINUX_TOOL(reason)               \
  do {                                                        \
    if (!::quillmar::test::tool_under_test().is_linux_tool) { \
      GTEST_SKIP() << (reason) << "; the tool under test is " \
                   << ::quillmar::test::tool_description();   \
    }                                                         \
  } while (false)

// True when the tool under test can be started with these words: a Windows command line holds
// at most 32767 characters, where Linux takes far longer words.
[[nodiscard]] bool fits_command_line(const std::vector<std::string>& words);

// For a case of a table that cannot apply to the tool under test: names the case and the reason
// on standard error, so that the run shows it was left out, and returns true.
bool leave_case_out(std::string_view name, std::string_view reason);

// A program other than the tool under test, started by a test as its whole command.
struct OtherProgram {
  std::vector<std::string> command;
};

// A helper program built beside a Windows tool under test (for instance "hold_file.exe"),
// started the way that tool is (under Wine, if it runs under Wine), with the words given.
[[nodiscard]] OtherProgram windows_helper(std::string_view program_name,
                                          const std::vector<std::string>& words);

// The tool under test, opened, and its argument vector with the words given: made before fork
// so that the child only calls exec. The Linux tool is executed through the descriptor, so a
// child that dropped its privileges runs it even when the build folder is closed to that user;
// another command is executed by its path.
class ToolArguments {
 public:
  explicit ToolArguments(const std::vector<std::string>& words);
  // Another program in place of the tool: its whole command, the program's path first.
  explicit ToolArguments(const OtherProgram& program);
  ~ToolArguments();
  ToolArguments(const ToolArguments&) = delete;
  ToolArguments& operator=(const ToolArguments&) = delete;

  // In the child: replaces the process with the tool; exits with 127 if that fails.
  [[noreturn]] void exec() const;

 private:
  int m_tool = -1;
  std::vector<std::string> m_words;  // the argv pointers point into these
  std::vector<char*> m_argv;
};

}  // namespace quillmar::test
