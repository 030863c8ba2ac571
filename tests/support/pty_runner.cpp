#include "support/pty_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>

#include "support/run_tool.h"

namespace quillmar::test {

namespace {

// Only keeps a hanging tool from blocking the suite forever; no run comes near it.
constexpr auto k_safety_limit = std::chrono::seconds(60);

int milliseconds_left(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

PtyRun::PtyRun(const std::vector<std::string>& words, const PtyStreams& streams) {
  m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  char name[128];
  if (::ptsname_r(m_master, name, sizeof name) != 0) throw std::runtime_error("ptsname failed");
  m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_slave < 0) throw std::runtime_error("cannot open the terminal");
  termios settings{};
  if (::tcgetattr(m_slave, &settings) != 0) throw std::runtime_error("tcgetattr failed");
  settings.c_oflag &= static_cast<tcflag_t>(~OPOST);  // "\n" stays "\n"
  settings.c_lflag |= ICANON | ECHO | ISIG;
  if (::tcsetattr(m_slave, TCSANOW, &settings) != 0) throw std::runtime_error("tcsetattr failed");

  const ToolArguments arguments(words);
  // The tool's environment: this one with TERM as asked, made before fork so that the child
  // only points the environment at it.
  std::vector<std::string> variables;
  for (char** v = environ; *v != nullptr; ++v) {
    if (!std::string_view(*v).starts_with("TERM=")) variables.emplace_back(*v);
  }
  if (!streams.terminal_type.empty()) variables.push_back("TERM=" + streams.terminal_type);
  std::vector<char*> environment;
  for (std::string& v : variables) environment.push_back(v.data());
  environment.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // A new session whose controlling terminal is the pseudo-terminal.
    if (::setsid() < 0) ::_exit(126);
    const int terminal = ::open(name, O_RDWR);
    if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) ::_exit(126);
    ::dup2(terminal, STDIN_FILENO);
    ::dup2(terminal, STDOUT_FILENO);
    ::dup2(terminal, STDERR_FILENO);
    if (terminal > STDERR_FILENO) ::close(terminal);
    const auto to_file = [](const std::string& path, int fd) {
      if (path.empty()) return;
      const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (file < 0 || ::dup2(file, fd) < 0) ::_exit(126);
      ::close(file);
    };
    to_file(streams.output_file, STDOUT_FILENO);
    to_file(streams.error_file, STDERR_FILENO);
    environ = environment.data();
    arguments.exec();
  }
  m_pid = child;
}

PtyRun::~PtyRun() {
  if (m_pid > 0 && !m_reaped) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (m_slave >= 0) ::close(m_slave);
  if (m_master >= 0) ::close(m_master);
}

void PtyRun::read_some(int timeout_ms) {
  pollfd fd{m_master, POLLIN, 0};
  const int ready = ::poll(&fd, 1, timeout_ms);
  if (ready < 0 && errno == EINTR) return;
  if (ready <= 0) {
    m_output_ended = true;  // nothing within the safety limit: treat as the end
    return;
  }
  char buffer[4096];
  const ssize_t n = ::read(m_master, buffer, sizeof buffer);
  if (n > 0) {
    m_output.append(buffer, static_cast<std::size_t>(n));
  } else if (!(n < 0 && (errno == EINTR || errno == EAGAIN))) {
    m_output_ended = true;  // EIO: every descriptor of the terminal is closed
  }
}

bool PtyRun::read_until(std::string_view text) {
  const auto deadline = std::chrono::steady_clock::now() + k_safety_limit;
  while (m_output.find(text) == std::string::npos) {
    if (m_output_ended) return false;
    read_some(milliseconds_left(deadline));
  }
  return true;
}

void PtyRun::type(std::string_view keys) {
  std::size_t written = 0;
  while (written < keys.size()) {
    const ssize_t n = ::write(m_master, keys.data() + written, keys.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot type on the terminal");
    written += static_cast<std::size_t>(n);
  }
}

bool PtyRun::running() {
  if (m_reaped) return false;
  int status = 0;
  const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
  if (done != m_pid) return true;
  m_reaped = true;
  if (WIFEXITED(status)) m_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) m_signal = WTERMSIG(status);
  return false;
}

void PtyRun::send_signal(int signal_number) {
  if (!m_reaped) ::kill(m_pid, signal_number);
}

int PtyRun::wait_exit() {
  if (m_reaped) return m_status;
  // A descriptor of the process becomes readable when it ends, which lets the wait have a limit.
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
  if (process >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + k_safety_limit;
    for (;;) {
      pollfd fd{process, POLLIN, 0};
      const int ready = ::poll(&fd, 1, milliseconds_left(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) ::kill(m_pid, SIGKILL);  // hanging: end it, and the test fails
      break;
    }
    ::close(process);
  }
  int status = 0;
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_reaped = true;
  if (WIFEXITED(status)) m_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) m_signal = WTERMSIG(status);
  return m_status;
}

bool PtyRun::terminal_settings(termios& settings) const {
  return ::tcgetattr(m_slave, &settings) == 0;
}

bool PtyRun::input_left_unread() const {
  // Line editing holds back a key without Enter; without it the key is readable at once.
  termios saved{};
  if (::tcgetattr(m_slave, &saved) != 0) throw std::runtime_error("tcgetattr failed");
  termios single_keys = saved;
  single_keys.c_lflag &= static_cast<tcflag_t>(~ICANON);
  if (::tcsetattr(m_slave, TCSANOW, &single_keys) != 0)
    throw std::runtime_error("tcsetattr failed");
  // A poll of the terminal first hands on whatever was typed, so no key in transit is missed.
  pollfd fd{m_slave, POLLIN, 0};
  const bool unread = ::poll(&fd, 1, 0) > 0;
  (void)::tcsetattr(m_slave, TCSANOW, &saved);
  return unread;
}

void PtyRun::read_rest() {
  if (m_slave >= 0) {
    ::close(m_slave);
    m_slave = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + k_safety_limit;
  while (!m_output_ended) read_some(milliseconds_left(deadline));
}

}  // namespace quillmar::test
