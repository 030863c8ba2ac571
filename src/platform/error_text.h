#pragma once

// The text of an error, in the one vocabulary of this layer (errno values).

#include <string>

namespace quillmar::platform {

// The text of an errno value, safe from any thread.
[[nodiscard]] std::string error_text(int error);

}  // namespace quillmar::platform
