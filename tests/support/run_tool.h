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

// The argument vector for exec of the built tool with the words given, built before fork so
// the child only calls exec.
class ToolArguments {
 public:
  explicit ToolArguments(const std::vector<std::string>& words);
  ToolArguments(const ToolArguments&) = delete;
  ToolArguments& operator=(const ToolArguments&) = delete;

  [[nodiscard]] char* const* argv() const { return m_argv.data(); }

 private:
  std::vector<std::string> m_words;  // the argv pointers point into these
  std::vector<char*> m_argv;
};

}  // namespace quillmar::test
