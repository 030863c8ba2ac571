#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/console.h"

namespace quillmar::platform {

namespace {

// Returns to the line's start and clears it.
constexpr std::string_view k_erase_line = "\r\x1b[K";

// Serialises every console write with the status line, so that no text is written while a
// status line stands on the screen.
std::mutex g_console_lock;
bool g_status_visible = false;  // guarded by g_console_lock

int write_whole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void erase_status_locked() {
  if (!g_status_visible) return;
  g_status_visible = false;
  (void)write_whole(STDERR_FILENO, k_erase_line);  // the status line is only a courtesy
}

std::size_t error_columns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace

MissingStreams open_missing_standard_streams() {
  MissingStreams missing;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    (fd == STDIN_FILENO    ? missing.input
     : fd == STDOUT_FILENO ? missing.output
                           : missing.error) = true;
    // open() takes the lowest free descriptor, which is `fd` itself: the ones below are open.
    // Without /dev/null nothing can stand in, and the descriptor stays closed.
    (void)::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  }
  return missing;
}

bool output_is_terminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

bool error_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

bool terminal_redraws_lines() {
  const char* type = std::getenv("TERM");
  return type != nullptr && *type != '\0' && std::string_view(type) != "dumb";
}

int write_output(std::string_view text) {
  const std::lock_guard guard(g_console_lock);
  erase_status_locked();
  return write_whole(STDOUT_FILENO, text);
}

void write_error(std::string_view text) {
  const std::lock_guard guard(g_console_lock);
  erase_status_locked();
  (void)write_whole(STDERR_FILENO, text);  // nowhere left to report it
}

void show_status(std::string_view text, const std::function<bool()>& still_wanted) {
  const std::size_t width = error_columns();
  // One column is left free: a line that fills the last column would wrap on some terminals,
  // and the erase would then clear only its second half.
  if (text.size() >= width) text = text.substr(0, width - 1);
  std::string line(k_erase_line);
  line.append(text);
  // A worker writing (to a terminal stopped with Ctrl-S, say) keeps the lock: this refresh is
  // then skipped, so that the main thread stays free to answer keys and signals.
  const std::unique_lock guard(g_console_lock, std::try_to_lock);
  if (!guard.owns_lock() || !still_wanted()) return;
  (void)write_whole(STDERR_FILENO, line);  // a lost status line costs nothing but the view
  g_status_visible = true;
}

void clear_status() {
  const std::lock_guard guard(g_console_lock);
  erase_status_locked();
}

}  // namespace quillmar::platform
