#include "platform/name_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar::platform {
namespace {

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
      // Everything else is itself, letters case-sensitive.
      {"a.txt", "a.txt", true},
      // A '*' in a name is an ordinary byte; in the mask it stays the wildcard.
      {"*a.txt", "*.txt", true},
      {"*x", "*", true},
      {"a*b", "a*b", true},
      {"a*b", "a?b", true},
      {"a*b", "a\\*b", false},
      {"A.txt", "a.txt", false},
      {"a.TXT", "*.txt", false},
      {"Makefile", "makefile", false},
      {"\xe9", "\xc9", false},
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
  for (const MaskCase& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\" mask \"" + c.mask + "\"");
    EXPECT_EQ(name_matches_mask(c.name, c.mask), c.matches);
  }
}

}  // namespace
}  // namespace quillmar::platform
