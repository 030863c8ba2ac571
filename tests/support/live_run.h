#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_tool.h"

namespace quillmar::test {

// The tool running while a test steers it: sends input, waits for what it prints, signals and
// kills it. Standard input, output and error are pipes; the outputs are collected while the
// test waits on them. `in_child` runs in the child before exec (limits, user).
class LiveRun {
 public:
  explicit LiveRun(const std::vector<std::string>& words,
                   const std::function<void()>& in_child = nullptr);
  // Another program, steered the same way.
  explicit LiveRun(const OtherProgram& program);
  ~LiveRun();
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;

  [[nodiscard]] pid_t pid() const { return m_pid; }
  void send(std::string_view input);
  void signal(int signal_number);
  // Collects output until standard output holds `text`; false if the outputs ended first.
  bool wait_for_output(std::string_view text);
  // Collects output until standard error holds `text`; false if the outputs ended first.
  bool wait_for_error(std::string_view text);
  // Closes standard input, collects both outputs to their end and reaps the tool.
  ToolResult finish();

 private:
  void start(const ToolArguments& arguments, const std::function<void()>& in_child);
  bool collect();

  pid_t m_pid = -1;
  int m_input = -1;
  int m_out = -1;
  int m_err = -1;
  ToolResult m_result;
};

// True while process `pid` has a descriptor open on a file that `matches` the link text of
// (for instance "/folder/f.txt" or "/folder/#1234 (deleted)").
bool has_open_file(pid_t pid, const std::function<bool(const std::string& target)>& matches);

// True once process `pid` has ended (a zombie that waits to be reaped, or gone).
[[nodiscard]] bool has_ended(pid_t pid);

// An exclusive lock on a file, held by the test as another program would hold it: a replace run
// waits for it, which makes the run last as long as the test likes.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path);
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  // Polls until process `pid` has the locked file open, so that it cannot go on with that file
  // before the lock is released (there is no notice for that); false when it ended first.
  [[nodiscard]] bool wait_for_opener(pid_t pid) const;
  void release();

 private:
  int m_fd = -1;
  ino_t m_inode = 0;
};

}  // namespace quillmar::test
