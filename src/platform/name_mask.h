#pragma once

#include <string_view>

namespace quillmar::platform {

// True when a file name matches a mask: '*' matches any run of bytes (also none), '?' exactly
// one byte, every other byte itself, case-sensitive. The mask "*.*" matches every name, also
// names without a point. No mask matches "." or "..", and the empty mask matches nothing.
[[nodiscard]] bool name_matches_mask(std::string_view name, std::string_view mask);

}  // namespace quillmar::platform
