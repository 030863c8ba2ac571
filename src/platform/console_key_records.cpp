#include "platform/console_key_records.h"

namespace quillmar::platform {

namespace {

constexpr int k_escape = 0x1b;

// Windows virtual-key codes of the keys that only change what another key types.
bool is_modifier_or_lock(std::uint16_t virtual_key) {
  switch (virtual_key) {
    case 0x10:  // Shift
    case 0x11:  // Ctrl
    case 0x12:  // Alt
    case 0x14:  // Caps Lock
    case 0x5B:  // left Windows key
    case 0x5C:  // right Windows key
    case 0x90:  // Num Lock
    case 0x91:  // Scroll Lock
    case 0xA0:  // left and right Shift, Ctrl and Alt
    case 0xA1:
    case 0xA2:
    case 0xA3:
    case 0xA4:
    case 0xA5:
      return true;
    default:
      return false;
  }
}

bool is_high_surrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool is_key_press(const ConsoleInputRecord& record) {
  if (!record.is_key_event || !record.key_down || is_modifier_or_lock(record.virtual_key)) {
    return false;
  }
  // A record with neither a key nor a character stands for nothing that was typed.
  return record.virtual_key != 0 || record.character != 0;
}

}  // namespace

ConsoleKeyPress first_key_press(std::span<const ConsoleInputRecord> records) {
  for (std::size_t at = 0; at < records.size(); ++at) {
    const ConsoleInputRecord& record = records[at];
    if (!is_key_press(record)) continue;
    const char16_t unit = record.character;
    if (unit == 0) return {k_escape, at + 1};
    if (is_high_surrogate(unit)) {
      // The second half comes in a record of its own; a release or a mouse record between
      // them is passed over with it.
      for (std::size_t next = at + 1; next < records.size(); ++next) {
        const ConsoleInputRecord& second = records[next];
        if (!second.is_key_event) continue;
        if (!is_low_surrogate(second.character)) {
          if (!second.key_down) continue;  // the first half's release
          break;
        }
        const int code_point = 0x10000 + ((unit - 0xD800) << 10) + (second.character - 0xDC00);
        return {code_point, next + 1};
      }
    }
    return {unit, at + 1};
  }
  return {-1, records.size()};
}

}  // namespace quillmar::platform
