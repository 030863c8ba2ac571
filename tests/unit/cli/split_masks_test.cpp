#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workers/mask_set.h"

namespace quillmar {
namespace {

using Masks = std::vector<std::string>;

TEST(SplitMasks, CutsAtEveryCommaAndSemicolon) {
  struct Case {
    std::string text;
    Masks masks;
  };
  const std::vector<Case> cases = {
      {"a?.txt", {"a?.txt"}},
      {"a?.txt;b?.doc,c?.h", {"a?.txt", "b?.doc", "c?.h"}},
      {"a?;b?,c?", {"a?", "b?", "c?"}},  // text order, whatever the separator
      {"a,,b", {"a", "", "b"}},
      {";a", {"", "a"}},
      {"a,", {"a", ""}},
      {",", {"", ""}},
      {";,;", {"", "", "", ""}},
      {"", {""}},
      {"a?.x, b?.y", {"a?.x", " b?.y"}},  // blanks stay
      {" * ", {" * "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(split_masks(c.text), c.masks);
  }
}

TEST(SplitMasks, KeepsLongMasksWhole) {
  const std::string long_mask(5000, '?');
  EXPECT_EQ(split_masks(long_mask + ";" + long_mask + "*"), (Masks{long_mask, long_mask + "*"}));
}

TEST(MaskSet, ANameMatchesWhenAnyMaskDoes) {
  struct Case {
    Masks masks;
    std::string name;
    bool matches;
  };
  const std::vector<Case> cases = {
      {{"*.h", "*.c"}, "a.c", true},
      {{"*.h", "*.c"}, "a.cpp", false},
      {{"*.h", "*.*"}, "Makefile", true},  // "*.*" takes every name, also without a point
      {{"", "*.h"}, "a.h", true},
      {{""}, "a.h", false},  // the empty mask matches nothing
      {{"", ""}, "", false},
      {{"a.txt", "a.txt", "a.txt"}, "a.txt", true},  // a mask given often counts once
      {{" a.txt"}, "a.txt", false},                  // blanks are part of the mask
      {{"*"}, ".", false},
      {{"*.*"}, "..", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MaskSet(c.masks).matches(c.name), c.matches);
  }
}

}  // namespace
}  // namespace quillmar
