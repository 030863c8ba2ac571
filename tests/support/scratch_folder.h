#pragma once

#include <string>

#include "support/temp_folder.h"

namespace quillmar::test {

// A folder for rounds of many short-lived files: a tmpfs mounted inside a temporary folder
// when the machine lets the test mount one, which spares the disk the slow removal of synced
// files after each round; else the temporary folder itself.
class ScratchFolder {
 public:
  explicit ScratchFolder(bool on_tmpfs = true);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  [[nodiscard]] const std::string& path() const { return m_path; }
  [[nodiscard]] bool on_tmpfs() const { return m_path != m_folder.path(); }

 private:
  TempFolder m_folder;
  std::string m_path;
};

}  // namespace quillmar::test
