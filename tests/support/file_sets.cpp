/*
 * Writes numbered text files whose lines each name the set phrase, and records for each file its
 * path, its content and what naive_replace makes of that content. Folders are made as needed, and
 * name_of gives a path's text after its last slash.
 */
#include "support/file_sets.h"

#include <filesystem>
#include <fstream>

#include "support/expected_output.h"
#include "unit/files/naive_oracle.h"

namespace quillmar::test {

FileSet write_file_set(const std::string& root, std::size_t files, std::size_t file_bytes,
                       Spread spread) {
  FileSet set;
  for (std::size_t i = 0; i < files; ++i) {
    // Adding 1000 and dropping the first digit gives three digits: i = 7 gives "1007", then "007".
    const std::string number = std::to_string(1000 + i).substr(1);
    const std::string folder =
        spread == Spread::flat ? root : concat({root, "/part", std::to_string(i % 3)});
    std::filesystem::create_directories(folder);
    const std::string path = concat({folder, "/f", number, ".txt"});
    std::string content;
    while (content.size() < file_bytes) {
      content.append(
          concat({"file ", number, " line ", std::to_string(content.size()), " alpha beta\n"}));
    }
    // The last line may be cut short, phrase included; new_contents is computed from this cut
    // content, so both stay in step.
    content.resize(file_bytes);
    std::ofstream(path, std::ios::binary) << content;
    set.paths.push_back(path);
    set.new_contents.push_back(
        naive_replace(content, std::string(k_set_phrase), std::string(k_set_replacement), true));
    set.old_contents.push_back(std::move(content));
  }
  return set;
}

std::string name_of(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

}  // namespace quillmar::test
