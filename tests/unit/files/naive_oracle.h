/*
 * Reference results for the search tests, computed over whole buffers: a byte comparison, a count
 * of every start and a left-to-right replace. Streamed and vectorised code is checked against
 * them. All three compare bytes through fold_byte, so a zero byte in the text equals 27 and,
 * without case sensitivity, a-z equal A-Z.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar::test {

// The folded value of a byte as the search compares it.
inline unsigned char fold_byte(unsigned char b, bool case_sensitive) {
  // Zero becomes 27 before any case folding, so a phrase byte of 27 matches a zero byte in the
  // text.
  if (b == 0) return 27;
  // Only ASCII lowercase is folded, to uppercase: 'q' (113) becomes 'Q' (81). Neighbours such as
  // '[' or '`' and bytes above 0x7F stay as they are.
  if (!case_sensitive && b >= 'a' && b <= 'z') return static_cast<unsigned char>(b - 32);
  return b;
}

inline bool naive_match_at(std::string_view text, std::size_t at, std::string_view phrase,
                           bool case_sensitive) {
  for (std::size_t i = 0; i < phrase.size(); ++i) {
    if (fold_byte(static_cast<unsigned char>(text[at + i]), case_sensitive) !=
        fold_byte(static_cast<unsigned char>(phrase[i]), case_sensitive)) {
      return false;
    }
  }
  return true;
}

// Whole-buffer count of every position where the phrase begins.
inline std::uint64_t naive_count(std::string_view text, std::string_view phrase,
                                 bool case_sensitive) {
  std::uint64_t n = 0;
  if (phrase.empty() || text.size() < phrase.size()) return 0;
  // Every start is counted, overlapping ones too: 'aa' in 'aaaa' starts at 0, 1 and 2, giving 3.
  for (std::size_t at = 0; at + phrase.size() <= text.size(); ++at) {
    if (naive_match_at(text, at, phrase, case_sensitive)) ++n;
  }
  return n;
}

// Whole-buffer replacement, left to right, without overlap.
inline std::string naive_replace(std::string_view text, std::string_view phrase,
                                 std::string_view replacement, bool case_sensitive) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    // After a match the scan jumps past it, so starts inside it are not replaced: 'aa' in 'aaa'
    // gives the replacement, then 'a'.
    if (at + phrase.size() <= text.size() && naive_match_at(text, at, phrase, case_sensitive)) {
      out.append(replacement);
      at += phrase.size();
    } else {
      out.push_back(text[at++]);
    }
  }
  return out;
}

}  // namespace quillmar::test
