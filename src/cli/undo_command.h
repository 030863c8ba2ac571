#pragma once

#include "cli/command_line.h"
#include "platform/process_events.h"

namespace quillmar {

// `quillmar undo`: shows the newest replace run of the undo journal, asks "Do undo? (Y)" as a
// replace run asks, and puts back every file of that run still as the run left it. Returns
// the exit status: 0 when every file was put back, 1 when one was left as it is (named on
// standard error), when the question was declined or when there is nothing to undo, 2 for a
// wrong command line or a journal that cannot be used (another undo at work among them).
[[nodiscard]] int run_undo_command(platform::ProcessEvents& events, const CommandLine& command,
                                   bool echo_on_error);

}  // namespace quillmar
