#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Sets of files for the tests that stop or kill a replacement run: each line of a file holds
// the phrase, so every file is rewritten, and what each file holds before and after is known.
namespace quillmar::test {

inline constexpr std::string_view k_set_phrase = "alpha";
inline constexpr std::string_view k_set_replacement = "OMEGA-LONGER";

struct FileSet {
  std::vector<std::string> paths;
  std::vector<std::string> old_contents;
  std::vector<std::string> new_contents;  // with k_set_phrase replaced by k_set_replacement
};

// Writes `files` files of `file_bytes` bytes each, f000.txt on: spread over the folders part0,
// part1 and part2 below `root`, or all in `root` itself.
enum class Spread { flat, three_folders };
[[nodiscard]] FileSet write_file_set(const std::string& root, std::size_t files,
                                     std::size_t file_bytes, Spread spread);

// The name of a path's last entry.
[[nodiscard]] std::string name_of(const std::string& path);

}  // namespace quillmar::test
