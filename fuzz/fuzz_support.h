#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quillmar::fuzz {

// Stops the run with a message when a property does not hold; libFuzzer saves the input.
inline void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// Hands out the bytes of a fuzz input front to back; past the end it gives zeros and empty
// pieces, so every input decodes to something.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

  [[nodiscard]] std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }

  [[nodiscard]] std::string bytes(std::size_t count) {
    const std::size_t n = count < m_size - m_at ? count : m_size - m_at;
    std::string piece(reinterpret_cast<const char*>(m_data + m_at), n);
    m_at += n;
    return piece;
  }

  [[nodiscard]] std::string rest() { return bytes(m_size - m_at); }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

// A phrase never holds a byte of value 0; the byte that a 0 in a file reads as stands in.
inline std::string phrase_from(std::string bytes) {
  for (char& c : bytes) {
    if (c == '\0') c = 27;
  }
  return bytes;
}

// Maps every byte of `text` onto a small alphabet made of the phrase's own bytes, their other
// case and the two bytes that read alike (0 and 27), so occurrences, overlaps and near misses
// are common instead of rare.
inline void narrow_to_phrase_alphabet(std::string& text, std::string_view phrase) {
  std::string alphabet(phrase);
  for (const char c : phrase) {
    if (c >= 'a' && c <= 'z') alphabet.push_back(static_cast<char>(c - 32));
    if (c >= 'A' && c <= 'Z') alphabet.push_back(static_cast<char>(c + 32));
  }
  alphabet.push_back('\0');
  alphabet.push_back(27);
  alphabet.push_back('-');
  for (char& c : text) {
    c = alphabet[static_cast<unsigned char>(c) % alphabet.size()];
  }
}

}  // namespace quillmar::fuzz
