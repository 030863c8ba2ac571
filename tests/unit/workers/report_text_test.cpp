/*
 * Checks the report's text builders with table cases: a result line per file, a path escaped for a
 * terminal, the end-of-run summary and a file error. Each test walks its table and compares the
 * exact bytes that come back. The cases reach the edges: the largest 64-bit counts, empty paths
 * and reasons, embedded NUL bytes, format directives and bytes that are not valid UTF-8.
 */
#include "workers/report_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quillmar {
namespace {

// The largest 64-bit value, written out as 18446744073709551615, shows that counts come out in
// full digits with no wrap or cut.
constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();

// The result line does no escaping. The path goes in byte for byte, followed by the fixed words "
// size " and " coincidences " and a newline, so an empty path leaves the line starting with a
// blank.
TEST(ReportText, ResultLineCopiesThePathAndWritesBothNumbersInFull) {
  struct Case {
    std::string path;
    std::uint64_t size;
    std::uint64_t count;
    std::string line;
  };
  // The NUL case is built with explicit lengths, since a literal would end at the NUL.
  // "/nul\0name" is 9 bytes, and the 23 bytes of " size 5 coincidences 0\n" make 32.
  const std::vector<Case> cases = {
      {"/a/b.txt", 3, 1, "/a/b.txt size 3 coincidences 1\n"},
      {"/a/empty", 0, 0, "/a/empty size 0 coincidences 0\n"},
      {"/big", k_max, k_max, "/big size 18446744073709551615 coincidences 18446744073709551615\n"},
      {"/p", 4294967296, 10, "/p size 4294967296 coincidences 10\n"},  // past 32 bits
      // Blanks, format directives and bytes that are no valid UTF-8 stay as they are.
      {"/a b/%s %d {} %n", 7, 2, "/a b/%s %d {} %n size 7 coincidences 2\n"},
      {"/\xff\xfe.txt", 1, 1, "/\xff\xfe.txt size 1 coincidences 1\n"},
      {std::string("/nul\0name", 9), 5, 0, std::string("/nul\0name size 5 coincidences 0\n", 32)},
      {"C:\\dir\\file.txt", 12, 3, "C:\\dir\\file.txt size 12 coincidences 3\n"},
      {"", 1, 1, " size 1 coincidences 1\n"},
  };
  for (const Case& c : cases) {
    // The expected line goes into any failure message, so the failing case can be told apart.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(format_result_line(c.path, c.size, c.count), c.line);
  }
}

// A path shown on a terminal can neither end a line early nor carry a terminal command; every
// other byte, also beyond ASCII and the backslash of a Windows path, is shown as it is.
TEST(ReportText, EscapedPathShowsEveryControlByteAsText) {
  struct Case {
    std::string path;
    std::string shown;
  };
  // Newline, tab and carriage return come out as \n, \t and \r. Any other byte below 32, and 127,
  // comes out as \x and two lowercase hex digits, so ESC gives \x1b and NUL gives \x00. A
  // backslash is not doubled, and bytes above 127 pass unchanged.
  const std::vector<Case> cases = {
      {"/a/b.txt", "/a/b.txt"},
      {"fake.txt\nPWNED size 9 coincidences 9", "fake.txt\\nPWNED size 9 coincidences 9"},
      {"/x\x1b[2J\x1b]0;title\x07", "/x\\x1b[2J\\x1b]0;title\\x07"},
      {"tab\there\rcr", "tab\\there\\rcr"},
      {"del\x7f", "del\\x7f"},
      {std::string("nul\0\x01\x1f", 6), "nul\\x00\\x01\\x1f"},
      {" ~", " ~"},                                        // 32 and 126 are printable
      {"/\xff\xfe\xc3\xa9.txt", "/\xff\xfe\xc3\xa9.txt"},  // not ASCII: as it is
      {"C:\\dir\\file.txt", "C:\\dir\\file.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(escaped_path(c.path), c.shown);
  }
}

// The summary always says "file(s)" and "coincidences", whatever the count, so a count of 1 gives
// "1 coincidences". It opens with an empty line and puts a blank line before the prompt.
TEST(ReportText, SummaryGivesBothCountsAndEndsWithThePrompt) {
  struct Case {
    std::uint64_t files;
    std::uint64_t coincidences;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, 0, "\n0 file(s) found. 0 coincidences.\n\nPress any key...\n"},
      {1, 1, "\n1 file(s) found. 1 coincidences.\n\nPress any key...\n"},
      {2, 3, "\n2 file(s) found. 3 coincidences.\n\nPress any key...\n"},
      {k_max, k_max,
       "\n18446744073709551615 file(s) found. 18446744073709551615 coincidences.\n\nPress any "
       "key...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_summary(c.files, c.coincidences), c.text);
  }
}

TEST(ReportText, FileErrorNamesThePathAndTheReason) {
  struct Case {
    std::string path;
    std::string reason;
    std::string text;
  };
  // Path and reason go between ": " separators with no escaping. An empty path and an empty reason
  // still keep both separators.
  const std::vector<Case> cases = {
      {"/a/b", "Permission denied", "quillmar: /a/b: Permission denied\n"},
      {"/x %s", "No such file or directory", "quillmar: /x %s: No such file or directory\n"},
      {"", "", "quillmar: : \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_file_error(c.path, c.reason), c.text);
  }
}

}  // namespace
}  // namespace quillmar
