#include "support/state_home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace quillmar::test {

namespace {

// Made as the test program loads, before any test starts a tool.
struct StateHome {
  StateHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillmar-state-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
    path = name.data();
    ::setenv("XDG_STATE_HOME", path.c_str(), 1);
    // Runs of the tool as nobody keep their journal in a folder of nobody's own.
    nobody_path = path + "/nobody";
    if (::geteuid() == 0 && ::mkdir(nobody_path.c_str(), 0700) == 0) {
      (void)::chown(nobody_path.c_str(), 65534, 65534);
      (void)::chmod(path.c_str(), 0711);
    }
  }
  ~StateHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
  std::string nobody_path;
};

StateHome& home() {
  static StateHome instance;
  return instance;
}

// Set before main, so that tests that start the tool without asking still use it.
const bool g_set_at_load = !home().path.empty();

}  // namespace

const std::string& state_home() {
  return home().path;
}

void use_state_home_of_nobody() {
  ::setenv("XDG_STATE_HOME", home().nobody_path.c_str(), 1);
}

std::string journal_folder() {
  return home().path + "/quillmar";
}

}  // namespace quillmar::test
