#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

// Cuts the mask text at every ',' and ';'. Nothing is trimmed and empty masks are kept:
// "a,,b" gives "a", "", "b"; "" gives one empty mask.
[[nodiscard]] std::vector<std::string> split_masks(std::string_view mask_text);

// The masks of a run, each tested once per name however often it was given.
class MaskSet {
 public:
  explicit MaskSet(const std::vector<std::string>& masks);
  // True when the name matches at least one of the masks.
  [[nodiscard]] bool matches(std::string_view name) const;

 private:
  std::vector<std::string> m_masks;
  bool m_every_name = false;
};

}  // namespace quillmar
