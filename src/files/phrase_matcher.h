#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar {

// Finds a phrase in a buffer of bytes; knows nothing of files. Bytes compare after folding:
// a byte of value 0 reads as 27, and without case sensitivity the letters a to z read as A to
// Z (no other byte is folded). Every position where the phrase begins counts, overlapping
// ones too. The phrase itself never holds a byte of value 0.
class PhraseMatcher {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  PhraseMatcher(std::string_view phrase, bool case_sensitive);

  [[nodiscard]] std::size_t length() const { return m_phrase.size(); }
  // The first position p >= from with p + length() <= size where the phrase begins, or npos.
  [[nodiscard]] std::size_t find(const unsigned char* data, std::size_t size,
                                 std::size_t from) const;
  // How many positions of the buffer begin the phrase, overlapping ones included.
  [[nodiscard]] std::uint64_t count(const unsigned char* data, std::size_t size) const;

 private:
  struct Anchor {
    std::size_t offset = 0;   // position of the anchor byte inside the phrase
    unsigned char first = 0;  // the file bytes that can stand there
    unsigned char second = 0;
  };
  using CandidateScan = std::size_t (*)(const unsigned char* data, std::size_t from,
                                        std::size_t end, const Anchor& a, const Anchor& b);

  [[nodiscard]] bool matches_at(const unsigned char* p) const;
  // Calls visit(position) for every start in [from, end) whose two anchor bytes fit, in
  // order, until visit returns true; returns that position or `end`.
  template <typename Visit>
  std::size_t scan(const unsigned char* data, std::size_t from, std::size_t end,
                   Visit&& visit) const;

  std::string m_phrase;  // folded
  std::array<unsigned char, 256> m_fold{};
  bool m_exact = false;  // plain byte comparison gives the same answer as folding
  Anchor m_rare;
  Anchor m_other;
  // The two anchors describe every byte of the phrase: a candidate needs no further check.
  bool m_anchors_suffice = false;
  bool m_wide_vectors = false;  // the processor has AVX2
};

}  // namespace quillmar
