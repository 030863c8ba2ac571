// Two replace runs on one tree at the same time: each file must end as one complete rewrite
// after the other, never as a mix and never with one run's work undone.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/expected_output.h"
#include "support/run_tool.h"
#include "support/scratch_folder.h"
#include "support/temp_folder.h"

namespace quillmar {
namespace {

using test::concat;
using test::ScratchFolder;

using test::read_file;
using test::run_tool;
using test::TempFolder;
using test::ToolResult;

struct Edit {
  std::string phrase;
  std::string replacement;
};

// The text with every occurrence replaced, left to right; the same as a naive replace for these
// plain texts (no bytes of value 0 or 27, case-sensitive), and quick for large files.
std::string edited(const std::string& text, const Edit& edit) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(edit.phrase, from)) != std::string::npos;) {
    out.append(text, from, at - from).append(edit.replacement);
    from = at + edit.phrase.size();
  }
  return out.append(text, from);
}

ToolResult replace_run(const std::string& dir, const Edit& edit, const std::string& mask) {
  return run_tool({"replace", "dir", dir, "mask", mask, "ss", edit.phrase, "sr", edit.replacement,
                   "sen", "1", "r", "0"},
                  {"y", nullptr});
}

struct ConcurrentCase {
  std::string name;
  Edit first;
  Edit second;
  std::string mask;
  std::size_t files;
  std::size_t file_bytes;
};

TEST(ConcurrentRuns, EveryFileEndsWithBothRunsWork) {
  const std::vector<ConcurrentCase> cases = {
      // Independent edits: whatever the order, both must be in every file.
      {"independent phrases", {"x1", "y1-longer"}, {"x2", "y"}, "*.txt", 100, 16 << 10},
      // The second run's phrase is the first run's replacement: the order decides the result,
      // but it must be one run after the other.
      {"chained phrases", {"alpha", "beta"}, {"beta", "gamma!"}, "*.txt", 100, 16 << 10},
      // A mask that matches the other run's temporaries too; a run must not take them for
      // files of the tree, not even those written in several pieces.
      {"every name", {"x1", "y1-longer"}, {"x2", "y"}, "*.*", 100, 16 << 10},
      {"every name, large files", {"x1", "y1-longer"}, {"x2", "y"}, "*.*", 16, 1 << 20},
  };
  constexpr int k_rounds = 6;
  for (const ConcurrentCase& c : cases) {
    for (int round = 0; round < k_rounds; ++round) {
      SCOPED_TRACE(concat({c.name, " round ", std::to_string(round)}));
      const ScratchFolder folder;
      std::vector<std::string> paths;
      std::vector<std::string> contents;
      for (std::size_t i = 0; i < c.files; ++i) {
        const std::string dir = concat({folder.path(), "/d", std::to_string(i % 4)});
        std::filesystem::create_directories(dir);
        std::string content;
        while (content.size() < c.file_bytes) {
          content.append(concat({"file ", std::to_string(i), " x1 alpha x2 beta ",
                                 std::to_string(content.size()), "\n"}));
        }
        paths.push_back(concat({dir, "/f", std::to_string(i), ".txt"}));
        std::ofstream(paths.back(), std::ios::binary) << content;
        contents.push_back(std::move(content));
      }
      ToolResult first;
      ToolResult second;
      std::thread other([&] { second = replace_run(folder.path(), c.second, c.mask); });
      first = replace_run(folder.path(), c.first, c.mask);
      other.join();
      EXPECT_EQ(first.status, 0) << "signal " << first.signal << "\n" << first.err << first.out;
      EXPECT_EQ(second.status, 0) << "signal " << second.signal << "\n" << second.err << second.out;
      // Each run may wait for the other's lock on a file, and says so after a second.
      for (const std::string* err : {&first.err, &second.err}) {
        std::size_t start = 0;
        while (start < err->size()) {
          const std::size_t end = err->find('\n', start);
          const std::string line = err->substr(start, end - start);
          EXPECT_NE(line.find("waiting for a lock held by another program"), std::string::npos)
              << line;
          start = end == std::string::npos ? err->size() : end + 1;
        }
      }
      for (std::size_t i = 0; i < c.files; ++i) {
        const std::string now = read_file(paths[i]);
        const std::string first_then_second = edited(edited(contents[i], c.first), c.second);
        const std::string second_then_first = edited(edited(contents[i], c.second), c.first);
        EXPECT_TRUE(now == first_then_second || now == second_then_first)
            << paths[i] << " holds " << now.substr(0, 80);
      }
      std::size_t names = 0;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
        if (entry.is_regular_file()) ++names;
      }
      EXPECT_EQ(names, c.files) << "temporaries left behind";
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace quillmar
