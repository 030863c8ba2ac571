#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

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

// The keys that may follow a confirming key on a terminal and belong to the answer, not to the
// run: the rest of a typed "yes" (in any case) and one line end (CR, LF, or CR then LF), each
// typed within a moment of the key before it. People answer a question with a word and Enter;
// those keys must not stop the run the answer started. Plain data, the same on every system.
class AnswerTail {
 public:
  using Clock = std::chrono::steady_clock;
  // How long after the key before it a key of the answer may still come: a slow typist's pace,
  // with room for a busy machine that reads the keys late.
  static constexpr std::chrono::milliseconds k_grace{1000};

  // Starts the tail of the answer `key` given at `when`: only y or Y has one.
  void start(int key, Clock::time_point when);
  // True when `key`, read at `when`, belongs to the answer and is to be dropped. The first key
  // that does not, or that comes too late, ends the tail and is a key like any other.
  [[nodiscard]] bool absorbs(int key, Clock::time_point when);

 private:
  bool m_open = false;
  std::string_view m_letters;  // what is still to come of "yes"
  int m_line_end = 0;          // the line end taken so far, 0 for none
  Clock::time_point m_last{};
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
  // Called after `key` confirmed a question on a terminal: the line end and the rest of a word
  // typed with it are taken as part of the answer by the reads and waits that follow.
  void begin_answer_tail(int key);
  // Called from any thread: the run is over.
  void signal_run_finished();
  // The stop signal received so far, or 0. On Windows, the C signal nearest to the stop:
  // SIGINT for Ctrl-C, SIGBREAK for Ctrl-Break, SIGTERM for a close, logoff or shutdown.
  [[nodiscard]] int stop_signal() const { return m_signal; }

 private:
  // What the system needs to watch: its descriptors or handles, and the terminal's settings
  // from before single-key mode.
  struct State;

  // The system's wait; next_event is the same with the keys of an answer's tail dropped.
  [[nodiscard]] WaitOutcome wait_for(bool watch_keys, bool watch_run, int timeout_ms, int* key);
  [[nodiscard]] WaitOutcome next_event(bool watch_keys, bool watch_run, int timeout_ms, int* key);
  void read_rest_of_key();

  bool m_terminal = false;
  int m_signal = 0;
  AnswerTail m_answer_tail;
  std::unique_ptr<State> m_state;
};

// The exit status of a run ended by the stop that stop_signal() reported, as the system's
// shells expect it: 128 + the signal number on Linux, STATUS_CONTROL_C_EXIT on Windows.
[[nodiscard]] int stop_exit_status(int stop);
// The exit status of a run whose reader closed its output: 141 (128 + SIGPIPE) on Linux, 2 on
// Windows.
[[nodiscard]] int closed_output_exit_status();
// The lines of the help text that explain those two statuses, each "\t<status>  <meaning>\n".
[[nodiscard]] std::string_view stop_status_help();

}  // namespace quillmar::platform

namespace quillmar::platform {

// Lets the process hold as many open files as its hard limit allows: every folder with
// files still being processed keeps one open. Windows has no such limit to raise.
void raise_open_file_limit();
// How many files the process may hold open at once.
[[nodiscard]] std::size_t open_file_limit();

}  // namespace quillmar::platform
