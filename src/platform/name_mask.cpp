#include "platform/name_mask.h"

#include <cstddef>

namespace quillmar::platform {

bool name_matches_mask(std::string_view name, std::string_view mask) {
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
    } else if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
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
