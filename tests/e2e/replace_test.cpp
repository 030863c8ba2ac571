// A confirmed replace run through the built tool: the exact bytes each file ends with, what the
// run prints, and what it must leave alone (metadata, other files, files without a change).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected_output.h"
#include "support/run_tool.h"
#include "support/system_checks.h"
#include "support/temp_folder.h"
#include "unit/files/naive_oracle.h"

namespace quillmar {
namespace {

using test::k_read_buffer;
using test::stat_of;

using test::concat;

using test::result_line;
using test::summary;

using test::list_names;
using test::read_file;
using test::run_tool;
using test::shown_path;
using test::TempFolder;
using test::ToolResult;

// The last words of the confirmation prompt; the run's own output follows it.
using test::k_prompt_end;
using test::output_after_prompt;

// What a run printed after the confirmation prompt.
// A confirmed replace run over `dir`, with further words after the phrase and replacement.
ToolResult replace_in(const std::string& dir, const std::string& phrase,
                      const std::string& replacement, std::vector<std::string> more = {}) {
  std::vector<std::string> words = {"replace", "dir", dir, "ss", phrase, "sr", replacement};
  words.insert(words.end(), more.begin(), more.end());
  return run_tool(words, {"y", nullptr});
}

std::string bytes(const char* data, std::size_t size) {
  return std::string(data, size);
}

struct ReplaceCase {
  std::string name;
  std::string content;
  std::string phrase;
  std::string replacement;
  bool sen;
};

std::vector<ReplaceCase> replace_cases() {
  // Consecutive windows of the read buffer share phrase length - 1 bytes, so the n-th border
  // lies at B + (n - 1) * (B - 7) for this 8-byte phrase. The n-th occurrence is cut after
  // n - 1 of its bytes; between them lie stretches longer than the buffer.
  const std::string border_phrase = "BORDER!!";
  std::string borders(10 * k_read_buffer, '.');
  for (std::size_t n = 1; n <= 9; ++n) {
    const std::size_t border = k_read_buffer + (n - 1) * (k_read_buffer - 7);
    borders.replace(border - (n - 1), border_phrase.size(), border_phrase);
  }
  borders.replace(borders.size() - border_phrase.size(), border_phrase.size(), border_phrase);
  return {
      {"at position 0", "phrase and more", "phrase", "P", true},
      {"ending at the last byte", "more and phrase", "phrase", "P", true},
      {"empty replacement", "a-phrase-b-phrase", "phrase", "", true},
      {"longer replacement", "a phrase b", "phrase", "a much longer replacement text", true},
      {"very long phrase and replacement", concat({"<", std::string(5000, 'L'), ">"}),
       std::string(5000, 'L'), std::string(7000, 'R'), true},
      {"sen 0 folds a to z only", "Phrase PHRASE phrase \xe4phrase", "pHrAsE", "x", false},
      {"sen 1 keeps case", "Phrase PHRASE phrase", "phrase", "x", true},
      {"NUL in the file matches 27", bytes("a\0b\0c", 5), "\x1b", "<nul>", true},
      {"27 in the file matches too", bytes("a\x1b\0", 3), "a\x1b\x1b", "A", true},
      // A Windows command line is UTF-16: there the replacement is Unicode, written as UTF-8.
      {"replacement written as typed", "x phrase x", "phrase",
       test::tool_under_test().is_windows_tool ? "\x1b\x01\xc3\xbf\r\n" : "\x1b\x01\xff\r\n", true},
      {"overlap aa in aaa", "aaa", "aa", "X", true},
      {"overlap aa in aaaa", "aaaa", "aa", "X", true},
      {"CRLF and byte-order mark kept", "\xef\xbb\xbfline one\r\nline two\r\n\r\n", "two", "2",
       true},
      {"binary",
       bytes("\x7f"
             "ELF\x02\x01\x00\x00\xff\xfe\x00phrase\x00\x80",
             17),
       "phrase", "PH", true},
      {"across buffer borders", borders, border_phrase, "b", true},
  };
}

TEST(ReplaceRun, RewritesExactlyAsNaiveReplace) {
  for (const ReplaceCase& c : replace_cases()) {
    SCOPED_TRACE(c.name);
    const TempFolder folder;
    const std::string path = folder.write("file.bin", c.content);
    const ToolResult result =
        replace_in(folder.path(), c.phrase, c.replacement, {"sen", c.sen ? "1" : "0"});
    const std::uint64_t count = test::naive_count(c.content, c.phrase, c.sen);
    ASSERT_GT(count, 0u);
    EXPECT_EQ(result.status, 0);
    // The result line tells the file as it was before the rewrite.
    EXPECT_EQ(output_after_prompt(result.out),
              result_line(shown_path(folder.path(), "file.bin"), c.content.size(), count) +
                  summary(1, count));
    EXPECT_TRUE(read_file(path) == test::naive_replace(c.content, c.phrase, c.replacement, c.sen));
    EXPECT_EQ(list_names(folder.path()), "file.bin\n");
  }
}

TEST(ReplaceRun, KeepsModeAndOwner) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("Linux owners and modes beyond the write bits");
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files another owner";
  const std::vector<mode_t> modes = {0754, 0600, 0644, 04755, 02750};
  const TempFolder folder;
  std::vector<std::string> paths;
  for (const mode_t mode : modes) {
    const std::string path =
        folder.write(concat({"f", std::to_string(mode)}), "with the phrase inside");
    ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    paths.push_back(path);
  }
  const ToolResult result = replace_in(folder.path(), "phrase", "new phrase");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  for (std::size_t i = 0; i < modes.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(read_file(paths[i]), "with the new phrase inside");
    const struct stat st = stat_of(paths[i]);
    EXPECT_EQ(st.st_mode & 07777, modes[i]);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
}

// Names the tool picks for its temporaries may be taken already; those files are not its own
// and stay exactly as they are, and nothing of the tool's is left beside them.
TEST(ReplaceRun, TakenTemporaryNamesAreLeftAlone) {
  const TempFolder folder;
  const std::string file = folder.write("notes.txt", "an old note");
  const std::string taken = folder.write("notes.txt_", "someone else's file");
  const struct stat taken_before = stat_of(taken);
  const ToolResult result = replace_in(folder.path(), "old", "new", {"mask", "*.txt"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(file), "an new note");
  EXPECT_EQ(read_file(taken), "someone else's file");
  EXPECT_EQ(stat_of(taken).st_ino, taken_before.st_ino);
  EXPECT_EQ(list_names(folder.path()), "notes.txt\nnotes.txt_\n");
}

// A file of the tree that happens to have such a name is a file like any other.
TEST(ReplaceRun, FileNamedLikeATemporaryIsRewrittenAsItself) {
  const TempFolder folder;
  const std::string first = folder.write("a", "old a");
  const std::string second = folder.write("a_", "old a_");
  const std::string third = folder.write("a__", "old a__");
  const ToolResult result = replace_in(folder.path(), "old", "new");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(first), "new a");
  EXPECT_EQ(read_file(second), "new a_");
  EXPECT_EQ(read_file(third), "new a__");
  EXPECT_EQ(list_names(folder.path()), "a\na_\na__\n");
  const std::string& d = folder.path();
  EXPECT_EQ(output_after_prompt(result.out),
            result_line(shown_path(d, "a"), 5, 1) + result_line(shown_path(d, "a_"), 6, 1) +
                result_line(shown_path(d, "a__"), 7, 1) + summary(3, 3));
}

// Files that would not change are never written: same inode, same modification time.
TEST(ReplaceRun, FileWithoutChangeIsNotWritten) {
  struct Case {
    std::string name;
    std::string content;
    std::string phrase;
    std::string replacement;
    std::string more;  // sen value
    std::uint64_t count;
  };
  const std::vector<Case> cases = {
      {"no occurrence", "nothing to see here", "phrase", "x", "0", 0},
      {"same phrase and replacement", "phrase phrase", "phrase", "phrase", "1", 2},
      {"same bytes, phrase matched by folding", "phrase phrase", "PHRASE", "phrase", "0", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder folder;
    const std::string path = folder.write("f.txt", c.content);
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    const struct stat before = stat_of(path);
    const ToolResult result = replace_in(folder.path(), c.phrase, c.replacement, {"sen", c.more});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(
        output_after_prompt(result.out),
        (c.count > 0 ? result_line(shown_path(folder.path(), "f.txt"), c.content.size(), c.count)
                     : "") +
            summary(c.count > 0 ? 1 : 0, c.count));
    const struct stat after = stat_of(path);
    EXPECT_EQ(read_file(path), c.content);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(list_names(folder.path()), "f.txt\n");
  }
}

TEST(ReplaceRun, OverflowIsToldOncePerFile) {
  const TempFolder folder;
  const std::string many = folder.write("many.txt", "aaa aaa aaaa");
  const std::string one = folder.write("one.txt", "aaa");
  const std::string none = folder.write("sub/none.txt", "aa aa");
  const ToolResult result = replace_in(folder.path(), "aa", "X");
  EXPECT_EQ(result.status, 0);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < result.err.size();) {
    const std::size_t end = result.err.find('\n', start);
    lines.push_back(result.err.substr(start, end - start));
    start = end == std::string::npos ? result.err.size() : end + 1;
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"Overflow! " + shown_path(folder.path(), "many.txt"),
                                             "Overflow! " + shown_path(folder.path(), "one.txt")}));
  EXPECT_EQ(read_file(many), "Xa Xa XX");
  EXPECT_EQ(read_file(one), "Xa");
  EXPECT_EQ(read_file(none), "X X");
}

// Nothing outside the tree is reached through a link, and a link stays a link.
TEST(ReplaceRun, LinksAreNotFollowed) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("under Wine a Linux link reads as what it points to");
  const TempFolder outside;
  const std::string target = outside.write("target.txt", "old outside");
  const std::string target_folder = outside.make_folder("dir");
  outside.write("dir/inner.txt", "old inner");
  const TempFolder folder;
  const std::string link = folder.path() + "/link.txt";
  const std::string folder_link = folder.path() + "/dirlink";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink(target_folder.c_str(), folder_link.c_str()), 0);
  const std::string own = folder.write("own.txt", "old own");
  const std::string hard = folder.path() + "/hard.txt";
  ASSERT_EQ(::link(own.c_str(), hard.c_str()), 0);
  const ToolResult result = replace_in(folder.path(), "old", "new");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(target), "old outside");
  EXPECT_EQ(read_file(target_folder + "/inner.txt"), "old inner");
  EXPECT_TRUE(S_ISLNK(stat_of(link).st_mode));
  EXPECT_TRUE(S_ISLNK(stat_of(folder_link).st_mode));
  // Each name of a hard-linked file gets its own rewritten file.
  EXPECT_EQ(read_file(own), "new own");
  EXPECT_EQ(read_file(hard), "new own");
  EXPECT_EQ(list_names(folder.path()), "dirlink\nhard.txt\nlink.txt\nown.txt\n");
}

TEST(ReplaceRun, DeclinedRunChangesNothing) {
  for (const std::string input : {"", "n", "\n", "x"}) {
    SCOPED_TRACE("input '" + input + "'");
    const TempFolder folder;
    const std::string path = folder.write("f.txt", "old");
    const ToolResult result =
        run_tool({"replace", "dir", folder.path(), "ss", "old", "sr", "new"}, {input, nullptr});
    EXPECT_EQ(result.status, 1);  // not confirmed: said, and not taken for a run that did nothing
    EXPECT_EQ(result.err, "quillmar: not confirmed; nothing was rewritten\n");
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(list_names(folder.path()), "f.txt\n");
  }
}

}  // namespace
}  // namespace quillmar
