#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <system_error>

#include "platform/process_events.h"

namespace quillmar::platform {

namespace {

constexpr unsigned char k_escape = 0x1b;

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
  return set;
}

}  // namespace

struct ProcessEvents::State {
  int signal_fd = -1;
  int run_fd = -1;
  bool terminal_changed = false;
  ::termios saved_terminal{};
};

ProcessEvents::ProcessEvents() : m_state(std::make_unique<State>()) {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  const sigset_t set = stop_signal_set();
  // Blocked here, the signals stay blocked in every thread started later and arrive only
  // through the descriptor, so no thread is ever interrupted in the middle of a file.
  (void)pthread_sigmask(SIG_BLOCK, &set, nullptr);
  m_state->signal_fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  m_state->run_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_state->signal_fd < 0 || m_state->run_fd < 0) {
    // Without them the end of the run could never be noticed (descriptors can run out this
    // early under a tight limit): fail at once, with the reason.
    const int error = errno;
    if (m_state->signal_fd >= 0) ::close(m_state->signal_fd);
    if (m_state->run_fd >= 0) ::close(m_state->run_fd);
    throw std::system_error(error, std::generic_category(), "cannot watch for signals and keys");
  }

  // A terminal counts only while this process runs in its foreground: a background job must
  // neither change the terminal's mode under the shell nor stop on reading it.
  m_terminal = ::isatty(STDIN_FILENO) == 1 && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
  if (m_terminal) {
    if (::tcgetattr(STDIN_FILENO, &m_state->saved_terminal) == 0) {
      ::termios single_key = m_state->saved_terminal;
      single_key.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      single_key.c_cc[VMIN] = 1;
      single_key.c_cc[VTIME] = 0;
      m_state->terminal_changed = ::tcsetattr(STDIN_FILENO, TCSANOW, &single_key) == 0;
    }
  }
}

ProcessEvents::~ProcessEvents() {
  if (m_state->terminal_changed) (void)::tcsetattr(STDIN_FILENO, TCSANOW, &m_state->saved_terminal);
  if (m_state->signal_fd >= 0) ::close(m_state->signal_fd);
  if (m_state->run_fd >= 0) ::close(m_state->run_fd);
}

void ProcessEvents::signal_run_finished() {
  const std::uint64_t one = 1;
  (void)!::write(m_state->run_fd, &one, sizeof one);  // an eventfd write of 1 cannot fail here
}

void ProcessEvents::read_rest_of_key() {
  // The bytes of one key are sent together, but a slow line may hand them on a little apart:
  // each is given a short moment to arrive. A lone ESC then costs that moment once.
  constexpr int k_next_byte_ms = 30;
  constexpr int k_longest_sequence = 32;
  const auto next_byte = []() -> int {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (::poll(&fd, 1, k_next_byte_ms) <= 0 || (fd.revents & POLLIN) == 0) return -1;
    unsigned char c = 0;
    return ::read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
  };
  const int introducer = next_byte();
  if (introducer == 'O') {
    (void)next_byte();  // SS3: one final byte (F1 to F4, keypad keys)
  } else if (introducer == '[') {
    // CSI: parameter and intermediate bytes up to one final byte from '@' to '~'.
    for (int i = 0; i < k_longest_sequence; ++i) {
      const int c = next_byte();
      if (c < 0 || (c >= 0x40 && c <= 0x7e)) return;
    }
  }
  // Any other byte after ESC is the key pressed together with Alt, and belongs to it.
}

WaitOutcome ProcessEvents::wait_for(bool watch_keys, bool watch_run, int timeout_ms, int* key) {
  for (;;) {
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {m_state->signal_fd, POLLIN, 0};
    const nfds_t run_index = count;
    if (watch_run) fds[count++] = {m_state->run_fd, POLLIN, 0};
    const nfds_t key_index = count;
    if (watch_keys) fds[count++] = {STDIN_FILENO, POLLIN, 0};

    const int ready = ::poll(fds, count, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitOutcome::end_of_input;
    }
    if (ready == 0) return WaitOutcome::timeout;
    if (fds[0].revents != 0) {
      signalfd_siginfo info{};
      if (::read(m_state->signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        m_signal = static_cast<int>(info.ssi_signo);
        return WaitOutcome::stop_signal;
      }
    }
    if (watch_run && fds[run_index].revents != 0) return WaitOutcome::run_finished;
    if (watch_keys && fds[key_index].revents != 0) {
      if ((fds[key_index].revents & POLLNVAL) != 0) return WaitOutcome::end_of_input;
      unsigned char c = 0;
      const ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n == 1) {
        if (c == k_escape && m_terminal) read_rest_of_key();
        *key = c;
        return WaitOutcome::key;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return WaitOutcome::end_of_input;
    }
  }
}

void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);  // the default limit is enough for most trees
}

std::size_t open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

int stop_exit_status(int stop) {
  return 128 + stop;
}

int closed_output_exit_status() {
  return 128 + SIGPIPE;
}

std::string_view stop_status_help() {
  return "\t128+n  stopped by signal n; 130 also when stopped by a key\n"
         "\t141  standard output was a closed pipe\n";
}

}  // namespace quillmar::platform
