#pragma once

// Text-like bytes for the benchmark corpus and the micro-benchmarks: English-like words in
// sentences and lines, a few all-capital words and a few non-ASCII ones. The same seed gives the
// same bytes on every machine (no floating point, no library random engine).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

namespace quillmar::bench {

// The phrases searched for. No proper prefix of one equals its own suffix, with or without
// case, so one occurrence can never overlap another: tools that count non-overlapping matches
// and tools that count every position agree.
inline constexpr std::string_view k_rare_phrase = "Zephyr-Quill";
inline constexpr std::string_view k_common_phrase = "ation";
inline constexpr std::string_view k_rare_replacement = "Kestrel";
inline constexpr std::string_view k_common_replacement = "ution";

// splitmix64: tiny, fast, and the same sequence everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : m_state(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number in [0, n); the bias of the remainder is far below anything measured here.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  bool one_in(std::uint64_t n) { return below(n) == 0; }

 private:
  std::uint64_t m_state;
};

// Words of the running text. None holds a searched phrase or a replacement, in any case, so
// the phrases appear only where they are planted or where a word from k_common_words is used.
// clang-format off
inline constexpr std::string_view k_words[] = {
    "the", "the", "the", "of", "of", "and", "and", "to", "to", "a", "a", "in", "in", "is", "it",
    "that", "for", "was", "on", "with", "as", "by", "at", "from", "this", "be", "or", "not", "are",
    "have", "which", "one", "all", "were", "they", "when", "there", "been", "their", "would",
    "what", "some", "other", "into", "time", "more", "only", "over", "year", "people", "could",
    "between", "after", "first", "through", "water", "where", "under", "window", "garden", "river",
    "market", "letter", "morning", "silver", "winter", "bridge", "harbour", "kitchen", "number",
    "simple", "quickly", "buffer", "thread", "folder", "return", "value", "string", "count",
    "index", "size_t", "file", "path", "byte", "read", "write", "close", "open", "void", "int",
    "const", "struct", "static", "while", "if", "else", "0x1f", "42", "1999", "3.14", "(x)", "{",
    "}", "[i];", "=", "+=", "->", "//", "#", "\"ok\"", "<div>", "e-mail", "caf\xc3\xa9",
    "na\xc3\xafve", "\xc3\xbc" "ber", "fa\xc3\xa7" "ade", "stra\xc3\x9f" "e", "journey", "quiet",
    "yellow", "zebra", "oxygen", "jungle", "knowledge", "velvet", "harvest", "pillow", "shadow",
    "thunder", "crystal", "meadow", "lantern",
};
// clang-format on

// Words that carry the common phrase once each.
inline constexpr std::string_view k_common_words[] = {
    "nation", "station", "relation", "creation", "location", "notation", "rotation", "vacation",
};

// The phrase in one of four spellings: as given, lower case, upper case, alternating case.
inline std::string case_variant(std::string_view phrase, unsigned which) {
  std::string out(phrase);
  for (std::size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    const bool upper = which == 2 || (which == 3 && i % 2 == 0);
    const bool lower = which == 1 || (which == 3 && i % 2 == 1);
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Writes `text` over the bytes of `out` from `at`, where it fits.
inline void plant(std::string& out, std::size_t at, std::string_view text) {
  if (at + text.size() <= out.size()) std::memcpy(out.data() + at, text.data(), text.size());
}

// Appends text-like bytes until `out` holds `size` bytes. Without `with_common` no word carries
// the common phrase; with it about one word in 120 does.
inline void append_text(std::string& out, std::size_t size, Random& random, bool with_common) {
  std::size_t line = 0;
  std::size_t sentence_left = 0;
  char word[32];
  while (out.size() < size) {
    std::string_view pick = k_words[random.below(std::size(k_words))];
    if (with_common && random.one_in(120))
      pick = k_common_words[random.below(std::size(k_common_words))];
    std::memcpy(word, pick.data(), pick.size());
    const bool starts_sentence = sentence_left == 0;
    if (starts_sentence) sentence_left = 4 + random.below(14);
    if (starts_sentence && word[0] >= 'a' && word[0] <= 'z')
      word[0] = static_cast<char>(word[0] - 32);
    if (random.one_in(64)) {
      for (std::size_t i = 0; i < pick.size(); ++i) {
        if (word[i] >= 'a' && word[i] <= 'z') word[i] = static_cast<char>(word[i] - 32);
      }
    }
    out.append(word, pick.size());
    line += pick.size();
    if (--sentence_left == 0) {
      out.push_back(random.one_in(6) ? ',' : '.');
      ++line;
    }
    if (line >= 72) {
      out.push_back('\n');
      if (random.one_in(12)) out.push_back('\n');
      line = 0;
    } else {
      out.push_back(' ');
      ++line;
    }
  }
  out.resize(size);
}

}  // namespace quillmar::bench
