#pragma once

namespace quillmar {

// The whole life of the main thread: command line, confirmation, the run, the final key.
// Returns the process's exit status.
[[nodiscard]] int run_main(int argc, char** argv);

}  // namespace quillmar
