// In-memory search against a naive whole-buffer count.
//
// Input: byte 0 options (bit 0: case-sensitive; bit 1: buffer drawn from the phrase's own
// bytes), byte 1 the phrase length (1 + b % 40), byte 2 where an extra find starts, then the
// phrase, then the buffer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/phrase_matcher.h"
#include "fuzz_support.h"
#include "unit/files/naive_oracle.h"

namespace {

using quillmar::PhraseMatcher;
using quillmar::fuzz::check;

// The first position at or after `from` where the phrase begins, as the naive scan sees it.
std::size_t naive_next(const std::vector<std::size_t>& positions, std::size_t from) {
  for (const std::size_t p : positions) {
    if (p >= from) return p;
  }
  return PhraseMatcher::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillmar::fuzz::ByteReader input(data, size);
  const std::uint8_t options = input.byte();
  const bool case_sensitive = (options & 1) != 0;
  const std::size_t phrase_length = 1 + input.byte() % 40;
  const std::uint8_t extra_from = input.byte();
  const std::string phrase = quillmar::fuzz::phrase_from(input.bytes(phrase_length));
  if (phrase.empty()) return 0;
  std::string text = input.rest();
  if ((options & 2) != 0) quillmar::fuzz::narrow_to_phrase_alphabet(text, phrase);

  // An allocation of exactly the buffer's size, so that a read past its end is caught.
  const std::vector<unsigned char> buffer(text.begin(), text.end());
  const PhraseMatcher matcher(phrase, case_sensitive);
  check(matcher.length() == phrase.size(), "length() is the phrase's length");

  std::vector<std::size_t> positions;
  for (std::size_t at = 0; at + phrase.size() <= text.size(); ++at) {
    if (quillmar::test::naive_match_at(text, at, phrase, case_sensitive)) positions.push_back(at);
  }
  check(quillmar::test::naive_count(text, phrase, case_sensitive) == positions.size(),
        "the oracle agrees with itself");

  check(matcher.count(buffer.data(), buffer.size()) == positions.size(), "count");

  // Every occurrence in turn, each search starting one past the last one found.
  std::size_t from = 0;
  for (const std::size_t p : positions) {
    check(matcher.find(buffer.data(), buffer.size(), from) == p, "find walks every occurrence");
    from = p + 1;
  }
  check(matcher.find(buffer.data(), buffer.size(), from) == PhraseMatcher::npos,
        "find after the last occurrence");

  // Starts near the borders, where the vector loops hand over to the scalar tail.
  const std::size_t n = buffer.size();
  const std::size_t l = phrase.size();
  const std::size_t starts[] = {
      0,
      1,
      extra_from,
      n > l ? n - l : 0,         // the last possible start
      n - (n >= l ? l - 1 : 0),  // one past it
      n,
      n + 1,
      n > 32 ? n - 32 : 0,  // one vector block before the end
      n > l + 32 ? n - l - 32 : 0,
  };
  for (const std::size_t s : starts) {
    check(matcher.find(buffer.data(), buffer.size(), s) == naive_next(positions, s),
          "find from a chosen start");
  }
  // A window that begins inside the buffer, as the streaming search hands them over.
  if (n > 0) {
    const std::size_t skip = extra_from % n;
    const std::uint64_t expected =
        quillmar::test::naive_count(std::string_view(text).substr(skip), phrase, case_sensitive);
    check(matcher.count(buffer.data() + skip, n - skip) == expected, "count of a suffix");
  }
  return 0;
}
