#pragma once

#include <string>

#include "support/pty_runner.h"

// Checks shared by the tests that drive the tool on a pseudo-terminal.
namespace quillmar::test {

// The parameter echo of a replacement run of `ss` by `sr` in `dir` with the other keys at their
// defaults, up to the question without its line end.
[[nodiscard]] std::string default_echo(const std::string& dir, const std::string& ss,
                                       const std::string& sr);

// While the tool waits for a key: it still runs, and the terminal reads single keys unechoed.
void expect_waiting_for_a_key(PtyRun& run);

// After the tool has ended: line editing and echo are back as they were, and every key typed
// was read by the tool.
void expect_terminal_restored(PtyRun& run);

// Waits until the tool has put the terminal into single-key mode, so that keys typed from now
// on are neither echoed nor held back for a line. False when the tool ended first.
[[nodiscard]] bool wait_for_single_keys(PtyRun& run);

// Waits until the process has the file open; false when it ended first.
[[nodiscard]] bool wait_until_open(PtyRun& run, const std::string& path);

}  // namespace quillmar::test
