#pragma once

// Watching a run from the main thread: keys and stop signals while the workers search, the
// status line of a long run, a stop that does not wait for storage that does not answer, and
// the exit status a run ends with.

#include <cstdint>

#include "platform/process_events.h"
#include "state/run_control.h"
#include "state/search_settings.h"

namespace quillmar {

inline constexpr int k_status_failed = 1;  // a file could not be rewritten, or nothing confirmed
inline constexpr int k_status_trouble =
    2;  // a wrong command line, or something not read or written

// Which of the standard streams a user watches on a terminal.
struct Console {
  bool keys = false;     // standard input is the terminal, with this process in its foreground
  bool output = false;   // standard output is a terminal
  bool error = false;    // standard error is a terminal
  bool redraws = false;  // that terminal can redraw a line in place

  // A prompt nobody can see must not keep the tool waiting.
  [[nodiscard]] bool waits_for_key() const { return keys && output; }
  // The replace question is asked on the terminal; with standard output sent elsewhere the
  // user reads what is being confirmed on standard error.
  [[nodiscard]] bool echo_on_error() const { return keys && !output && error; }
  [[nodiscard]] bool shows_progress() const { return output && error && redraws; }
};

// How the main thread ended the run early: not at all, by a key, or by a stop signal.
struct Stop {
  bool by_key = false;
  int signal_number = 0;
  std::uint64_t files_done = 0;  // by then
  bool final_key = false;        // the run was over: the key answered the final prompt
};

// The exit status once everything is over. A failed rewrite wins over everything else; a stop
// by a signal or a key over the rest. A key stops the run as Ctrl-C does, and ends it alike.
// Says that a key stopped the run, after how many files.
void say_stopped_by_key(std::uint64_t files_done);

[[nodiscard]] int exit_status(const RunControl& control, const Stop& stop, bool words_ignored);

// Runs the search until it ends, a key is pressed or a stop signal arrives. Meanwhile, on a
// terminal, a long run shows its progress in a status line on standard error. A stopped run
// whose files in progress wait for storage that does not answer ends the process.
[[nodiscard]] Stop run_search(platform::ProcessEvents& events, const Console& console,
                              RunControl& control, const SearchSettings& settings,
                              bool words_ignored);

}  // namespace quillmar
