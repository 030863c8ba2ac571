#include "platform/name_mask.h"

#include <cstddef>

namespace quillmar::platform {

namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool name_matches_mask(std::string_view name, std::string_view mask, MaskLetterCase letter_case) {
  const bool fold = letter_case == MaskLetterCase::ascii_insensitive;
  // Only ASCII letters fold: a byte of a longer UTF-8 sequence is never in 'A'..'Z'.
  const auto same = [fold](char a, char b) {
    return a == b || (fold && ascii_lower(a) == ascii_lower(b));
  };
  if (name.empty() || name == "." || name == "..") return false;
  if (mask == "*.*") return true;
  // Greedy match with one backtrack point: the last '*' seen. Linear in practice and never
  // exponential, whatever the mask holds.
  std::size_t n = 0;
  std::size_t m = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_name = 0;
  while (n < name.size()) {
    // A '*' in the mask is always the wildcard, also where the name holds a '*' itself.
    if (m < mask.size() && mask[m] == '*') {
      star = m++;
      star_name = n;
    } else if (m < mask.size() && (mask[m] == '?' || same(mask[m], name[n]))) {
      ++n;
      ++m;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace quillmar::platform
