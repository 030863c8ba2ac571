#pragma once

#include <functional>
#include <string_view>

namespace quillmar::platform {

// Gives descriptors 0, 1 and 2 a file each when the process was started with any of them
// closed: /dev/null stands in, so that no file the program opens later is taken for standard
// input, output or error. On Windows a standard handle that is missing, or names nothing open,
// is given the NUL device. Call it first, before anything opens a file. Tells which of the
// three were missing.
struct MissingStreams {
  bool input = false;
  bool output = false;
  bool error = false;
};
[[nodiscard]] MissingStreams open_missing_standard_streams();

// Whether standard output, and standard error, is a terminal (on Windows, a console).
[[nodiscard]] bool output_is_terminal();
[[nodiscard]] bool error_is_terminal();
// Whether the terminal can redraw a line in place, as the status line needs: not when its type
// is unknown (TERM unset or empty) or "dumb" (an editor's shell buffer, a serial console). A
// Windows console always can.
[[nodiscard]] bool terminal_redraws_lines();

// Writes the text to standard output in one piece, unbuffered; returns 0 or the errno of the
// failed write (EPIPE for a closed pipe). A status line on the screen is erased first. The text
// is UTF-8; a Windows console is given it as UTF-16, so that every name shows as it is, and
// anything else receives the UTF-8 bytes.
[[nodiscard]] int write_output(std::string_view text);
// Writes the text to standard error in one piece, unbuffered. A status line on the screen is
// erased first.
void write_error(std::string_view text);

// Shows one line of progress on standard error in place of the previous one, cut to the
// terminal's width, without a line end; the next write_output or write_error erases it first.
// Checked under the console's lock: when `still_wanted` returns false nothing is drawn, so a
// run that is over (its summary written) is never followed by a stale status line. Never waits
// for the lock: while another thread writes, this line is skipped.
void show_status(std::string_view text, const std::function<bool()>& still_wanted);
// Erases the status line if one is on the screen.
void clear_status();

}  // namespace quillmar::platform
