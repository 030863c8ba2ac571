#pragma once

#include <string>
#include <vector>

namespace quillmar::platform {

// The words the program was started with, after its own name, as UTF-8 on every system: on
// Windows they are taken from the wide command line, split as Windows splits it, so that any
// Unicode file name or phrase arrives intact whatever the console's code page.
[[nodiscard]] std::vector<std::string> command_words(int argc, char** argv);

}  // namespace quillmar::platform
