// Command lines that must not start the run they seem to ask for: a first word that is no
// verb, and a replacement that could not do what its question says (no folder, a folder that
// cannot be listed, no phrase). Each is refused before anything is asked, with its reason.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/temp_folder.h"

namespace quillmar {
namespace {

using test::run_tool;
using test::TempFolder;
using test::ToolResult;

TEST(RefusedRuns, AWrongFirstWordIsNamed) {
  for (const std::string word : {"fnd", "-V", "version", "FIND."}) {
    SCOPED_TRACE(word);
    const ToolResult result = run_tool({word, "dir", "."});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "Wrong parameter...\nPress any key...\n");
    EXPECT_EQ(result.err,
              "quillmar: '" + word + "' is not find, replace or undo; see quillmar --help\n");
  }
}

TEST(RefusedRuns, AReplacementThatCannotRunIsRefusedBeforeTheQuestion) {
  TempFolder tree;
  const std::string file = tree.write("f.txt", "a a");
  const std::string d = tree.path();
  struct Case {
    std::string name;
    std::vector<std::string> words;  // after "replace"
    std::string error_start;         // standard error begins with it
  };
  const std::vector<Case> cases = {
      {"no dir", {"ss", "a", "sr", "b"}, "quillmar: no dir given; "},
      {"empty dir", {"dir", "", "ss", "a", "sr", "b"}, "quillmar: no dir given; "},
      {"no ss", {"dir", d, "sr", "b"}, "quillmar: no ss given; "},
      {"empty ss", {"dir", d, "ss", "", "sr", "b"}, "quillmar: no ss given; "},
      {"missing folder", {"dir", d + "/missing", "ss", "a"}, "quillmar: " + d + "/missing: "},
      {"a file for a folder", {"dir", file, "ss", "a"}, "quillmar: " + file + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words = {"replace"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const ToolResult result = run_tool(words, {"y", {}});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");  // nothing shown, nothing asked
    EXPECT_TRUE(result.err.starts_with(c.error_start)) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;  // one line
    EXPECT_EQ(test::read_file(file), "a a");
  }
  // The refusal of a missing folder says how to ask for the whole file system on purpose.
  const ToolResult no_dir = run_tool({"replace", "ss", "a"}, {"y", {}});
  EXPECT_NE(no_dir.err.find("give dir "), std::string::npos) << no_dir.err;
}

// A search without a folder still searches from the root, as documented, but says so first.
TEST(RefusedRuns, AFindWithoutAFolderSaysItSearchesFromTheRoot) {
  const ToolResult result = run_tool({"find", "ss", "no such phrase here", "sub", "0", "r", "0"});
  EXPECT_TRUE(
      result.err.starts_with("quillmar: no dir given: searching the whole file system from "))
      << result.err;
  EXPECT_NE(result.out.find("file(s) found."), std::string::npos) << result.out;
}

}  // namespace
}  // namespace quillmar
