#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/anchor_scan.h"

namespace quillmar {

// Finds a phrase in a buffer of bytes; knows nothing of files. Bytes compare after folding:
// a byte of value 0 reads as 27, and without case sensitivity the letters a to z read as A to
// Z (no other byte is folded). Every position where the phrase begins counts, overlapping
// ones too. The phrase itself never holds a byte of value 0.
class PhraseMatcher {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  PhraseMatcher(std::string_view phrase, bool case_sensitive);

  // Where a walk over the matches of one buffer stands; a fresh one for every buffer.
  struct Cursor {
    std::size_t next = 0;       // the first start not looked at yet
    std::uint64_t checked = 0;  // bytes compared by candidate checks so far
    bool linear = false;        // the walk has gone over to the automaton
    std::size_t state = 0;      // automaton: phrase bytes matched just before `next`
  };

  [[nodiscard]] std::size_t length() const { return m_phrase.size(); }
  // The next position where the phrase begins (overlapping ones included, in increasing
  // order), or npos. Fast candidate checks while they pay; when a buffer makes them costly
  // (a long phrase of 'a' in a run of 'a'), a prefix automaton takes over, so that a walk over
  // the whole buffer stays linear in its size whatever the content.
  [[nodiscard]] std::size_t next_match(const unsigned char* data, std::size_t size,
                                       Cursor& cursor) const;
  // The first position p >= from with p + length() <= size where the phrase begins, or npos.
  [[nodiscard]] std::size_t find(const unsigned char* data, std::size_t size,
                                 std::size_t from) const;
  // How many positions of the buffer begin the phrase, overlapping ones included.
  [[nodiscard]] std::uint64_t count(const unsigned char* data, std::size_t size) const;

 private:
  [[nodiscard]] bool matches_at(const unsigned char* p) const;
  // Calls visit(position) for every start in [from, end) whose two anchor bytes fit, in
  // order, until visit returns true; returns that position or `end`.
  template <typename Visit>
  std::size_t scan(const unsigned char* data, std::size_t from, std::size_t end,
                   Visit&& visit) const;

  [[nodiscard]] std::size_t next_linear(const unsigned char* data, std::size_t size,
                                        Cursor& cursor) const;

  std::string m_phrase;  // folded
  // For each prefix of the phrase, the length of its longest proper prefix that is also its
  // suffix: where the automaton resumes after a mismatch or a match.
  std::vector<std::size_t> m_fallback;
  std::array<unsigned char, 256> m_fold{};
  bool m_exact = false;  // plain byte comparison gives the same answer as folding
  Anchor m_rare;
  Anchor m_other;
  // The two anchors describe every byte of the phrase: a candidate needs no further check.
  bool m_anchors_suffice = false;
};

}  // namespace quillmar
