#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/temp_folder.h"

namespace quillmar {
namespace {

// Peak resident memory of the largest child waited for so far, in KiB.
long peak_child_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

// Command lines at the system's limits get a clear outcome in bounded memory: tens of
// thousands of masks share a few threads, a phrase as long as one argument may be is searched
// like any other, and a command line near the whole argument limit is parsed.
TEST(HostileCommandLine, ManyMasksLongPhraseAndHugeArgumentList) {
  test::TempFolder tree;
  const std::string phrase(128 * 1024 - 1, 'q');  // one argument holds at most 128 KiB
  tree.write("a/hit.txt", "x" + phrase + "x");
  tree.write("a/b/miss.txt", "nothing here");
  tree.write("top.log", phrase);

  std::string masks;
  for (int i = 0; i < 20000; ++i) masks += "m" + std::to_string(i) + (i % 2 == 0 ? ";" : ",");
  masks += "*.txt;*.log;*";  // three masks that match, many that do not

  std::vector<std::string> words = {"find", "dir", tree.path(), "mask", masks, "ss", phrase};
  // Unknown words are skipped one by one; together they take the line near its limit.
  for (int i = 0; i < 10; ++i) words.push_back(std::string(120 * 1024, 'z'));
  words.insert(words.end(), {"r", "1", "sen", "1"});

  if (!test::fits_command_line(words)) {
    GTEST_SKIP() << "a command line of this length does not fit that of "
                 << test::tool_description();
  }
  const test::ToolResult result = test::run_tool(words);
  // Each unknown word is named, whole; the run goes on without them and says the line was wrong.
  EXPECT_EQ(result.status, 2);
  std::string named;
  for (int i = 0; i < 10; ++i) named += "quillmar: unknown key '" + words[7] + "' ignored\n";
  EXPECT_TRUE(result.err == named) << result.err.size() << " bytes on stderr";
  const std::string line_hit =
      tree.path() + "/a/hit.txt size " + std::to_string(phrase.size() + 2) + " coincidences 1\n";
  const std::string line_top =
      tree.path() + "/top.log size " + std::to_string(phrase.size()) + " coincidences 1\n";
  EXPECT_NE(result.out.find(line_hit), std::string::npos) << result.out.substr(0, 400);
  EXPECT_NE(result.out.find(line_top), std::string::npos);
  EXPECT_NE(result.out.find("\n2 file(s) found. 2 coincidences.\n\nPress any key...\n"),
            std::string::npos);
  // Threads are capped and masks wait their turn: memory stays far below one thread per mask.
  EXPECT_LT(peak_child_kib(), 256 * 1024);
}

}  // namespace
}  // namespace quillmar
