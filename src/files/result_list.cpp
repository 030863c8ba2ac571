/*
 * Each member holds the one mutex for its whole step, so workers may call them concurrently.
 */
#include "files/result_list.h"

namespace quillmar {

bool ResultList::contains(const std::string& path) const {
  const std::lock_guard guard(m_lock);
  return m_paths.count(path) != 0;
}

bool ResultList::claim(const std::string& path) {
  const std::lock_guard guard(m_lock);
  return m_paths.insert(path).second;
}

void ResultList::clear() {
  const std::lock_guard guard(m_lock);
  m_paths.clear();
}

}  // namespace quillmar
