#pragma once

#include <functional>
#include <string>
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

// Runs the built tool with the words given (no shell), standard input from a pipe.
[[nodiscard]] ToolResult run_tool(const std::vector<std::string>& words,
                                  const ToolOptions& options = {});

// The path of the built tool.
[[nodiscard]] std::string tool_path();

// The built tool, opened, and its argument vector with the words given: made before fork so
// that the child only calls exec. The tool is executed through the descriptor, so a child that
// dropped its privileges runs it even when the build folder is closed to that user.
class ToolArguments {
 public:
  explicit ToolArguments(const std::vector<std::string>& words);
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
