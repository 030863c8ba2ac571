#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillmar::platform {

// One record of a Windows console's input, reduced to what decides whether it is a key press.
// Plain data, so that the rules below are the same and testable on every system.
struct ConsoleInputRecord {
  bool is_key_event = false;      // a keyboard record; mouse, focus, size and menu records are not
  bool key_down = false;          // pressed, not released
  std::uint16_t virtual_key = 0;  // the key's Windows virtual-key code
  char16_t character = 0;         // the UTF-16 unit it types, 0 for none (an arrow, F1)
};

// The key found at the start of some console input records.
struct ConsoleKeyPress {
  int key = -1;                  // the key, or -1 when the records hold no key press
  std::size_t records_used = 0;  // how many records, from the first, the search consumed
};

// Finds the first key press among the records, as a terminal's single-key read would: key
// releases, mouse, focus and size records, and a modifier or lock key pressed alone (Shift,
// Ctrl, Alt, Windows, Caps Lock, Num Lock, Scroll Lock), are passed over. The key is the
// character it types; a key that types none (an arrow, a function key) is ESC, as a terminal
// reports it; a character made of a surrogate pair takes both its records and is returned
// whole. The records after the key are left unused, for a later read.
[[nodiscard]] ConsoleKeyPress first_key_press(std::span<const ConsoleInputRecord> records);

}  // namespace quillmar::platform
