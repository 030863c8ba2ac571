/*
 * Checks first_key_press, which scans console input records for the first key press and returns
 * its key and how many records it used. Releases, non-key records, and modifier or lock keys are
 * passed over but counted. A press with a character yields that character, and one without a
 * character yields ESC (0x1b). Records after the key stay uncounted, and when no key is found the
 * key is -1 and every record is counted.
 */
#include "platform/console_key_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar::platform {
namespace {

// Windows virtual-key codes used below.
constexpr std::uint16_t k_vk_return = 0x0D;
// Left and right variants such as RSHIFT and LCONTROL sit beside the generic codes, so the cases
// show that both kinds are skipped.
constexpr std::uint16_t k_vk_shift = 0x10;
constexpr std::uint16_t k_vk_control = 0x11;
constexpr std::uint16_t k_vk_alt = 0x12;
constexpr std::uint16_t k_vk_capital = 0x14;
constexpr std::uint16_t k_vk_escape = 0x1B;
constexpr std::uint16_t k_vk_left = 0x25;
constexpr std::uint16_t k_vk_up = 0x26;
constexpr std::uint16_t k_vk_lwin = 0x5B;
constexpr std::uint16_t k_vk_numlock = 0x90;
constexpr std::uint16_t k_vk_rshift = 0xA1;
constexpr std::uint16_t k_vk_lcontrol = 0xA2;
constexpr std::uint16_t k_vk_f1 = 0x70;
constexpr std::uint16_t k_vk_y = 0x59;
constexpr std::uint16_t k_vk_n = 0x4E;
constexpr std::uint16_t k_vk_packet = 0xE7;  // a character typed by other means (an IME, a paste)

// down and up differ only in the second flag; other() leaves every field zeroed, which counts as
// no key at all.
ConsoleInputRecord down(std::uint16_t virtual_key, char16_t character) {
  return {true, true, virtual_key, character};
}
ConsoleInputRecord up(std::uint16_t virtual_key, char16_t character) {
  return {true, false, virtual_key, character};
}
// A mouse, focus, size or menu record: no key at all.
ConsoleInputRecord other() {
  return {};
}

struct KeyCase {
  std::string what;
  std::vector<ConsoleInputRecord> records;
  // -1 when the records hold no key press.
  int key;
  // Counts the skipped records before the key plus the key's own records, but none of the records
  // after it.
  std::size_t used;
};

TEST(ConsoleKeyRecords, FindTheFirstKeyPress) {
  // A surrogate pair joins into one code point even with other records between its halves: 0xD83D
  // and 0xDE00 give ((0x3D << 10) | 0x200) + 0x10000 = 0x1F600. A first half not followed by a
  // second half comes back as itself and uses one record.
  const std::vector<KeyCase> cases = {
      {"nothing", {}, -1, 0},
      {"a letter", {down(k_vk_y, u'y')}, 'y', 1},
      {"a capital letter", {down(k_vk_shift, 0), down(k_vk_y, u'Y')}, 'Y', 2},
      {"the release of the key that started the program is no key",
       {up(k_vk_return, u'\r')},
       -1,
       1},
      {"releases and other records pass",
       {up(k_vk_return, u'\r'), other(), down(k_vk_n, u'n')},
       'n',
       3},
      {"records after the key stay for later",
       {down(k_vk_y, u'y'), up(k_vk_y, u'y'), down(k_vk_n, u'n')},
       'y',
       1},
      {"modifier and lock keys alone are no key",
       {down(k_vk_shift, 0), down(k_vk_control, 0), down(k_vk_alt, 0), down(k_vk_capital, 0),
        down(k_vk_lwin, 0), down(k_vk_numlock, 0), down(k_vk_rshift, 0), down(k_vk_lcontrol, 0)},
       -1,
       8},
      {"a control character is a key", {down(k_vk_control, 0), down(0x44, u'\x04')}, 4, 2},
      {"Enter", {down(k_vk_return, u'\r')}, '\r', 1},
      {"Escape", {down(k_vk_escape, u'\x1b')}, 0x1b, 1},
      {"an arrow types nothing and reads as ESC", {down(k_vk_up, 0)}, 0x1b, 1},
      {"a function key, then a letter", {down(k_vk_f1, 0), down(k_vk_y, u'y')}, 0x1b, 1},
      {"a repeated arrow is one key per record", {down(k_vk_left, 0), down(k_vk_left, 0)}, 0x1b, 1},
      {"a letter beyond ASCII", {down(0x45, u'\u00e9')}, 0xe9, 1},
      {"a character typed by other means", {down(k_vk_packet, u'\u6f22')}, 0x6f22, 1},
      {"a record naming neither key nor character", {down(0, 0), down(k_vk_y, u'y')}, 'y', 2},
      {"a surrogate pair is one key",
       {down(k_vk_packet, u'\xd83d'), down(k_vk_packet, u'\xde00'), down(k_vk_y, u'y')},
       0x1f600,
       2},
      {"a surrogate pair with the first half's release between",
       {down(k_vk_packet, u'\xd83d'), up(k_vk_packet, u'\xd83d'), other(),
        down(k_vk_packet, u'\xde00')},
       0x1f600,
       4},
      {"a first half without its second is itself",
       {down(k_vk_packet, u'\xd83d'), down(k_vk_y, u'y')},
       0xd83d,
       1},
      {"a first half at the end of the records is itself",
       {down(k_vk_packet, u'\xd83d')},
       0xd83d,
       1},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ConsoleKeyPress press = first_key_press(c.records);
    EXPECT_EQ(press.key, c.key);
    EXPECT_EQ(press.records_used, c.used);
  }
}

}  // namespace
}  // namespace quillmar::platform
