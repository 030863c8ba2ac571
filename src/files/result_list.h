#pragma once

#include <mutex>
#include <string>
#include <unordered_set>

namespace quillmar {

// The paths of the files already reported in this run, so that a file that several masks
// match is reported, counted and rewritten once. Paths compare byte for byte: on Linux
// `Makefile` and `makefile` are two files. Guarded by a lock of this process only, so a
// killed run can never leave a later run waiting.
class ResultList {
 public:
  [[nodiscard]] bool contains(const std::string& path) const;
  // Records the path unless it is there already; true when this call recorded it. Look-up
  // and record are one guarded step, so of several workers exactly one claims a path.
  [[nodiscard]] bool claim(const std::string& path);
  void clear();

 private:
  mutable std::mutex m_lock;
  std::unordered_set<std::string> m_paths;
};

}  // namespace quillmar
