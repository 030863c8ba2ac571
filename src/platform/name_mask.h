#pragma once

#include <string_view>

namespace quillmar::platform {

// How a mask compares letters with a file name's letters.
enum class MaskLetterCase {
  exact,             // every byte only itself (Linux: "a.TXT" is another name than "a.txt")
  ascii_insensitive  // ASCII letters match either case (Windows); other bytes only themselves
};

// The letter rule of this system's file names: exact on Linux, ASCII letters in either case on
// Windows, as the system's own tools match names there.
[[nodiscard]] MaskLetterCase system_mask_letter_case();

// True when a file name matches a mask: '*' matches any run of bytes (also none), '?' exactly
// one byte, every other byte itself, letters compared by `letter_case`. The mask "*.*" matches
// every name, also names without a point. No mask matches "." or "..", and the empty mask
// matches nothing.
[[nodiscard]] bool name_matches_mask(std::string_view name, std::string_view mask,
                                     MaskLetterCase letter_case);

// The same by this system's letter rule.
[[nodiscard]] inline bool name_matches_mask(std::string_view name, std::string_view mask) {
  return name_matches_mask(name, mask, system_mask_letter_case());
}

}  // namespace quillmar::platform
