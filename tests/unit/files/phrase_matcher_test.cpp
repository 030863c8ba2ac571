/*
 * Tests PhraseMatcher's count and next_match against the whole-buffer oracle. Hand-picked cases
 * cover folding, the zero-as-27 rule, overlaps and texts shorter than the phrase. Thousands of
 * short random buffers follow, then long repetitive ones where candidate checks are costly. Each
 * test builds a matcher from a phrase and a case-sensitivity flag and compares its answers with
 * naive_count or naive_match_at.
 */
#include "files/phrase_matcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "unit/files/naive_oracle.h"

namespace quillmar {
namespace {

// One text and phrase with the count they must give; sen is the case-sensitivity flag passed to
// the matcher.
struct CountCase {
  std::string text;
  std::string phrase;
  bool sen;
  std::uint64_t expected;
};

// Counts include overlapping starts, so 'aaaa' holds three of 'aa', while a text shorter than the
// phrase holds none.
TEST(PhraseMatcher, CountsEveryPosition) {
  const std::vector<CountCase> cases = {
      {"aaaa", "aa", true, 3},
      {"aaa", "aa", false, 2},
      {"abc ABC aBc", "abc", false, 3},
      {"abc ABC aBc", "abc", true, 1},
      {"abc ABC aBc", "ABC", false, 3},
      {std::string("x\0y\x1bz", 5), "\x1b", true, 2},  // 0 reads as 27
      {std::string("a\0b", 3),
       std::string("a\x1b"
                   "b"),
       true, 1},
      {"\xe4\xc4", "\xe4", false, 1},  // no folding above 0x7F
      {"[{@`", "[", false, 1},         // neighbours of the letters
      {"short", "longer phrase", true, 0},
      {"", "a", true, 0},
      {"z", "z", true, 1},
      {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", "zz", true, 68},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.phrase);
    const PhraseMatcher matcher(c.phrase, c.sen);
    EXPECT_EQ(matcher.count(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size()),
              c.expected);
  }
}

TEST(PhraseMatcher, AgreesWithNaiveCountOnRandomBuffers) {
  std::mt19937 random(7);
  // Both cases, zero, 27, a space and a byte above 0x7F, so folding and the zero-as-27 rule are
  // hit often.
  const std::string alphabet = std::string("aAbB\0\x1b zZ\xff", 11);
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 200, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    std::string phrase(1 + random() % 5, ' ');
    // Phrase bytes are drawn again until they are non-zero, so zeros appear only in the text,
    // where they must match a phrase's 27.
    for (char& c : phrase) {
      do c = alphabet[random() % alphabet.size()];
      while (c == '\0');
    }
    const bool sen = random() % 2 == 0;
    const PhraseMatcher matcher(phrase, sen);
    ASSERT_EQ(matcher.count(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
              test::naive_count(text, phrase, sen))
        << "round " << round;
  }
}

// Long phrases over runs of one letter make candidate checks costly; the walk must stay exact
// when it changes its method part-way through a buffer, for count and for every position.
TEST(PhraseMatcher, StaysExactOnRepetitiveBuffers) {
  std::mt19937 random(11);
  // Mostly 'a', so a long phrase of 'a' finds partial candidates nearly everywhere, broken now and
  // then by another case, 'b', zero or 27.
  const std::string alphabet = std::string("aaaaaaaaaaaaaaAb\0\x1b", 18);
  for (int round = 0; round < 60; ++round) {
    std::string text(5000 + random() % 15000, 'a');
    for (std::size_t i = 0; i < text.size(); i += 1 + random() % 400) {
      text[i] = alphabet[random() % alphabet.size()];
    }
    std::string phrase(40 + random() % 200, 'a');
    // Rounds cycle through a phrase of only 'a', one holding a single 'b', and one holding a
    // single 27 that only a text zero or 27 can match.
    if (round % 3 == 1) phrase[random() % phrase.size()] = 'b';
    if (round % 3 == 2) phrase[random() % phrase.size()] = '\x1b';
    const bool sen = round % 2 == 0;
    SCOPED_TRACE("round " + std::to_string(round));
    const PhraseMatcher matcher(phrase, sen);
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    ASSERT_EQ(matcher.count(data, text.size()), test::naive_count(text, phrase, sen));
    PhraseMatcher::Cursor cursor;
    std::size_t expected = 0;
    // The cursor carries the position between calls. Every start, overlapping ones included, must
    // come back in increasing order until npos.
    for (std::size_t at = matcher.next_match(data, text.size(), cursor); at != PhraseMatcher::npos;
         at = matcher.next_match(data, text.size(), cursor)) {
      while (!test::naive_match_at(text, expected, phrase, sen)) ++expected;
      ASSERT_EQ(at, expected);
      ++expected;
    }
  }
}

}  // namespace
}  // namespace quillmar
