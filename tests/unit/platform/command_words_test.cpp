/*
 * Checks that command_words returns the words of argv after the program name, byte for byte,
 * including empty, quoted, backslashed and non-UTF-8 words; the test is skipped on Windows.
 */
#include "platform/command_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/paths.h"

namespace quillmar::platform {
namespace {

TEST(CommandWords, AreTheWordsAfterTheProgramName) {
  if (path_separator() == '\\') {
    GTEST_SKIP() << "Windows takes the words from the process's own wide command line, not from "
                    "argv; the end-to-end command-line tests give the tool its words there";
  }
  const std::vector<std::vector<std::string>> cases = {
      {"quillmar"},
      {"quillmar", "find"},
      {"quillmar", "find", "a phrase", "/tmp/x", "*.txt"},
      {"quillmar", "", "\"quoted\"", "back\\slash", "\xc3\xa9\xe6\xbc\xa2", "\xff\xfe"},
  };
  for (const std::vector<std::string>& given : cases) {
    SCOPED_TRACE(std::to_string(given.size()) + " words given");
    // argv needs char pointers into writable strings, so the words are copied; storage is never
    // resized afterwards, which keeps those pointers valid.
    std::vector<std::string> storage = given;
    std::vector<char*> argv;
    for (std::string& word : storage) argv.push_back(word.data());
    // The null ends argv as a real one does, and it is left out of the count passed beside it.
    argv.push_back(nullptr);
    const std::vector<std::string> expected(given.begin() + 1, given.end());
    EXPECT_EQ(command_words(static_cast<int>(given.size()), argv.data()), expected);
  }
}

}  // namespace
}  // namespace quillmar::platform
