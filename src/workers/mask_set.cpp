/*
 * Cuts the run's mask text into masks and tests file names against them. MaskSet sorts the masks
 * and drops repeats, and it notes whether "*.*" is among them, so that matches() can settle on
 * that one mask.
 */
#include "workers/mask_set.h"

#include <algorithm>
#include <cstddef>

#include "platform/name_mask.h"

namespace quillmar {

std::vector<std::string> split_masks(std::string_view mask_text) {
  std::vector<std::string> masks;
  std::size_t start = 0;
  // The loop runs up to size() itself, so the text after the last separator becomes the last mask.
  for (std::size_t i = 0; i <= mask_text.size(); ++i) {
    if (i == mask_text.size() || mask_text[i] == ',' || mask_text[i] == ';') {
      masks.emplace_back(mask_text.substr(start, i - start));
      start = i + 1;
    }
  }
  return masks;
}

MaskSet::MaskSet(const std::vector<std::string>& masks) : m_masks(masks) {
  std::sort(m_masks.begin(), m_masks.end());
  // std::unique only removes repeats that sit side by side, and the sort above puts equal masks
  // next to each other.
  m_masks.erase(std::unique(m_masks.begin(), m_masks.end()), m_masks.end());
  m_every_name = std::find(m_masks.begin(), m_masks.end(), "*.*") != m_masks.end();
}

bool MaskSet::matches(std::string_view name) const {
  // With "*.*" among the masks, the answer depends on that mask alone and the others are never
  // tested.
  if (m_every_name) return platform::name_matches_mask(name, "*.*");
  return std::any_of(m_masks.begin(), m_masks.end(), [&](const std::string& mask) {
    return platform::name_matches_mask(name, mask);
  });
}

}  // namespace quillmar
