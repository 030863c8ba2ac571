#pragma once

#include <string_view>

namespace quillmar::platform {

// Writes the text to standard output in one piece, unbuffered; returns 0 or the errno of the
// failed write (EPIPE for a closed pipe).
[[nodiscard]] int write_output(std::string_view text);
// Writes the text to standard error in one piece, unbuffered.
void write_error(std::string_view text);

}  // namespace quillmar::platform
