/*
 * Checks join_path and root_folder against both systems' path rules, picking the expected value
 * from the separator that path_separator reports. Each join case carries both a Linux and a
 * Windows result, so one table covers both systems; a backslash is an ordinary byte on Linux. The
 * root test compares root_folder with the standard library's root of the current folder.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillmar::platform {
namespace {

// Windows is recognized by its backslash separator; any other system is expected to follow the
// Linux results.
bool on_windows() {
  return path_separator() == '\\';
}

struct JoinCase {
  std::string folder;
  std::string name;
  std::string on_linux;
  std::string on_windows;
};

TEST(Paths, JoinWithTheSystemSeparatorWithoutDoublingOne) {
  const std::vector<JoinCase> cases = {
      {"dir", "a.txt", "dir/a.txt", "dir\\a.txt"},
      {"/tmp/x", "a", "/tmp/x/a", "/tmp/x\\a"},
      {"dir/", "a", "dir/a", "dir/a"},
      {"dir\\", "a", "dir\\/a", "dir\\a"},
      {"C:\\", "file.txt", "C:\\/file.txt", "C:\\file.txt"},
      // A bare drive is that drive's current folder, not its root.
      {"C:", "file.txt", "C:/file.txt", "C:file.txt"},
      {"C:sub", "file.txt", "C:sub/file.txt", "C:sub\\file.txt"},
      {"\\\\server\\share\\", "a", "\\\\server\\share\\/a", "\\\\server\\share\\a"},
      {"/", "etc", "/etc", "/etc"},
      // An empty folder is the root.
      {"", "name", "/name", "\\name"},
      // Only one separator the folder ends with is kept, never taken away.
      {"dir//", "a", "dir//a", "dir//a"},
      {"dir", "", "dir/", "dir\\"},
      {"d\xc3\xa9j\xc3\xa0", "\xe6\xbc\xa2.txt", "d\xc3\xa9j\xc3\xa0/\xe6\xbc\xa2.txt",
       "d\xc3\xa9j\xc3\xa0\\\xe6\xbc\xa2.txt"},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE("folder \"" + c.folder + "\" name \"" + c.name + "\"");
    // A separator is added only when the folder does not already end in the system's own: "dir\\"
    // gains '/' on Linux but nothing on Windows.
    EXPECT_EQ(join_path(c.folder, c.name), on_windows() ? c.on_windows : c.on_linux);
  }
}

TEST(Paths, RootFolderIsTheRootOfTheCurrentFolder) {
  const std::u8string current = std::filesystem::current_path().u8string();
  if (current.starts_with(u8"\\\\")) {
    GTEST_SKIP() << "the current folder is on a network share, whose root the standard library "
                    "names differently (\\\\server\\ rather than \\\\server\\share\\)";
  }
  const std::u8string root = std::filesystem::current_path().root_path().u8string();
  // u8string holds UTF-8 as char8_t, so its bytes are copied into a std::string to compare them
  // with what root_folder returns.
  EXPECT_EQ(root_folder(), std::string(root.begin(), root.end()));
  // This pins the form as well: a drive letter followed by ":\\" on Windows, a lone '/' elsewhere.
  EXPECT_EQ(root_folder(), on_windows() ? root_folder().substr(0, 1) + ":\\" : "/");
}

}  // namespace
}  // namespace quillmar::platform
