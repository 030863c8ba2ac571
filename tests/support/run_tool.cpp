/*
 * Finds the program the tests run and starts it. tool_under_test reads the command once: the built
 * binary, or a command from QUILLMAR_TOOL with its own path separator; shown_path, windows_helper
 * and fits_command_line shape paths and command lines for that tool. ToolArguments builds argv
 * from the command and a test's words and execs it in a forked child. run_tool forks with the
 * three standard streams on pipes, feeds the given input while collecting both outputs, reaps the
 * child, and reruns once when Wine ended a Windows tool with status 1 and no output.
 */
#include "support/run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace quillmar::test {

namespace {

ToolUnderTest find_tool_under_test() {
  ToolUnderTest tool;
  const char* command = std::getenv("QUILLMAR_TOOL");
  // Unset or empty: the command is only the path QUILLMAR_BINARY, and the tool stays a Linux tool.
  if (command == nullptr || *command == '\0') {
    tool.command = {QUILLMAR_BINARY};
    return tool;
  }
  tool.is_linux_tool = false;
  const std::string text = command;
  // Splits at blanks; runs of blanks leave empty pieces, which are skipped: "wine  /x/q.exe" gives
  // "wine" and "/x/q.exe".
  for (std::size_t start = 0; start < text.size();) {
    // With no blank left, find gives npos and min turns it into the end of the text.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) tool.command.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (tool.command.empty()) throw std::runtime_error("QUILLMAR_TOOL holds no command");
  // Only the last word is checked, so "wine /x/q.exe" counts as a Windows tool and its separator
  // becomes a backslash.
  tool.is_windows_tool = tool.command.back().ends_with(".exe");
  if (tool.is_windows_tool) tool.separator = '\\';
  const char* separator = std::getenv("QUILLMAR_TOOL_SEPARATOR");
  if (separator != nullptr && *separator != '\0') {
    // Only one character is allowed; a separator given here overrides the one set for .exe.
    if (separator[1] != '\0') {
      throw std::runtime_error("QUILLMAR_TOOL_SEPARATOR is not one character");
    }
    tool.separator = separator[0];
  }
  return tool;
}

}  // namespace

const ToolUnderTest& tool_under_test() {
  // Built on first use only; a throw leaves it unbuilt, so the next call tries again.
  static const ToolUnderTest tool = find_tool_under_test();
  return tool;
}

std::string tool_description() {
  std::string text;
  for (const std::string& word : tool_under_test().command) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

// Example: folder "/t/d", relative "a/b.txt" and a backslash separator give "/t/d\a\b.txt"; an
// empty folder gives "\a\b.txt".
std::string shown_path(std::string_view folder, std::string_view relative) {
  const char separator = tool_under_test().separator;
  std::string path(folder);
  // A folder given with a final "/" (or the tool's own separator) is joined as it stands.
  if (path.empty() || (path.back() != '/' && path.back() != separator)) path += separator;
  for (const char c : relative) path += c == '/' ? separator : c;
  return path;
}

OtherProgram windows_helper(std::string_view program_name, const std::vector<std::string>& words) {
  OtherProgram program{tool_under_test().command};
  // Swaps the last word's file name for program_name and keeps its folder: "/x/q.exe" and "h.exe"
  // give "/x/h.exe"; with no slash, npos + 1 is 0 and the name stands alone.
  std::string& tool = program.command.back();
  tool = tool.substr(0, tool.rfind('/') + 1).append(program_name);
  program.command.insert(program.command.end(), words.begin(), words.end());
  return program;
}

bool fits_command_line(const std::vector<std::string>& words) {
  if (!tool_under_test().is_windows_tool) return true;
  // Each word with a blank before it and room for quotes; the program's own path comes first.
  std::size_t length = tool_under_test().command.back().size() + 3;
  for (const std::string& word : words) length += word.size() + 3;
  return length <= 32767;
}

bool leave_case_out(std::string_view name, std::string_view reason) {
  std::string note = "case left out: ";
  note.append(name).append(": ").append(reason).append("\n");
  (void)!::write(STDERR_FILENO, note.data(), note.size());
  // Always true, so a call can stand in a condition that skips the case.
  return true;
}

ToolArguments::ToolArguments(const std::vector<std::string>& words) {
  const ToolUnderTest& tool = tool_under_test();
  if (tool.is_linux_tool) {
    // The Linux binary is opened here, in the parent, so the child execs this very file with
    // fexecve; a missing binary throws before any fork.
    m_tool = ::open(tool.command.front().c_str(), O_RDONLY | O_CLOEXEC);
    if (m_tool < 0) throw std::runtime_error("cannot open " + tool.command.front());
  }
  m_words = tool.command;
  m_words.insert(m_words.end(), words.begin(), words.end());
  // m_argv points into the strings of m_words, so m_words must not change after this.
  for (std::string& w : m_words) m_argv.push_back(w.data());
  m_argv.push_back(nullptr);
}

// Another program is not opened first; exec finds it by the path in its first word.
ToolArguments::ToolArguments(const OtherProgram& program) : m_words(program.command) {
  if (m_words.empty()) throw std::runtime_error("no program to start");
  for (std::string& w : m_words) m_argv.push_back(w.data());
  m_argv.push_back(nullptr);
}

ToolArguments::~ToolArguments() {
  if (m_tool >= 0) ::close(m_tool);
}

// Runs in the forked child; _exit(127) is reached only when exec failed, and skips the parent's
// exit handlers and buffers.
void ToolArguments::exec() const {
  if (m_tool >= 0) {
    ::fexecve(m_tool, m_argv.data(), environ);
  } else {
    ::execv(m_argv.front(), m_argv.data());
  }
  ::_exit(127);
}

namespace {

ToolResult run_once(const std::vector<std::string>& words, const ToolOptions& options) {
  int in_pipe[2];
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Built before fork so that the child only redirects and execs; the opened binary is
  // close-on-exec.
  const ToolArguments arguments(words);

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::dup2(in_pipe[0], STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    // Runs after the redirection, before exec.
    if (options.in_child) options.in_child();
    arguments.exec();
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // With SIGPIPE ignored, a write to a tool that stopped reading fails with EPIPE, and the write
  // branch then closes the input.
  std::signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  // No input: closing at once gives the tool end of input on its first read.
  if (options.input.empty()) {
    ::close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  ToolResult result;
  // The input slot is polled only while input stays open; count drops to 2 once in_pipe[1] is -1.
  pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
  int open_outputs = 2;
  // Input is written piece by piece as the pipe takes it while outputs are read, so a large input
  // and large outputs cannot block each other.
  while (open_outputs > 0) {
    const nfds_t count = in_pipe[1] >= 0 ? 3 : 2;
    // Any other poll failure leaves the loop; the child is still reaped below.
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      // A hang-up also sets revents; read then returns 0 and that output is counted as ended.
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_outputs;
      }
    }
    if (in_pipe[1] >= 0 && fds[2].revents != 0) {
      const ssize_t n =
          ::write(in_pipe[1], options.input.data() + written, options.input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A failed write or the last byte closes input, which tells the tool its input ended.
      if (n <= 0 || written == options.input.size()) {
        ::close(in_pipe[1]);
        in_pipe[1] = -1;
      }
    }
  }
  // Input still open when both outputs ended, as when the tool stopped before reading all of it.
  if (in_pipe[1] >= 0) ::close(in_pipe[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace

ToolResult run_tool(const std::vector<std::string>& words, const ToolOptions& options) {
  ToolResult result = run_once(words, options);
  // Wine now and then ends a program it is starting with status 1, before the program has
  // written or done anything. The tool never ends with 1 without saying why, and every run
  // writes something first, so such a run is Wine's failure: it is said and run again.
  if (tool_under_test().is_windows_tool && result.status == 1 && result.out.empty() &&
      result.err.empty()) {
    std::fprintf(stderr,
                 "note: Wine ended the tool with status 1 before it wrote anything; it runs "
                 "again\n");
    // One rerun only; its result is returned whatever it holds.
    result = run_once(words, options);
  }
  return result;
}

}  // namespace quillmar::test
