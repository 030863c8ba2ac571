// Version-control folders in a tree: never walked, so a search shows exactly what a
// replacement would change and a replacement never touches a repository's own files.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/expected_output.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"

namespace quillmar {
namespace {

using test::run_tool;
using test::TempFolder;
using test::ToolResult;

// Runs a shell command without its output; its exit status, or -1 when it did not exit.
int shell(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The result lines of a run's output, sorted: the paths and counts, without the summary.
std::vector<std::string> result_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" coincidences ") != std::string::npos) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A tree with a folder of each version-control system, each holding the phrase, beside files
// and folders whose names only look like theirs.
struct VersionedTree {
  TempFolder tree;
  std::vector<std::string> searched;  // the files a run must find, relative to the tree
  VersionedTree() {
    for (const char* name : {".git/config", ".hg/store/data", "sub/.svn/entries",
                             "sub/deep/.bzr/branch", "_darcs/patches", "sub/module/.git"}) {
      (void)tree.write(name, "main");  // the last is the link file of a submodule
    }
    for (const char* name : {"main.c", ".gitignore", "sub/.gitfoo/x", "sub/git/y", "sub/_darcs2"}) {
      (void)tree.write(name, "main");
      searched.emplace_back(name);
    }
  }
};

TEST(VersionControl, FoldersOfEverySystemAreNotWalked) {
  VersionedTree v;
  std::vector<std::string> expected;
  for (const std::string& name : v.searched) {
    expected.push_back(test::result_line(test::shown_path(v.tree.path(), name), 4, 1));
    expected.back().pop_back();  // the line end
  }
  std::sort(expected.begin(), expected.end());

  const ToolResult found = run_tool({"find", "dir", v.tree.path(), "ss", "main"});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(result_lines(found.out), expected);

  const ToolResult replaced =
      run_tool({"replace", "dir", v.tree.path(), "ss", "main", "sr", "entry"}, {"y", {}});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(result_lines(replaced.out), expected);  // what find showed, exactly
  for (const char* name : {".git/config", ".hg/store/data", "sub/.svn/entries",
                           "sub/deep/.bzr/branch", "_darcs/patches", "sub/module/.git"}) {
    EXPECT_EQ(test::read_file(v.tree.path() + "/" + name), "main") << name;
  }
  for (const std::string& name : v.searched) {
    EXPECT_EQ(test::read_file(v.tree.path() + "/" + name), "entry") << name;
  }
}

// Asked for by name, a version-control folder is walked like any other.
TEST(VersionControl, AStartFolderOfThatNameIsWalkedAsAsked) {
  VersionedTree v;
  const std::string start = v.tree.path() + "/.git";
  const ToolResult found = run_tool({"find", "dir", start, "ss", "main"});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out,
            test::result_line(test::shown_path(start, "config"), 4, 1) + test::summary(1, 1));
}

// A replacement in a real repository leaves it whole: git still finds every object and its
// index in order, and sees the replaced file as changed.
TEST(VersionControl, AReplacementLeavesARepositoryWhole) {
  if (shell("git --version") != 0) GTEST_SKIP() << "git is not installed on this machine";
  TempFolder tree;
  const std::string repo = tree.path() + "/proj";
  (void)tree.write("proj/main.c", "int main(void) { return 0; }\n");
  (void)tree.write("proj/src/main_loop.c", "void main_loop(void) {}\n");
  const std::string git = "git -C '" + repo + "' -c user.name=t -c user.email=t@example.com ";
  ASSERT_EQ(shell(git + "init -q -b main"), 0);
  ASSERT_EQ(shell(git + "add -A"), 0);
  ASSERT_EQ(shell(git + "commit -q -m 'main: first'"), 0);

  const ToolResult result =
      run_tool({"replace", "dir", repo, "ss", "main", "sr", "entry"}, {"y", {}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result_lines(result.out).size(), 2u) << result.out;
  EXPECT_EQ(shell(git + "fsck --strict"), 0);
  EXPECT_EQ(shell(git + "diff --quiet"), 1);  // the two files are changed, and only in the tree
  EXPECT_EQ(shell(git + "rev-parse --verify -q refs/heads/main"), 0);
  EXPECT_EQ(test::read_file(repo + "/main.c"), "int entry(void) { return 0; }\n");
}

}  // namespace
}  // namespace quillmar
