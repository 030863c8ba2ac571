#pragma once

#include <string>
#include <string_view>
#include <vector>

struct termios;

namespace quillmar::test {

// Where the tool's standard output and error go instead of the terminal; empty: the terminal.
struct PtyStreams {
  std::string output_file;
  std::string error_file;
  // TERM as the tool sees it; empty: not set at all.
  std::string terminal_type = "xterm";
};

// The built tool running on a pseudo-terminal of its own: standard input, output and error are
// the terminal (unless `streams` sends output or error to a file), which is the tool's
// controlling terminal. The terminal starts with the usual
// line editing and echo, but without output processing, so the output arrives byte for byte.
// The test keeps a descriptor of the terminal open as well, so that its settings can be read
// while the tool runs and after it has ended.
//
// Every wait ends after a generous safety limit so that a hanging tool fails the test instead
// of blocking the suite; the limit is far beyond any normal run and measures nothing.
class PtyRun {
 public:
  explicit PtyRun(const std::vector<std::string>& words, const PtyStreams& streams = {});
  ~PtyRun();  // kills the tool if it still runs
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  // Reads until the output so far contains `text`; false when the output ended (or the
  // safety limit passed) without it.
  [[nodiscard]] bool read_until(std::string_view text);
  // Everything read so far.
  [[nodiscard]] const std::string& output() const { return m_output; }
  // Types keys on the terminal, as a user would: no line end is added.
  void type(std::string_view keys);
  // True while the tool has not ended.
  [[nodiscard]] bool running();
  // Sends a signal to the tool.
  void send_signal(int signal_number);
  // Waits for the tool to end; then the exit status, or -1 if a signal ended it (or it did not
  // end within the safety limit).
  [[nodiscard]] int wait_exit();
  // The tool's process id.
  [[nodiscard]] int pid() const { return m_pid; }
  // The signal that ended the tool, or 0.
  [[nodiscard]] int exit_signal() const { return m_signal; }
  // The terminal's settings as the tool sees them now.
  [[nodiscard]] bool terminal_settings(::termios& settings) const;
  // After the tool has ended: true when typed input is still waiting in the terminal, that is
  // when the tool ended without reading a key it should have waited for.
  [[nodiscard]] bool input_left_unread() const;
  // After the tool has ended: closes the terminal and reads what output remains, to its end.
  void read_rest();

 private:
  void read_some(int timeout_ms);

  int m_master = -1;
  int m_slave = -1;
  int m_pid = -1;
  bool m_reaped = false;
  int m_status = -1;
  int m_signal = 0;
  bool m_output_ended = false;
  std::string m_output;
};

}  // namespace quillmar::test
