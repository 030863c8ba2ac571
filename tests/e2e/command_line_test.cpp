// The command line through the built tool: usage text, help and version, wrong verbs, the key
// rules as the parameter echo shows them, ignored words named (and refused in a replacement
// run), the confirmation of a replacement run read from a pipe, and the exit statuses when the
// standard streams are closed or cannot be written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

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

const std::string k_not_confirmed = "quillmar: not confirmed; nothing was rewritten\n";

// A replacement run that was shown and asked, then not confirmed: the question's line is
// ended, the refusal is said, and the exit status is 1.
void expect_declined(const ToolResult& result, const std::string& echo) {
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.out, echo + "\n");
  EXPECT_EQ(result.err, k_not_confirmed);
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
    if (!test::fits_command_line(words) &&
        test::leave_case_out("a word of " + std::to_string(words[0].size()) + " characters",
                             "too long for the command line of this tool")) {
      continue;
    }
    const ToolResult result = run_tool(words, {"y", {}});
    EXPECT_EQ(result.status, 2);  // a wrong command line
    // The word is named, so that a typo can be seen for what it is. A Windows command line is
    // UTF-16, so a word that is not UTF-8 reaches a Windows tool changed.
    const std::string end = "' is not find, replace or undo; see quillmar --help\n";
    if (test::tool_under_test().is_windows_tool) {
      EXPECT_TRUE(result.err.starts_with("quillmar: '") && result.err.ends_with(end)) << result.err;
    } else {
      EXPECT_EQ(result.err, "quillmar: '" + words[0] + end);
    }
    EXPECT_EQ(result.out, k_wrong_parameter);
  }
}

TEST(CommandLine, VerbsIgnoreTheCaseOfLetters) {
  TempFolder tree;
  tree.write("f", "hit");
  const std::string found =
      test::shown_path(tree.path(), "f") + " size 3 coincidences 1\n" + summary(1, 1);
  for (const std::string verb : {"find", "FIND", "Find", "fInD"}) {
    SCOPED_TRACE(verb);
    const ToolResult result = run_tool({verb, "dir", tree.path(), "ss", "hit"});
    expect_clean_exit(result);
    EXPECT_EQ(result.out, found);
  }
  for (const std::string verb : {"replace", "REPLACE", "Replace", "rEpLaCe"}) {
    SCOPED_TRACE(verb);
    const ToolResult result = run_tool({verb, "dir", tree.path(), "ss", "hit"}, {"n", {}});
    Echo e;
    e.dir = tree.path();
    e.ss = "hit";
    expect_declined(result, echo_text(e));
  }
}

struct KeyCase {
  std::string name;
  std::vector<std::string> words;  // after "replace"
  Echo expected;
};

TEST(CommandLine, KeysFollowTheirRules) {
  // A Windows command line is UTF-16, so only Unicode reaches the tool there; it echoes UTF-8.
  const bool windows = test::tool_under_test().is_windows_tool;
  const std::string odd_phrase = windows ? "\x01\x1b\xc3\xbf" : "\x01\x1b\xff";
  const std::string odd_replacement = windows ? "\xc3\xa9\t \"" : "\xe9\t \"";
  // A replacement asks only about a folder it can list and a phrase it can search for: every
  // case starts from those, and the words of the case come after them.
  TempFolder tree;
  const std::string d = tree.path();
  const std::string upper = d + "/X";
  const std::string percent = d + "/100%s%n";
  (void)tree.write("X/f", "");
  (void)tree.write("100%s%n/f", "");
  const auto with = [&](auto change) {
    Echo e;
    e.dir = d;
    e.ss = "x";
    change(e);
    return e;
  };
  const auto as_given = [](Echo&) {};
  const std::vector<KeyCase> cases = {
      {"defaults", {}, with(as_given)},
      {"value taken whatever it is", {"ss", "mask"}, with([](Echo& e) { e.ss = "mask"; })},
      {"value that is a key", {"ss", "dir", "sr", "sub", "r", "0"}, with([](Echo& e) {
         e.ss = "dir";
         e.sr = "sub";
         e.r = false;
       })},
      {"later valid value wins", {"r", "0", "r", "1", "sen", "1", "sen", "0"}, with(as_given)},
      {"text key twice", {"ss", "a", "ss", "b"}, with([](Echo& e) { e.ss = "b"; })},
      {"empty texts", {"mask", "", "sr", ""}, with([](Echo& e) { e.mask = ""; })},
      {"keys in any case, values as typed",
       {"DIR", upper, "Mask", "*.C;a,B", "SS", "AbC", "sR", "dEf", "SUB", "0", "Sen", "1", "R",
        "0"},
       {upper, "*.C;a,B", "AbC", "dEf", false, true, false}},
      {"texts printed verbatim",
       {"dir", percent, "mask", "%d*.*", "ss", "100%\\n", "sr", "\\t%x%%"},
       with([&](Echo& e) {
         e.dir = percent;
         e.mask = "%d*.*";
         e.ss = "100%\\n";
         e.sr = "\\t%x%%";
       })},
      {"odd bytes", {"ss", odd_phrase, "sr", odd_replacement}, with([&](Echo& e) {
         e.ss = odd_phrase;
         e.sr = odd_replacement;
       })},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words = {"replace", "dir", d, "ss", "x"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const ToolResult result = run_tool(words, {"n", {}});
    expect_declined(result, echo_text(c.expected));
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
    Echo e;
    e.dir = tree.path();
    e.ss = "foo";
    e.sr = "bar";
    e.sub = false;
    if (c.runs) {
      expect_clean_exit(result);
      // The answer ends the question's line; the run's output follows on lines of its own.
      EXPECT_EQ(result.out, echo_text(e) + "\n" + test::shown_path(tree.path(), "f.txt") +
                                " size 15 coincidences 2\n" + summary(1, 2));
      EXPECT_EQ(test::read_file(path), "one bar two bar");
    } else {
      expect_declined(result, echo_text(e));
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
  EXPECT_EQ(result.out, echo_text(e) + "\n" + summary(1, 1));
  EXPECT_EQ(test::read_file(path), "");
}

TEST(CommandLine, HelpAndVersionPrintAndEndAtOnce) {
  const std::string usage = run_tool({}).out;
  const std::string keys = usage.substr(0, usage.size() - std::string("Press any key...\n").size());
  for (const std::string word : {"--help", "-h", "help", "HELP"}) {
    SCOPED_TRACE(word);
    const ToolResult result = run_tool({word, "dir", "/", "ss", "x"});
    expect_clean_exit(result);
    // The usage text without its prompt, then the defaults, the empty dir, the exit statuses
    // and two examples.
    EXPECT_EQ(result.out.substr(0, keys.size()), keys);
    const std::string more = result.out.substr(keys.size());
    // The statuses of a stopped run are the system's own: signals on Linux, Ctrl-C on Windows.
    std::vector<const char*> parts = {"Defaults: mask *.*",
                                      "A find without dir",
                                      "a replace needs dir and ss",
                                      ".git, .hg, .svn, .bzr and _darcs below dir are not walked",
                                      "Exit status:\n",
                                      "\t0 ",
                                      "\t1 ",
                                      "\t2 ",
                                      "Examples:\n",
                                      "\tquillmar find ",
                                      "\tquillmar replace ",
                                      "\nundo takes back the last replace run",
                                      "Kept for undo, in the user's state folder:\nthe newest 10"};
    if (test::tool_under_test().is_windows_tool) {
      parts.insert(parts.end(), {"\t3221225786 (0xC000013A) ", " or a key\n"});
    } else {
      parts.insert(parts.end(), {"\t128+n ", "130 also when stopped by a key", "\t141 "});
    }
    for (const char* part : parts) {
      EXPECT_NE(more.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(result.out.find("Press any key"), std::string::npos);
  }
  // "quillmar X.Y.Z\n", three numbers.
  const ToolResult version = run_tool({"--version"});
  expect_clean_exit(version);
  ASSERT_TRUE(version.out.starts_with("quillmar ") && version.out.ends_with("\n")) << version.out;
  const std::string number = version.out.substr(9, version.out.size() - 10);
  int dots = 0;
  for (std::size_t i = 0; i < number.size(); ++i) {
    const bool dot = number[i] == '.';
    dots += dot ? 1 : 0;
    EXPECT_TRUE(dot ? i > 0 && i + 1 < number.size() && number[i - 1] != '.'
                    : number[i] >= '0' && number[i] <= '9')
        << version.out;
  }
  EXPECT_EQ(dots, 2) << version.out;
}

// A word the tool passes over is named on standard error. A find run goes on without it (exit
// status 2 tells that the command line was wrong); a replacement run does not start at all, so
// that a typo never becomes a rewrite.
TEST(CommandLine, IgnoredWordsAreNamedAndStopAReplaceRun) {
  TempFolder tree;
  const std::string top = tree.write("top.txt", "hit");
  const std::string low = tree.write("sub/low.txt", "hit");
  const std::string d = tree.path();
  const std::string both = test::result_line(test::shown_path(d, "top.txt"), 3, 1) +
                           test::result_line(test::shown_path(d, "sub/low.txt"), 3, 1);
  struct Case {
    std::vector<std::string> words;  // after the verb
    std::string warnings;
    std::string find_lines;  // the result lines of the find run
  };
  const std::vector<Case> cases = {
      {{"dri", "/nonexistent", "dir", d, "ss", "hit"},
       "quillmar: unknown key 'dri' ignored\nquillmar: unknown key '/nonexistent' ignored\n",
       both},
      {{"dir", d, "ss", "hit", "rs", "bar"},
       "quillmar: unknown key 'rs' ignored\nquillmar: unknown key 'bar' ignored\n",
       both},
      {{"--dir", d, "dir", d, "ss", "hit"},
       "quillmar: unknown key '--dir' ignored\nquillmar: unknown key '" + d + "' ignored\n",
       both},
      {{"directory", "x", "dir", d, "ss", "hit", "find"},
       "quillmar: unknown key 'directory' ignored\nquillmar: unknown key 'x' ignored\n"
       "quillmar: unknown key 'find' ignored\n",
       both},
      {{"dir", d, "ss", "hit", "sub", "no"},
       "quillmar: sub: 'no' is not 0 or 1; sub stays 1\n",
       both},
      {{"dir", d, "ss", "hit", "sub", "0", "sub", "7"},
       "quillmar: sub: '7' is not 0 or 1; sub stays 0\n",
       test::result_line(test::shown_path(d, "top.txt"), 3, 1)},
      {{"dir", d, "ss", "hit", "sen", "true"},
       "quillmar: sen: 'true' is not 0 or 1; sen stays 0\n",
       both},
      {{"dir", d, "ss", "hit", "r", ""}, "quillmar: r: '' is not 0 or 1; r stays 1\n", both},
      {{"dir", d, "ss", "hit", "mask"},
       "quillmar: key 'mask' at the end has no value; ignored\n",
       both},
      {{"dir", d, "ss", "hit", "SR"},
       "quillmar: key 'SR' at the end has no value; ignored\n",
       both},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"find"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    SCOPED_TRACE(c.warnings);
    const ToolResult found = run_tool(words);
    EXPECT_EQ(found.status, 2);
    EXPECT_EQ(found.err, c.warnings);
    const std::size_t lines = c.find_lines == both ? 2 : 1;
    EXPECT_EQ(found.out, c.find_lines + summary(lines, lines));

    words[0] = "replace";
    words.insert(words.begin() + 1, {"sr", "done"});
    const ToolResult refused = run_tool(words, {"y", {}});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, c.warnings);
    EXPECT_EQ(refused.out, "Wrong parameter...\n");
    EXPECT_EQ(test::read_file(top), "hit");
    EXPECT_EQ(test::read_file(low), "hit");
  }
}

// A mask part with a blank before or after it matches no usual file name; it is used as typed
// and named, and it does not stop a replacement run.
TEST(CommandLine, MaskWithBlanksIsUsedAsTypedAndNamed) {
  TempFolder tree;
  const std::string c_file = tree.write("a.c", "hit");
  const std::string h_file = tree.write("a.h", "hit");
  const std::string warning = "quillmar: mask ' *.h' has blanks around it; used as typed\n";
  const ToolResult found = run_tool({"find", "dir", tree.path(), "ss", "hit", "mask", "*.c; *.h"});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.err, warning);
  EXPECT_EQ(found.out,
            test::result_line(test::shown_path(tree.path(), "a.c"), 3, 1) + summary(1, 1));

  const ToolResult replaced = run_tool(
      {"replace", "dir", tree.path(), "ss", "hit", "sr", "HIT", "mask", "*.c; *.h"}, {"y", {}});
  EXPECT_EQ(replaced.status, 0);
  EXPECT_EQ(replaced.err, warning);
  EXPECT_EQ(test::read_file(c_file), "HIT");
  EXPECT_EQ(test::read_file(h_file), "hit");
}

// In the child, before the tool starts: standard output is /dev/full, where every write fails.
void output_to_full_device() {
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) ::_exit(125);
  ::close(full);
}

TEST(CommandLine, OutputThatCannotBeWrittenIsAnErrorWithItsReason) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs /dev/full");
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full on this machine";
  TempFolder tree;
  const std::string path = tree.write("f.txt", "foo");
  const std::string d = tree.path();
  struct Case {
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {{"find", "dir", d, "ss", "foo"}},
      {{"find", "dir", d, "ss", "foo", "r", "0"}},  // only the summary is written
      {{"find", "dir", d, "ss", "nothing"}},
      {{}},  // the usage text
      {{"--help"}},
      {{"--version"}},
      {{"search"}},
      {{"replace", "dir", d, "ss", "foo", "sr", "bar"}},  // the echo fails: nothing is asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.empty() ? "(none)" : c.words[0] + " " + c.words.back());
    const ToolResult result = run_tool(c.words, {"y", output_to_full_device});
    EXPECT_EQ(result.status, 2);
    // A wrong first word is named before the failed write is.
    EXPECT_TRUE(result.err.ends_with("quillmar: write error: No space left on device\n"))
        << result.err;
  }
  EXPECT_EQ(test::read_file(path), "foo");
}

// In the child, before the tool starts: the standard descriptors given are closed. A tool that
// waits on a descriptor it mistook for standard input would hang the suite: the alarm ends it
// after a safety limit far beyond any normal run, and the test fails on the signal.
std::function<void()> closing(std::vector<int> descriptors) {
  return [descriptors] {
    for (const int fd : descriptors) ::close(fd);
    ::alarm(60);
  };
}

// A tool started with standard descriptors closed finds /dev/null in their place: no file it
// opens is mistaken for one of them, and a closed standard input reads as its end. Without
// standard output nothing is done, since no one could learn what was; without standard error
// the run goes on and its status tells.
TEST(CommandLine, ClosedStandardDescriptorsAtStart) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL(
      "closes Linux descriptors, which Wine itself then takes; a Windows program without "
      "standard handles is started otherwise");
  struct Case {
    std::string name;
    std::vector<int> closed;
    std::vector<std::string> words;  // after "dir <tree> ss foo"
    std::string input;
    std::string content_after;  // of the file in the tree
    std::string out;            // with standard output open: what it shows
    int status = 0;
    std::string err = "";  // with standard error open
  };
  TempFolder tree;
  const std::string path = tree.path() + "/f.txt";
  const std::string found =
      test::result_line(test::shown_path(tree.path(), "f.txt"), 7, 2) + summary(1, 2);
  const std::string no_output = "quillmar: standard output is closed; nothing is done\n";
  const std::vector<Case> cases = {
      {"find, no input", {0}, {"find"}, "", "foo foo", found},
      {"replace, no input: declined",
       {0},
       {"replace", "sr", "bar"},
       "",
       "foo foo",
       "<echo>",
       1,
       k_not_confirmed},
      {"replace, nothing open", {0, 1, 2}, {"replace", "sr", "bar"}, "y", "foo foo", "", 2},
      {"find, nothing open", {0, 1, 2}, {"find"}, "", "foo foo", "", 2},
      {"replace, no output", {1}, {"replace", "sr", "bar"}, "y", "foo foo", "", 2, no_output},
      {"find, no output", {1}, {"find"}, "", "foo foo", "", 2, no_output},
      {"help, no output", {1}, {"--help"}, "", "foo foo", "", 2, no_output},
      {"replace, no error output",
       {2},
       {"replace", "sr", "bar", "dri"},
       "y",
       "foo foo",
       "Wrong parameter...\n",
       2},
      {"find, no error output", {2}, {"find"}, "", "foo foo", found},
      {"replace, no error output: done", {2}, {"replace", "sr", "bar"}, "y", "bar bar", "<echo+>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)tree.write("f.txt", "foo foo");
    std::vector<std::string> words = {c.words[0], "dir", tree.path(), "ss", "foo"};
    words.insert(words.end(), c.words.begin() + 1, c.words.end());
    const ToolResult result = run_tool(words, {c.input, closing(c.closed)});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(test::read_file(path), c.content_after);
    if (c.out == "<echo>") {
      EXPECT_EQ(result.out.find("Do replace? (Y)\n"), result.out.size() - 16) << result.out;
    } else if (c.out == "<echo+>") {
      EXPECT_NE(result.out.find("Do replace? (Y)\n"), std::string::npos) << result.out;
      EXPECT_TRUE(result.out.ends_with(
          test::result_line(test::shown_path(tree.path(), "f.txt"), 7, 2) + summary(1, 2)))
          << result.out;
    } else {
      EXPECT_EQ(result.out, c.out);
    }
    EXPECT_EQ(result.err, c.err);
  }
}

// Memory running out while the command line is read ends the tool with a message and status 2,
// never with an abort. A refused replacement run does all its work on the main thread: the
// limits below make its copies of the long words fail at one point or another.
TEST(CommandLine, MemoryRunningOutOnTheMainThreadEndsCleanly) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a Linux resource limit");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer runtime needs far more address space than the limits tried here";
#else
  std::vector<std::string> words = {"replace", "dir", "/nonexistent"};
  for (int i = 0; i < 10; ++i) words.push_back(std::string(120 * 1024, 'z'));
  int out_of_memory = 0;
  for (rlim_t mib = 4; mib <= 32; ++mib) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    const auto limit = [mib] {
      const rlimit address_space{mib << 20, mib << 20};
      if (::setrlimit(RLIMIT_AS, &address_space) != 0) ::_exit(125);
    };
    const ToolResult result = run_tool(words, {"", limit});
    EXPECT_EQ(result.signal, 0);
    if (result.status == 127) continue;  // too little even to start the tool
    EXPECT_EQ(result.status, 2);
    if (result.err.ends_with("quillmar: out of memory\n")) {
      ++out_of_memory;
    } else {
      EXPECT_TRUE(result.err.ends_with("z' ignored\n")) << result.err.substr(0, 200);
      EXPECT_EQ(result.out, "Wrong parameter...\n");
    }
  }
  if (out_of_memory == 0) GTEST_SKIP() << "no limit tried made an allocation of the tool fail";
#endif
}

}  // namespace
}  // namespace quillmar
