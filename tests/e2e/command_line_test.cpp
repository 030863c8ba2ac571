// The command line through the built tool: usage text, wrong verbs, the key rules as the
// parameter echo shows them, and the confirmation of a replacement run read from a pipe.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected_output.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"

namespace quillmar {
namespace {

using test::summary;

using test::run_tool;
using test::TempFolder;
using test::ToolResult;

const std::string k_usage_after_title =
    "\nSyntax:\n"
    "QUILLMAR find [key] [key_value]\n"
    "QUILLMAR replace [key] [key_value]\n"
    " keys:\n"
    "\tdir  - path to search\n"
    "\tmask - file mask\n"
    "\tss   - phrase in file to search\n"
    "\tsr   - replace with\n"
    "\tsub  - search in subfolders (0, 1)\n"
    "\tsen  - case sensitive (0, 1)\n"
    "\tr    - show results (0, 1)\n"
    "Press any key...\n";

const std::string k_wrong_parameter = "Wrong parameter...\nPress any key...\n";

struct Echo {
  std::string dir;
  std::string mask = "*.*";
  std::string ss;
  std::string sr;
  bool sub = true;
  bool sen = false;
  bool r = true;
};

std::string echo_text(const Echo& e) {
  return "Your replace parameters:\n\nSearch dir " + e.dir + "\nMask " + e.mask +
         "\nPhrase in file to search \"" + e.ss + "\"\nReplace with \"" + e.sr + "\"\n" +
         (e.sub ? "Search in subfolders\n" : "Dont search in subfolders\n") +
         (e.sen ? "Case sensitive\n" : "Case insensitive\n") +
         (e.r ? "Show results\n" : "Dont show results\n\n") + "Do replace? (Y)";
}

void expect_clean_exit(const ToolResult& result) {
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.err, "");
}

TEST(CommandLine, WithoutWordsPrintsTheUsageText) {
  const ToolResult result = run_tool({});
  expect_clean_exit(result);
  // A line break, then a title line with the tool's name, then the fixed text.
  ASSERT_EQ(result.out.substr(0, 1), "\n");
  const std::size_t title_end = result.out.find('\n', 1);
  ASSERT_NE(title_end, std::string::npos);
  EXPECT_NE(result.out.substr(1, title_end - 1).find("QUILLMAR"), std::string::npos);
  EXPECT_EQ(result.out.substr(title_end + 1), k_usage_after_title);
}

TEST(CommandLine, EmptyFirstWordPrintsNothing) {
  TempFolder tree;
  tree.write("f", "hit");
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{""}, {"", "dir", tree.path(), "ss", "hit"}}) {
    SCOPED_TRACE(words.size());
    const ToolResult result = run_tool(words);
    expect_clean_exit(result);
    EXPECT_EQ(result.out, "");
  }
}

TEST(CommandLine, AnyOtherFirstWordIsAWrongParameter) {
  TempFolder tree;
  tree.write("f", "hit");
  const std::vector<std::vector<std::string>> cases = {
      {"search"},
      {"finds"},
      {"fin"},
      {"replac"},
      {"find "},
      {" find"},
      {"dir", tree.path()},
      {"ss", "hit"},
      {"\xc6ind"},      // no folding beyond A to Z
      {"f\xc4\xb0nd"},  // nor of other letters
      {"search", "dir", tree.path(), "ss", "hit"},
      {std::string(100000, 'x')},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(words[0].substr(0, 20));
    const ToolResult result = run_tool(words, {"y", {}});
    expect_clean_exit(result);
    EXPECT_EQ(result.out, k_wrong_parameter);
  }
}

TEST(CommandLine, VerbsIgnoreTheCaseOfLetters) {
  TempFolder tree;
  const std::string path = tree.write("f", "hit");
  const std::string found = path + " size 3 coincidences 1\n" + summary(1, 1);
  for (const std::string verb : {"find", "FIND", "Find", "fInD"}) {
    SCOPED_TRACE(verb);
    const ToolResult result = run_tool({verb, "dir", tree.path(), "ss", "hit"});
    expect_clean_exit(result);
    EXPECT_EQ(result.out, found);
  }
  for (const std::string verb : {"replace", "REPLACE", "Replace", "rEpLaCe"}) {
    SCOPED_TRACE(verb);
    const ToolResult result = run_tool({verb, "dir", tree.path(), "ss", "hit"}, {"n", {}});
    expect_clean_exit(result);
    Echo e;
    e.dir = tree.path();
    e.ss = "hit";
    EXPECT_EQ(result.out, echo_text(e));
  }
}

struct KeyCase {
  std::string name;
  std::vector<std::string> words;  // after "replace"
  Echo expected;
};

TEST(CommandLine, KeysFollowTheirRules) {
  const auto with = [](auto change) {
    Echo e;
    change(e);
    return e;
  };
  const std::vector<KeyCase> cases = {
      {"defaults", {}, Echo{}},
      {"unknown word skipped alone", {"foo", "dir", "x"}, with([](Echo& e) { e.dir = "x"; })},
      {"verbs later are unknown words", {"find", "dir", "x", "replace"}, with([](Echo& e) {
         e.dir = "x";
       })},
      {"whole words only", {"directory", "d", "di", "x", "masks", "y"}, Echo{}},
      {"value taken whatever it is", {"dir", "mask"}, with([](Echo& e) { e.dir = "mask"; })},
      {"value that is a key", {"ss", "dir", "sr", "sub", "r", "0"}, with([](Echo& e) {
         e.ss = "dir";
         e.sr = "sub";
         e.r = false;
       })},
      {"key at the end", {"mask"}, Echo{}},
      {"key at the end after values", {"dir", "x", "ss"}, with([](Echo& e) { e.dir = "x"; })},
      {"flag key at the end", {"sub"}, Echo{}},
      {"invalid flag values", {"sub", "2", "sen", "yes", "r", "01"}, Echo{}},
      {"empty flag value", {"sub", "", "r", " 0"}, Echo{}},
      {"invalid value keeps the earlier one",
       {"sub", "0", "dir", "x", "sub", "7"},
       with([](Echo& e) {
         e.dir = "x";
         e.sub = false;
       })},
      {"later valid value wins", {"r", "0", "r", "1", "sen", "1", "sen", "0"}, Echo{}},
      {"text key twice", {"dir", "a", "dir", "b"}, with([](Echo& e) { e.dir = "b"; })},
      {"empty texts", {"mask", "", "dir", ""}, with([](Echo& e) { e.mask = ""; })},
      {"keys in any case, values as typed",
       {"DIR", "X/Y", "Mask", "*.C;a,B", "SS", "AbC", "sR", "dEf", "SUB", "0", "Sen", "1", "R",
        "0"},
       {"X/Y", "*.C;a,B", "AbC", "dEf", false, true, false}},
      {"texts printed verbatim",
       {"dir", "C:\\a\\%s%n", "mask", "%d*.*", "ss", "100%\\n", "sr", "\\t%x%%"},
       with([](Echo& e) {
         e.dir = "C:\\a\\%s%n";
         e.mask = "%d*.*";
         e.ss = "100%\\n";
         e.sr = "\\t%x%%";
       })},
      {"odd bytes", {"ss", "\x01\x1b\xff", "sr", "\xe9\t \""}, with([](Echo& e) {
         e.ss = "\x01\x1b\xff";
         e.sr = "\xe9\t \"";
       })},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words = {"replace"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const ToolResult result = run_tool(words, {"n", {}});
    expect_clean_exit(result);
    EXPECT_EQ(result.out, echo_text(c.expected));
  }
}

TEST(CommandLine, ReplaceRunsOnlyWhenConfirmedWithY) {
  struct Case {
    std::string input;  // standard input; empty: closed at once
    bool runs;
  };
  const std::vector<Case> cases = {
      {"y", true}, {"Y", true},   {"yes\n", true}, {"n", false},    {"N", false},
      {"", false}, {"\n", false}, {" y", false},   {"\x19", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input \"" + c.input + "\"");
    TempFolder tree;
    const std::string path = tree.write("f.txt", "one foo two foo");
    const ToolResult result = run_tool(
        {"replace", "dir", tree.path(), "ss", "foo", "sr", "bar", "sub", "0"}, {c.input, {}});
    expect_clean_exit(result);
    Echo e;
    e.dir = tree.path();
    e.ss = "foo";
    e.sr = "bar";
    e.sub = false;
    if (c.runs) {
      // The run's output follows the question on the same line.
      EXPECT_EQ(result.out, echo_text(e) + path + " size 15 coincidences 2\n" + summary(1, 2));
      EXPECT_EQ(test::read_file(path), "one bar two bar");
    } else {
      EXPECT_EQ(result.out, echo_text(e));
      EXPECT_EQ(test::read_file(path), "one foo two foo");
    }
  }
}

TEST(CommandLine, ResultsOffInTheEchoAddsAnEmptyLine) {
  TempFolder tree;
  const std::string path = tree.write("f.txt", "foo");
  const ToolResult result =
      run_tool({"replace", "dir", tree.path(), "ss", "foo", "sr", "", "r", "0"}, {"y", {}});
  expect_clean_exit(result);
  Echo e;
  e.dir = tree.path();
  e.ss = "foo";
  e.r = false;
  EXPECT_EQ(result.out, echo_text(e) + summary(1, 1));
  EXPECT_EQ(test::read_file(path), "");
}

}  // namespace
}  // namespace quillmar
