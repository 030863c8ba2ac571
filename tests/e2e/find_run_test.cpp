// The whole find run through the built tool: which files are reported, in which order, with
// which counts, and the summary, compared byte for byte.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/expected_output.h"
#include "support/run_tool.h"
#include "support/state_home.h"
#include "support/temp_folder.h"

namespace quillmar {
namespace {

using test::result_line;
using test::summary;

namespace fs = std::filesystem;
using test::run_tool;
using test::shown_path;
using test::TempFolder;
using test::ToolOptions;

using test::k_read_buffer;

// Runs `find` with the words given; the run must end cleanly and write nothing to stderr.
std::string find_output(std::vector<std::string> words, const ToolOptions& options = {}) {
  words.insert(words.begin(), "find");
  const test::ToolResult result = run_tool(words, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.err, "");
  return result.out;
}

// The result lines of an output that ends with a summary, each with its "\n".
std::vector<std::string> lines_before_summary(const std::string& out) {
  std::vector<std::string> lines;
  const std::size_t end = out.rfind("\n\n");  // the empty line inside the summary
  const std::size_t body_end = end == std::string::npos ? 0 : out.rfind('\n', end - 1);
  std::size_t start = 0;
  while (body_end != std::string::npos && start < body_end) {
    const std::size_t stop = out.find('\n', start);
    lines.push_back(out.substr(start, stop - start + 1));
    start = stop + 1;
  }
  return lines;
}

// The lines of a text, sorted: the walk and the file workers name what they pass over each as
// they meet it, so the lines of standard error come in no fixed order.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Runs `find` where something cannot be read: the run goes to its end, names what it passed
// over on stderr and ends with status 2.
std::string find_with_errors(std::vector<std::string> words, const std::string& expected_err,
                             const ToolOptions& options = {}) {
  words.insert(words.begin(), "find");
  const test::ToolResult result = run_tool(words, options);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(sorted_lines(result.err), sorted_lines(expected_err));
  return result.out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l;
  return text;
}

// The cases list the lines by name, not in the walk's order: compare the result lines sorted,
// and the summary, which always comes last.
void expect_same_lines(const std::string& out, std::vector<std::string> expected_lines,
                       const std::string& expected_summary) {
  ASSERT_GE(out.size(), expected_summary.size()) << out;
  EXPECT_EQ(out.substr(out.size() - expected_summary.size()), expected_summary) << out;
  std::vector<std::string> lines = lines_before_summary(out);
  std::sort(lines.begin(), lines.end());
  std::sort(expected_lines.begin(), expected_lines.end());
  EXPECT_EQ(joined(lines), joined(expected_lines)) << out;
}

struct TreeFile {
  std::string relative;
  std::string content;
  std::uint64_t count;  // occurrences of "hit", case ignored
};

// Files in the order one mask's walk must report them: the folder's own files in byte order
// of the names, then each subfolder (byte order) with everything below it before its own files.
const std::vector<TreeFile>& walk_order_tree() {
  static const std::vector<TreeFile> files = {
      {"B.txt", "hit", 1},
      {"Z", "hit hit", 2},
      {"_x", "a hit", 1},
      {"a.txt", "hithit", 2},
      {"f0", "hit", 1},
      {".hidden/h", "hit!", 1},
      {"Alpha/Gamma/Deep/f5", "hit", 1},
      {"Alpha/Gamma/f2", "hit hit hit", 3},
      {"Alpha/f1", "hit", 1},
      {"Beta/f3", "(hit)", 1},
      {"alpha/f4", "hIt", 1},
  };
  return files;
}

void fill_tree(const TempFolder& folder, const std::vector<TreeFile>& files) {
  for (const TreeFile& f : files) folder.write(f.relative, f.content);
}

TEST(FindRun, ReportsOneMasksFilesInWalkOrder) {
  TempFolder tree;
  fill_tree(tree, walk_order_tree());
  tree.make_folder("Empty");
  tree.write("Beta/miss.txt", "no phrase here");
  std::string expected;
  std::uint64_t total = 0;
  for (const TreeFile& f : walk_order_tree()) {
    expected += result_line(shown_path(tree.path(), f.relative), f.content.size(), f.count);
    total += f.count;
  }
  EXPECT_EQ(find_output({"dir", tree.path(), "ss", "hit"}), expected + summary(11, total));
}

TEST(FindRun, SubZeroStaysInTheFolder) {
  TempFolder tree;
  fill_tree(tree, walk_order_tree());
  const std::string& d = tree.path();
  EXPECT_EQ(find_output({"dir", d, "ss", "hit", "sub", "0"}),
            result_line(shown_path(d, "B.txt"), 3, 1) + result_line(shown_path(d, "Z"), 7, 2) +
                result_line(shown_path(d, "_x"), 5, 1) + result_line(shown_path(d, "a.txt"), 6, 2) +
                result_line(shown_path(d, "f0"), 3, 1) + summary(5, 7));
}

TEST(FindRun, EmptyPhraseListsMatchingFilesWithSizes) {
  TempFolder tree;
  const std::string& d = tree.path();
  tree.write("empty.txt", "");
  tree.write("one.txt", "x");
  tree.write("skip.bin", "xyz");
  tree.write("sub/two.txt", "xy");
  const std::string listing = result_line(shown_path(d, "empty.txt"), 0, 0) +
                              result_line(shown_path(d, "one.txt"), 1, 0) +
                              result_line(shown_path(d, "sub/two.txt"), 2, 0) + summary(3, 0);
  struct Case {
    std::vector<std::string> words;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"dir", d, "mask", "*.txt"}, listing},
      {{"dir", d, "mask", "*.txt", "ss", ""}, listing},
      {{"dir", d, "mask", "*.txt", "r", "0"}, summary(3, 0)},
      {{"dir", d, "mask", "*.txt", "sub", "0"},
       result_line(shown_path(d, "empty.txt"), 0, 0) + result_line(shown_path(d, "one.txt"), 1, 0) +
           summary(2, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    EXPECT_EQ(find_output(c.words), c.expected);
  }
}

TEST(FindRun, ResultsOffPrintsOnlyTheSummary) {
  TempFolder tree;
  fill_tree(tree, walk_order_tree());
  EXPECT_EQ(find_output({"dir", tree.path(), "ss", "hit", "r", "0"}), summary(11, 15));
}

struct CountCase {
  std::string name;
  std::string content;
  std::string phrase;
  std::string sen;
  std::uint64_t expected;
};

TEST(FindRun, CountsEveryPositionWithTheCaseAndZeroByteRules) {
  const std::vector<CountCase> cases = {
      {"overlapping", "aaaa", "aa", "1", 3},
      {"overlapping, folded", "aAaA", "aa", "0", 3},
      {"folds a-z", "abc ABC aBc", "abc", "0", 3},
      {"upper phrase folds too", "abc ABC aBc", "ABC", "0", 3},
      {"case-sensitive", "abc ABC aBc", "abc", "1", 1},
      // A Windows command line is UTF-16: there the phrase is Unicode, and so is the file.
      test::tool_under_test().is_windows_tool
          ? CountCase{"no folding above 0x7F", "\xc3\xa4\xc3\x84\xc3\xa4", "\xc3\x84", "0", 1}
          : CountCase{"no folding above 0x7F", "\xe4\xc4\xe4", "\xc4", "0", 1},
      {"no folding of neighbours", "[{@`", "{", "0", 1},
      {"no folding of neighbours beside letters", "a[a{A@A`", "A{", "0", 1},
      {"zero reads as ESC", std::string("x\0y\x1bz", 5), "\x1b", "1", 2},
      {"phrase across a zero", std::string("a\0b", 3),
       "a\x1b"
       "b",
       "1", 1},
      {"phrase after zeros", std::string("\0\0foo\0", 6), "foo", "1", 1},
      {"zero with folding", std::string("a\0A", 3),
       "A\x1b"
       "a",
       "0", 1},
      {"whole file", "phrase", "phrase", "1", 1},
      {"shorter than the phrase", "phr", "phrase", "1", 0},
      {"empty file", "", "x", "1", 0},
      {"no occurrence", "nothing to see", "x", "1", 0},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tree;
    tree.write("f", c.content);
    const std::string path = shown_path(tree.path(), "f");  // as the tool prints it
    const std::string expected =
        c.expected == 0 ? summary(0, 0)
                        : result_line(path, c.content.size(), c.expected) + summary(1, c.expected);
    EXPECT_EQ(find_output({"dir", tree.path(), "ss", c.phrase, "sen", c.sen}), expected);
  }
}

TEST(FindRun, CountsAcrossEveryReadBufferBorder) {
  // A file of one repeated byte holds the phrase at every position, so each border of the
  // read buffer cuts occurrences at every possible point: a lost or doubled one shows.
  TempFolder tree;
  const std::size_t size = 4 * k_read_buffer + 1000;
  tree.write("same", std::string(size, 'a'));
  const std::string path = shown_path(tree.path(), "same");  // as the tool prints it
  for (const std::size_t length : {1u, 2u, 5u, 64u, 300u}) {
    SCOPED_TRACE(length);
    for (const std::string sen : {"0", "1"}) {
      const std::string phrase(length, sen == "0" ? 'A' : 'a');
      const std::uint64_t count = size - length + 1;
      EXPECT_EQ(find_output({"dir", tree.path(), "ss", phrase, "sen", sen}),
                result_line(path, size, count) + summary(1, count));
    }
  }
}

TEST(FindRun, FindsSingleOccurrencesCutByTheReadBuffer) {
  // One file per cut point: the phrase begins `cut` bytes before each multiple of the read
  // buffer's size (cut 0: it begins there; cut 5: it ends just before it).
  TempFolder tree;
  const std::string phrase = "<=>#@";
  const std::size_t size = 4 * k_read_buffer + 1000;
  std::string expected;
  for (std::size_t cut = 0; cut <= phrase.size(); ++cut) {
    std::string content(size, '.');
    for (std::size_t k = 1; k <= 4; ++k) content.replace(k * k_read_buffer - cut, 5, phrase);
    content.replace(0, 5, phrase);
    content.replace(size - 5, 5, phrase);
    tree.write("cut" + std::to_string(cut), content);
    const std::string path =
        shown_path(tree.path(), "cut" + std::to_string(cut));  // as the tool prints it
    expected += result_line(path, size, 6);
  }
  EXPECT_EQ(find_output({"dir", tree.path(), "ss", phrase}), expected + summary(6, 36));
}

TEST(FindRun, FindsAPhraseOfAHundredKilobytes) {
  if (!test::fits_command_line({std::string(100 * 1000, 'x')})) {
    GTEST_SKIP() << "a phrase of 100 kB does not fit on the command line of "
                 << test::tool_description();
  }
  // One command-line word holds at most 128 KiB on Linux; this phrase is close to that and
  // its occurrences straddle the read buffer's borders.
  std::mt19937 random(11);
  std::string phrase(100 * 1000, ' ');
  for (char& c : phrase) c = static_cast<char>('a' + random() % 26);
  std::string upper = phrase;
  for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
  TempFolder tree;
  const std::size_t size = 4 * k_read_buffer;
  std::string content(size, '.');
  content.replace(100, phrase.size(), phrase);
  content.replace(k_read_buffer - 50000, phrase.size(), upper);
  content.replace(2 * k_read_buffer - 1, phrase.size(), phrase);
  content.replace(size - phrase.size(), phrase.size(), upper);
  tree.write("long", content);
  const std::string path = shown_path(tree.path(), "long");  // as the tool prints it
  EXPECT_EQ(find_output({"dir", tree.path(), "ss", phrase}),
            result_line(path, size, 4) + summary(1, 4));
  EXPECT_EQ(find_output({"dir", tree.path(), "ss", phrase, "sen", "1"}),
            result_line(path, size, 2) + summary(1, 2));
}

TEST(FindRun, SplitsMasksAndReportsEachFileOnce) {
  TempFolder tree;
  const std::string& d = tree.path();
  for (const char* name :
       {"a.txt", " a.txt", "b.c", "c.h", "noext", "Makefile", "makefile", "sub/d.txt", "sub/e.c"}) {
    tree.write(name, "hit");
  }
  const auto lines = [&](std::initializer_list<const char*> names) {
    std::vector<std::string> result;
    for (const char* n : names) result.push_back(result_line(shown_path(d, n), 3, 1));
    return result;
  };
  const std::vector<std::string> every = lines(
      {"a.txt", " a.txt", "b.c", "c.h", "noext", "Makefile", "makefile", "sub/d.txt", "sub/e.c"});
  struct Case {
    std::string masks;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"*.txt;*.c", lines({"a.txt", " a.txt", "sub/d.txt", "b.c", "sub/e.c"})},
      {"*.txt,*.c;*.h", lines({"a.txt", " a.txt", "sub/d.txt", "b.c", "sub/e.c", "c.h"})},
      {";*.c;", lines({"b.c", "sub/e.c"})},
      {"*.h,,", lines({"c.h"})},
      {",;", {}},
      {"", {}},
      {"a.txt, a.txt", lines({"a.txt", " a.txt"})},  // the blank is part of the second mask
      {"a.txt ", {}},
      {"*;*.txt;?.*;*", every},  // masks that match the same files: one line each
      {"*.*", every},
      {"?akefile", lines({"Makefile", "makefile"})},
      // Masks on Windows ignore the case of ASCII letters, as its file names do.
      {"m*", test::tool_under_test().is_windows_tool ? lines({"Makefile", "makefile"})
                                                     : lines({"makefile"})},
      {"*e*", lines({"noext", "Makefile", "makefile", "sub/e.c"})},
      {std::string(60000, '*') + "a.txt", lines({"a.txt", " a.txt"})},
      {std::string(60000, '?'), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mask \"" + c.masks.substr(0, 40) + "\"");
    const std::vector<std::string> words = {"find", "dir", d, "mask", c.masks, "ss", "hit"};
    if (!test::fits_command_line(words) &&
        test::leave_case_out("mask of " + std::to_string(c.masks.size()) + " characters",
                             "too long for the command line of this tool")) {
      continue;
    }
    const test::ToolResult result = run_tool(words);
    EXPECT_EQ(result.status, 0);
    // A mask with blanks around it is used as typed, and named on standard error.
    EXPECT_EQ(result.err.empty(), c.masks.find(' ') == std::string::npos) << result.err;
    expect_same_lines(result.out, c.expected, summary(c.expected.size(), c.expected.size()));
  }
}

TEST(FindRun, EachMaskKeepsItsWalkOrder) {
  // Two masks print side by side, but each one's lines keep the order of its own walk.
  TempFolder tree;
  const std::string& d = tree.path();
  const std::vector<std::string> txt = {"b.txt", "x/a.txt", "x/y/z.txt", "x/y/w/v.txt", "y.txt"};
  const std::vector<std::string> txt_order = {"b.txt", "y.txt", "x/y/w/v.txt", "x/y/z.txt",
                                              "x/a.txt"};
  const std::vector<std::string> c_order = {"a.c", "x/y/w/v.c", "x/y/z.c", "x/b.c", "y/c.c"};
  for (const auto& n : txt) tree.write(n, "hit");
  for (const auto& n : c_order) tree.write(n, "hit");
  const std::string out = find_output({"dir", d, "mask", "*.txt;*.c", "ss", "hit"});
  ASSERT_GE(out.size(), summary(10, 10).size());
  EXPECT_EQ(out.substr(out.size() - summary(10, 10).size()), summary(10, 10));
  std::string txt_lines;
  std::string c_lines;
  for (const std::string& l : lines_before_summary(out)) {
    (l.find(".txt ") != std::string::npos ? txt_lines : c_lines) += l;
  }
  std::string expected_txt;
  std::string expected_c;
  for (const auto& n : txt_order) expected_txt += result_line(shown_path(d, n), 3, 1);
  for (const auto& n : c_order) expected_c += result_line(shown_path(d, n), 3, 1);
  EXPECT_EQ(txt_lines, expected_txt);
  EXPECT_EQ(c_lines, expected_c);
}

TEST(FindRun, PassesOverLinksFifosAndSockets) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL(
      "FIFOs and sockets are Linux's; under Wine a Linux link reads as what it points to");
  TempFolder tree;
  TempFolder outside;
  const std::string& d = tree.path();
  tree.write("real.txt", "hit");
  tree.write("sub/in.txt", "hit");
  outside.write("out.txt", "hit");
  fs::create_symlink("real.txt", d + "/link.txt");
  fs::create_symlink("nowhere.txt", d + "/dangling.txt");
  fs::create_directory_symlink("sub", d + "/linkdir");
  fs::create_directory_symlink(outside.path(), d + "/outside");
  fs::create_directory_symlink(".", d + "/loop");
  // Opening a FIFO that matches the mask would block forever.
  ASSERT_EQ(::mkfifo((d + "/fifo.txt").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sock_path = d + "/sock.txt";
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  sock_path.copy(address.sun_path, sock_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(sock);

  EXPECT_EQ(find_output({"dir", d, "ss", "hit"}),
            result_line(shown_path(d, "real.txt"), 3, 1) +
                result_line(shown_path(d, "sub/in.txt"), 3, 1) + summary(2, 2));
  EXPECT_EQ(find_output({"dir", d}), result_line(shown_path(d, "real.txt"), 3, 0) +
                                         result_line(shown_path(d, "sub/in.txt"), 3, 0) +
                                         summary(2, 0));
}

TEST(FindRun, SearchesAStartFolderThatIsALink) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("under Wine a Linux link inside the tree reads as a folder");
  // The folder named on the command line is the user's choice: a link to it is followed, with
  // or without a final "/". Links inside the tree are still passed over.
  TempFolder tree;
  const std::string& d = tree.path();
  tree.write("real/f.txt", "hit");
  fs::create_directory_symlink("real", d + "/start");
  fs::create_directory_symlink(".", d + "/real/loop");
  for (const std::string& dir : {d + "/start", d + "/start/"}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(find_output({"dir", dir, "ss", "hit"}),
              result_line(shown_path(dir, "f.txt"), 3, 1) + summary(1, 1));
  }
}

TEST(FindRun, AStartFolderThatCannotBeListedGivesTheSummaryAndTheReason) {
  TempFolder tree;
  const std::string file = tree.write("file.txt", "hit");
  const std::string fifo = tree.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string missing = tree.path() + "/missing";
  const std::string long_name = tree.path() + "/" + std::string(300, 'n');
  const std::string long_path = tree.path() + "/" + std::string(100000, 'n');
  struct Case {
    std::vector<std::string> words;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{"dir", missing, "ss", "hit"}, "No such file or directory"},
      {{"dir", missing}, "No such file or directory"},
      {{"dir", missing, "sub", "0"}, "No such file or directory"},
      {{"dir", file, "ss", "hit"}, "Not a directory"},
      {{"dir", file}, "Not a directory"},
      {{"dir", file + "/"}, "Not a directory"},
      {{"dir", fifo, "ss", "hit"}, "Not a directory"},  // never opened, so it cannot block
      {{"dir", fifo, "sub", "0"}, "Not a directory"},
      {{"dir", long_name, "ss", "hit"}, "File name too long"},
      {{"dir", long_path}, "File name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[1].substr(0, 200) + (c.words.size() > 2 ? " " + c.words[2] : ""));
    if (c.words[1] == fifo && !test::tool_under_test().is_linux_tool &&
        test::leave_case_out("fifo", "a FIFO is a Linux file kind")) {
      continue;
    }
    if (!test::fits_command_line(c.words) &&
        test::leave_case_out("long path", "too long for the command line of this tool")) {
      continue;
    }
    EXPECT_EQ(find_with_errors(c.words, "quillmar: " + c.words[1] + ": " + c.reason + "\n"),
              summary(0, 0));
  }
}

// Runs the child as the unprivileged user "nobody" when the tests run as root, so that
// permissions hold for it.
ToolOptions as_unprivileged_user() {
  ToolOptions options;
  if (::geteuid() != 0) return options;
  options.in_child = [] {
    const gid_t nobody = 65534;
    test::use_state_home_of_nobody();
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
      ::_exit(125);
    }
  };
  return options;
}

TEST(FindRun, PassesOverUnreadableFilesAndFolders) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs the tool run as another user");
  TempFolder tree;
  const std::string& d = tree.path();
  tree.write("open.txt", "hit");
  const std::string secret = tree.write("secret.txt", "hit hit");
  tree.write("locked/inner.txt", "hit");
  tree.write("locked/deeper/inner.txt", "hit");
  tree.write("unsearchable/hidden.txt", "hit");
  tree.write("z_after/z.txt", "hit");
  // Everything readable by everyone except the parts under test.
  fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(secret, fs::perms::none);
  fs::permissions(d + "/locked", fs::perms::none);
  fs::permissions(d + "/unsearchable",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const ToolOptions user = as_unprivileged_user();

  if (::geteuid() == 0 || ::access((d + "/locked").c_str(), R_OK) != 0) {
    // Each is named once; the rest of the tree is searched.
    const std::string denied = ": Permission denied\n";
    EXPECT_EQ(find_with_errors({"dir", d, "ss", "hit"},
                               "quillmar: " + shown_path(d, "secret.txt") + denied +
                                   "quillmar: " + shown_path(d, "locked") + denied +
                                   "quillmar: " + shown_path(d, "unsearchable/hidden.txt") + denied,
                               user),
              result_line(shown_path(d, "open.txt"), 3, 1) +
                  result_line(shown_path(d, "z_after/z.txt"), 3, 1) + summary(2, 2));
    // Without a phrase no file is opened: the unreadable one is listed with its size.
    EXPECT_EQ(find_with_errors({"dir", d}, "quillmar: " + shown_path(d, "locked") + denied, user),
              result_line(shown_path(d, "open.txt"), 3, 0) +
                  result_line(shown_path(d, "secret.txt"), 7, 0) +
                  result_line(shown_path(d, "z_after/z.txt"), 3, 0) + summary(3, 0));
    EXPECT_EQ(find_with_errors({"dir", d + "/locked", "ss", "hit"},
                               "quillmar: " + shown_path(d, "locked") + denied, user),
              summary(0, 0));
  } else {
    GTEST_SKIP() << "this user can read folders closed to it; run as root or an ordinary user";
  }
}

// The last access of a file, in nanoseconds.
std::int64_t access_time(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<std::int64_t>(st.st_atim.tv_sec) * 1'000'000'000 + st.st_atim.tv_nsec;
}

// Dates a file or folder back so that any reader changes its access time: last read three days ago,
// last written two days ago.
void date_back(const std::string& path) {
  const std::int64_t now = ::time(nullptr);
  const struct timespec times[2] = {{now - 3 * 86400, 0}, {now - 2 * 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(FindRun, ReadingLeavesAccessTimesAsTheyWere) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("sets access times through Linux calls");
  TempFolder tree;
  const std::string& d = tree.path();
  const std::string probe = tree.write("probe/file", "a reader changes my access time");
  date_back(probe);
  const std::int64_t probe_before = access_time(probe);
  { std::ifstream(probe).get(); }
  if (access_time(probe) == probe_before) {
    GTEST_SKIP() << "reads do not change access times on this file system (mounted noatime?)";
  }
  fs::remove_all(d + "/probe");
  const std::string hit = tree.write("hit.txt", "hit");
  const std::string miss = tree.write("miss.txt", "no phrase here");
  const std::string deeper = tree.write("sub/deeper.txt", "no phrase here");
  const std::string sub = d + "/sub";
  struct Case {
    std::string what;
    std::vector<std::string> words;
    std::string input;
    std::vector<std::string> kept;  // rewritten files are new files with new times
  };
  // Listing a folder is reading it: the start folder and those below keep their times too.
  const std::vector<Case> cases = {
      {"find", {"find", "dir", d, "ss", "hit"}, "", {d, sub, hit, miss, deeper}},
      {"replace", {"replace", "dir", d, "ss", "hit", "sr", "HIT"}, "y", {d, sub, miss, deeper}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::int64_t> before;
    for (const std::string& path : c.kept) {
      date_back(path);
      before.push_back(access_time(path));
    }
    const test::ToolResult result = run_tool(c.words, {c.input, {}});
    EXPECT_EQ(result.status, 0) << result.err;
    for (std::size_t i = 0; i < c.kept.size(); ++i)
      EXPECT_EQ(access_time(c.kept[i]), before[i]) << c.kept[i];
  }
  // A reader that may not keep the times reads as any other: the run is the same.
  if (::geteuid() == 0) {
    fs::permissions(d, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    date_back(miss);
    EXPECT_EQ(find_output({"dir", d, "ss", "phrase"}, as_unprivileged_user()),
              result_line(shown_path(d, "miss.txt"), 14, 1) +
                  result_line(shown_path(d, "sub/deeper.txt"), 14, 1) + summary(2, 2));
  }
}

TEST(FindRun, PrintsNamesAndPathsVerbatim) {
  TempFolder tree;
  const std::string& d = tree.path();
  // Byte order: ' ' < '%' < 'M' < '\\' < 'm' < 0x80 < 0xE9 < 0xFF.
  const std::vector<std::string> linux_names = {
      " lead",
      "%s%n %d.txt",
      "Makefile",
      "back\\slash",
      "makefile",
      "\x80\x81",
      "\xe9t\xe9 \xe0 la plage",
      "\xff",
  };
  // Windows names are Unicode and hold no "\\"; the tool prints them as UTF-8. Byte order,
  // which is the order of their UTF-16 units too: ' ' < '%' < 'M' < 'm' < U+00E9 < U+20AC <
  // U+1F600 (a pair of surrogates).
  const std::vector<std::string> windows_names = {
      " lead",
      "%s%n %d.txt",
      "Makefile",
      "makefile",
      "\xc3\xa9t\xc3\xa9 \xc3\xa0 la plage",
      "\xe2\x82\xac",
      "\xf0\x9f\x98\x80",
  };
  const std::vector<std::string>& names =
      test::tool_under_test().is_windows_tool ? windows_names : linux_names;
  std::string expected;
  for (const std::string& n : names) {
    tree.write(n, "hit");
    expected += result_line(shown_path(d, n), 3, 1);
  }
  EXPECT_EQ(find_output({"dir", d, "ss", "hit"}), expected + summary(names.size(), names.size()));
}

TEST(FindRun, FormsPathsFromTheFolderAsGiven) {
  TempFolder tree;
  const std::string& d = tree.path();
  tree.write("f", "hit");
  tree.write("sub/g", "hit");
  for (const std::string& dir : {d + "/", d + "//", d + "/.", d + "/sub/.."}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(find_output({"dir", dir, "ss", "hit"}),
              result_line(shown_path(dir, "f"), 3, 1) +
                  result_line(shown_path(dir, "sub/g"), 3, 1) + summary(2, 2));
  }
}

}  // namespace
}  // namespace quillmar
