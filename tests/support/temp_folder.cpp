#include "support/temp_folder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace quillmar::test {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  // A new folder with a random name: create_directory says whether this call made it, so a
  // name another test took meanwhile is never shared. Standard C++ only, for Windows as well.
  static thread_local std::mt19937_64 random(std::random_device{}());
  const fs::path base = fs::temp_directory_path();
  const char k_letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "quillmar-test-";
    for (int i = 0; i < 10; ++i) name += k_letters[random() % (sizeof k_letters - 1)];
    std::error_code error;
    if (fs::create_directory(base / name, error)) {
      m_path = (base / name).string();
      // Open to its owner only, as mkdtemp would make it.
      fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::replace, error);
      return;
    }
    if (error) throw std::runtime_error("cannot make a folder in " + base.string());
  }
  throw std::runtime_error("no free folder name in " + base.string());
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; open them up so that removal succeeds.
  for (auto it = fs::recursive_directory_iterator(m_path, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(m_path, ignored);
}

std::string TempFolder::write(std::string_view relative, std::string_view content) const {
  const fs::path target = fs::path(m_path) / relative;
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + target.string());
  return target.string();
}

std::string TempFolder::make_folder(std::string_view relative) const {
  const fs::path target = fs::path(m_path) / relative;
  fs::create_directories(target);
  return target.string();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string list_names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& n : names) joined += n + "\n";
  return joined;
}

}  // namespace quillmar::test
