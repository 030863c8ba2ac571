#include "platform/name_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/paths.h"

namespace quillmar::platform {
namespace {

std::string rule_name(MaskLetterCase letter_case) {
  return letter_case == MaskLetterCase::exact ? "(exact letters)"
                                              : "(ASCII letters in either case)";
}

struct MaskCase {
  std::string name;
  std::string mask;
  bool matches;
};

TEST(NameMask, MatchesByTheWildcardRules) {
  const std::vector<MaskCase> cases = {
      // "*.*" matches every name, also names without a point or with a leading one.
      {"a.txt", "*.*", true},
      {"noext", "*.*", true},
      {".hidden", "*.*", true},
      {"a", "*.*", true},
      // Never "." or "..", whatever the mask.
      {".", "*.*", false},
      {"..", "*", false},
      {".", ".", false},
      {"..", "..", false},
      {"..", "?.", false},
      // '*' is any run of bytes, also none.
      {"abc", "*", true},
      {"abc", "**", true},
      {"abc", "a*c", true},
      {"ac", "a*c", true},
      {"abcbc", "a*bc", true},
      {"abcb", "a*bc", false},
      {"aXbYc", "a*b*c", true},
      {"x.tar.gz", "*.gz", true},
      {"x.tar.gz", "*.tar", false},
      {"a.txt", "*.*.*", false},
      {"abc", "*.", false},
      {"abc.", "*.", true},
      // '?' is exactly one byte.
      {"a", "?", true},
      {"ab", "?", false},
      {"ab", "??", true},
      {"abc", "??", false},
      {"a.c", "?.?", true},
      {"abc", "*?*", true},
      {"a", "*.?", false},
      {"\xe9.txt", "?.txt", true},
      {"\xc3\xa9.txt", "?.txt", false},  // two bytes
      // Everything else is itself (letters: see the case table below).
      {"a.txt", "a.txt", true},
      // A '*' in a name is an ordinary byte; in the mask it stays the wildcard.
      {"*a.txt", "*.txt", true},
      {"*x", "*", true},
      {"a*b", "a*b", true},
      {"a*b", "a?b", true},
      {"a*b", "a\\*b", false},
      {"[a]", "[a]", true},
      {"a", "[a]", false},
      {"a b", "a b", true},
      {" a.txt", "a.txt", false},
      {"a.txt", " a.txt", false},
      {"a.txt", "a.txt ", false},
      {"*.*", "*.*", true},
      // The empty mask matches nothing.
      {"a", "", false},
      // Many stars backtrack without blowing up.
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*b", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", "*a*a*a*a*a*a*a*a*a*a*b", false},
  };
  for (const MaskLetterCase letter_case :
       {MaskLetterCase::exact, MaskLetterCase::ascii_insensitive}) {
    for (const MaskCase& c : cases) {
      SCOPED_TRACE("name \"" + c.name + "\" mask \"" + c.mask + "\" " + rule_name(letter_case));
      EXPECT_EQ(name_matches_mask(c.name, c.mask, letter_case), c.matches);
    }
  }
}

// A name and a mask that differ in letter case, and whether each rule matches them.
struct LetterCaseCase {
  std::string name;
  std::string mask;
  bool exact;
  bool ascii_insensitive;
};

TEST(NameMask, ComparesLettersByTheGivenRule) {
  const std::vector<LetterCaseCase> cases = {
      {"A.txt", "a.txt", false, true},
      {"a.TXT", "*.txt", false, true},
      {"a.txt", "*.TXT", false, true},
      {"Makefile", "makefile", false, true},
      {"MAKEFILE", "m?kef*E", false, true},
      {"abc", "ABC", false, true},
      {"abc", "abc", true, true},
      {"x.Tar.GZ", "*.t*.gz", false, true},
      // Only ASCII letters fold: other bytes, and the bytes of other letters, stay themselves.
      {"\xe9", "\xc9", false, false},
      {"\xc3\xa9.txt", "\xc3\x89.txt", false, false},
      {"[", "{", false, false},
      {"@", "`", false, false},
      {"^", "~", false, false},
      {"_", "?", true, true},
      // Folding never lets a wildcard or "." and ".." through.
      {".", "*.*", false, false},
      {"..", "*", false, false},
      {"A", "", false, false},
  };
  for (const LetterCaseCase& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\" mask \"" + c.mask + "\"");
    EXPECT_EQ(name_matches_mask(c.name, c.mask, MaskLetterCase::exact), c.exact);
    EXPECT_EQ(name_matches_mask(c.name, c.mask, MaskLetterCase::ascii_insensitive),
              c.ascii_insensitive);
  }
}

TEST(NameMask, TheSystemRuleIsTheRuleOfItsFileNames) {
  // Windows finds "a.txt" for "*.TXT", as its own tools do; Linux names differing in case are
  // different files.
  const MaskLetterCase expected =
      path_separator() == '\\' ? MaskLetterCase::ascii_insensitive : MaskLetterCase::exact;
  EXPECT_EQ(system_mask_letter_case(), expected);
  for (const auto& [name, mask] : std::vector<std::pair<std::string, std::string>>{
           {"a.txt", "*.TXT"}, {"README", "readme"}, {"a.txt", "a.txt"}, {"a.txt", "b*"}}) {
    SCOPED_TRACE("name \"" + name + "\" mask \"" + mask + "\"");
    EXPECT_EQ(name_matches_mask(name, mask), name_matches_mask(name, mask, expected));
  }
}

}  // namespace
}  // namespace quillmar::platform
