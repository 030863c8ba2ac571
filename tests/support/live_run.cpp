/*
 * Starts the tool or another program with its standard streams on pipes and lets a test steer it
 * step by step. collect polls both output pipes and appends what arrives to m_result; every wait
 * and finish loop on it. finish closes input, drains both outputs, reaps the child and records its
 * status or signal, and the destructor kills and finishes a run still alive. The free helpers read
 * /proc to see which files a process holds open and whether it has ended, and HeldLock holds an
 * flock so that a test can stall a run on one file.
 */
#include "support/live_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace quillmar::test {

LiveRun::LiveRun(const std::vector<std::string>& words, const std::function<void()>& in_child) {
  start(ToolArguments(words), in_child);
}

LiveRun::LiveRun(const OtherProgram& program) {
  start(ToolArguments(program), nullptr);
}

void LiveRun::start(const ToolArguments& arguments, const std::function<void()>& in_child) {
  int in_pipe[2];
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Ignored so that a write to a tool that has closed its input fails with EPIPE instead of
  // killing the test.
  std::signal(SIGPIPE, SIG_IGN);
  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    ::dup2(in_pipe[0], STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    // Runs in the child after the streams are redirected and before exec.
    if (in_child) in_child();
    arguments.exec();
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  m_input = in_pipe[1];
  m_out = out_pipe[0];
  m_err = err_pipe[0];
}

LiveRun::~LiveRun() {
  // finish sets m_pid to -1, so a run already finished is neither killed nor reaped twice.
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    (void)finish();
  }
}

void LiveRun::send(std::string_view input) {
  // After finish m_input is -1 and the input is dropped.
  if (m_input >= 0) (void)!::write(m_input, input.data(), input.size());
}

void LiveRun::signal(int signal_number) {
  ::kill(m_pid, signal_number);
}

bool LiveRun::wait_for_output(std::string_view text) {
  while (m_result.out.find(text) == std::string::npos) {
    if (!collect()) return false;
  }
  return true;
}

bool LiveRun::wait_for_error(std::string_view text) {
  while (m_result.err.find(text) == std::string::npos) {
    if (!collect()) return false;
  }
  return true;
}

ToolResult LiveRun::finish() {
  // Closing input first lets a tool that reads to the end of its input finish, so the drain below
  // can end.
  if (m_input >= 0) ::close(m_input);
  m_input = -1;
  while (collect()) {
  }
  int status = 0;
  // Retried when a signal interrupts the wait.
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
  if (WIFEXITED(status)) m_result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) m_result.signal = WTERMSIG(status);
  return m_result;
}

bool LiveRun::collect() {
  // Both outputs ended: nothing more can arrive, which ends every wait loop.
  if (m_out < 0 && m_err < 0) return false;
  pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
  // An interrupted poll counts as progress so callers poll again; any other failure ends the
  // waits.
  if (::poll(fds, 2, -1) < 0) return errno == EINTR;
  for (int i = 0; i < 2; ++i) {
    // A closed output keeps fd -1 here, which poll skips and this loop passes over.
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buf[65536];
    const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    int& fd = i == 0 ? m_out : m_err;
    // A read of zero (end of output) or a failure closes that output and sets its member to -1
    // through the reference.
    if (n > 0) {
      (i == 0 ? m_result.out : m_result.err).append(buf, static_cast<std::size_t>(n));
    } else {
      ::close(fd);
      fd = -1;
    }
  }
  return true;
}

bool has_open_file(pid_t pid, const std::function<bool(const std::string& target)>& matches) {
  const std::string fd_folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* listing = ::opendir(fd_folder.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(listing)) {
    char target[4096];
    const std::string link = fd_folder + "/" + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    // readlink does not end the text with a null, so n bounds it; "." and ".." are no links and
    // give n < 0.
    if (n > 0 && matches(std::string(target, static_cast<std::size_t>(n)))) {
      found = true;
      break;
    }
  }
  ::closedir(listing);
  return found;
}

bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No stat file to read: the process is gone, already reaped.
  if (!std::getline(stat, line)) return true;
  // The name in parentheses may itself hold ')', so the last one is taken; the state letter
  // follows after a blank, as in "1234 (tool) Z ...", a zombie.
  const std::size_t name_end = line.rfind(')');
  return name_end == std::string::npos || line.compare(name_end, 3, ") Z") == 0;
}

HeldLock::HeldLock(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  struct stat st {};
  // flock blocks until any other holder lets go; the inode kept lets wait_for_opener recognise the
  // file whatever path the link shows.
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || ::flock(m_fd, LOCK_EX) != 0) {
    throw std::runtime_error("cannot lock " + path);
  }
  m_inode = st.st_ino;
}

bool HeldLock::wait_for_opener(pid_t pid) const {
  // Compares inodes rather than paths, so the same file reached by another spelling still matches.
  const auto opened = [this](const std::string& target) {
    struct stat st {};
    return ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_ino == m_inode;
  };
  while (!has_open_file(pid, opened)) {
    // Checked after each miss so that a run that ended without opening the file does not poll
    // forever.
    if (has_ended(pid)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void HeldLock::release() {
  // Closing the descriptor drops the lock; -1 keeps the destructor from closing it again.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

}  // namespace quillmar::test
