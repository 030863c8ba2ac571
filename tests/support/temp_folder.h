#pragma once

#include <string>
#include <string_view>

namespace quillmar::test {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes. path() is absolute.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::string& path() const { return m_path; }
  // Writes a file (creating folders on the way) relative to the folder; returns its path.
  std::string write(std::string_view relative, std::string_view content) const;
  std::string make_folder(std::string_view relative) const;

 private:
  std::string m_path;
};

// The whole content of a file, or "<missing>" when it cannot be read.
[[nodiscard]] std::string read_file(const std::string& path);
// The names in a folder, sorted, without "." and "..".
[[nodiscard]] std::string list_names(const std::string& folder);

}  // namespace quillmar::test
