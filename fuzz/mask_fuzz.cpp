// File-name masks against a plain recursive matcher.
//
// Input: the name, a byte of value 0, then the mask (without a 0 byte the whole input is the
// name and the mask is empty).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/name_mask.h"

namespace {

using quillmar::fuzz::check;

using quillmar::platform::MaskLetterCase;

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// '*' any run of bytes, '?' one byte, anything else itself (ASCII letters in either case when
// folding); each (name, mask) position pair is decided once, so the time stays quadratic
// whatever the mask.
class ReferenceMatcher {
 public:
  ReferenceMatcher(std::string_view name, std::string_view mask, bool fold)
      : m_name(name),
        m_mask(mask),
        m_fold(fold),
        m_known((name.size() + 1) * (mask.size() + 1), 0) {}

  bool matches() { return matches_from(0, 0); }

 private:
  bool matches_from(std::size_t n, std::size_t m) {
    signed char& known = m_known[n * (m_mask.size() + 1) + m];
    if (known != 0) return known > 0;
    bool result = false;
    if (m == m_mask.size()) {
      result = n == m_name.size();
    } else if (m_mask[m] == '*') {
      result = matches_from(n, m + 1) || (n < m_name.size() && matches_from(n + 1, m));
    } else if (n < m_name.size() && (m_mask[m] == '?' || same(m_mask[m], m_name[n]))) {
      result = matches_from(n + 1, m + 1);
    }
    known = result ? 1 : -1;
    return result;
  }

  bool same(char a, char b) const { return m_fold ? ascii_lower(a) == ascii_lower(b) : a == b; }

  std::string_view m_name;
  std::string_view m_mask;
  bool m_fold;
  std::vector<signed char> m_known;  // 0 not yet decided, 1 matches, -1 does not
};

bool reference_matches(std::string_view name, std::string_view mask, MaskLetterCase letter_case) {
  if (name.empty() || name == "." || name == "..") return false;
  if (mask == "*.*") return true;  // every name, also one without a point
  return ReferenceMatcher(name, mask, letter_case == MaskLetterCase::ascii_insensitive).matches();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t split = all.find('\0');
  const std::string_view name = all.substr(0, split);
  const std::string_view mask = split == std::string_view::npos ? "" : all.substr(split + 1);

  // The reference's recursion is as deep as name and mask together; keep it well inside the
  // stack.
  if (name.size() + mask.size() <= 8192) {
    for (const MaskLetterCase letter_case :
         {MaskLetterCase::exact, MaskLetterCase::ascii_insensitive}) {
      check(quillmar::platform::name_matches_mask(name, mask, letter_case) ==
                reference_matches(name, mask, letter_case),
            "name_matches_mask");
    }
  }
  check(quillmar::platform::name_matches_mask(name, mask) ==
            quillmar::platform::name_matches_mask(name, mask,
                                                  quillmar::platform::system_mask_letter_case()),
        "the system's rule");
  const bool plain_name = !name.empty() && name != "." && name != "..";
  check(quillmar::platform::name_matches_mask(name, "*.*") == plain_name, "*.* matches every name");
  check(quillmar::platform::name_matches_mask(name, "*") == plain_name, "* matches every name");
  check(!quillmar::platform::name_matches_mask(name, ""), "the empty mask matches nothing");
  if (plain_name && name.find_first_of("*?") == std::string_view::npos) {
    check(quillmar::platform::name_matches_mask(name, name), "a name matches itself");
  }
  return 0;
}
