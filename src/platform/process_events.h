#pragma once

#include <cstddef>
#include <memory>

namespace quillmar::platform {

// What ended a wait of the main thread.
enum class WaitOutcome {
  key,           // a key was pressed (or one byte arrived on standard input)
  end_of_input,  // standard input is closed or unreadable
  run_finished,  // the run signalled that it is over
  stop_signal,   // SIGINT, SIGTERM, SIGHUP or SIGQUIT arrived (Windows: Ctrl-C, Ctrl-Break,
                 // the console window closed, a logoff or a shutdown)
  timeout,       // the time given to the wait passed first
};

// The process's stop signals, the terminal's key input and the end of a run, brought together
// so that the main thread can wait for whichever comes first. Create it on the main thread
// before any other thread starts: it blocks the stop signals for every thread created later,
// ignores SIGPIPE and SIGXFSZ (a full pipe or a file-size limit then arrives as an error), and
// puts a terminal on standard input into single-key mode without echo until it is destroyed.
// On Windows it handles the console's Ctrl-C, Ctrl-Break and close events instead of signals,
// and sets a console on standard input to single keys without echo.
class ProcessEvents {
 public:
  ProcessEvents();
  ~ProcessEvents();
  ProcessEvents(const ProcessEvents&) = delete;
  ProcessEvents& operator=(const ProcessEvents&) = delete;

  [[nodiscard]] bool input_is_terminal() const { return m_terminal; }
  // Reads one key (terminal) or one byte (anything else). Returns the key, or -1 at end of
  // input; a stop signal ends the wait too and is reported by stop_signal(). A key that sends
  // several bytes (an arrow, a function key) is read whole and returned as its first byte,
  // ESC, so that none of its bytes is left for the shell. On a Windows console the key is the
  // character it types (its code point), and ESC for a key that types none.
  [[nodiscard]] int read_key();
  // Waits for a key press (terminal only), the end of the run or a stop signal, or for
  // `timeout_ms` milliseconds when that is not negative. With `watch_keys` false, or when
  // standard input is not a terminal, keys are not waited for.
  [[nodiscard]] WaitOutcome wait(bool watch_keys, int timeout_ms = -1);
  // Called from any thread: the run is over.
  void signal_run_finished();
  // The stop signal received so far, or 0. On Windows, the C signal nearest to the stop:
  // SIGINT for Ctrl-C, SIGBREAK for Ctrl-Break, SIGTERM for a close, logoff or shutdown.
  [[nodiscard]] int stop_signal() const { return m_signal; }

 private:
  // What the system needs to watch: its descriptors or handles, and the terminal's settings
  // from before single-key mode.
  struct State;

  [[nodiscard]] WaitOutcome wait_for(bool watch_keys, bool watch_run, int timeout_ms, int* key);
  void read_rest_of_key();

  bool m_terminal = false;
  int m_signal = 0;
  std::unique_ptr<State> m_state;
};

// The exit status of a run ended by the stop that stop_signal() reported, as the system's
// shells expect it: 128 + the signal number on Linux, STATUS_CONTROL_C_EXIT on Windows.
[[nodiscard]] int stop_exit_status(int stop);
// The exit status of a run whose reader closed its output: 141 (128 + SIGPIPE) on Linux, 2 on
// Windows.
[[nodiscard]] int closed_output_exit_status();

}  // namespace quillmar::platform

namespace quillmar::platform {

// Lets the process hold as many open files as its hard limit allows: every folder with
// files still being processed keeps one open. Windows has no such limit to raise.
void raise_open_file_limit();
// How many files the process may hold open at once.
[[nodiscard]] std::size_t open_file_limit();

}  // namespace quillmar::platform
