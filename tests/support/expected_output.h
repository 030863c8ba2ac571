#pragma once

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::test {

// The size of the tool's read buffer: tests place occurrences across its borders.
inline constexpr std::size_t k_read_buffer = 256 * 1024;

// The lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The parts joined into one text.
inline std::string concat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text.append(part);
  return text;
}

// The run summary the tool prints at the end of a run, with its prompt.
inline std::string summary(std::uint64_t files, std::uint64_t total) {
  std::string text = "\n";
  text += std::to_string(files);
  text += " file(s) found. ";
  text += std::to_string(total);
  text += " coincidences.\n\nPress any key...\n";
  return text;
}

// One result line: "<path> size <size> coincidences <count>\n".
inline std::string result_line(std::string_view path, std::uint64_t size, std::uint64_t count) {
  std::string line(path);
  line += " size ";
  line += std::to_string(size);
  line += " coincidences ";
  line += std::to_string(count);
  line += "\n";
  return line;
}

// The words of a case-sensitive replace run of `phrase` by `replacement` below `dir`.
inline std::vector<std::string> replace_words(const std::string& dir, const std::string& phrase,
                                              const std::string& replacement) {
  return {"replace", "dir", dir, "ss", phrase, "sr", replacement, "sen", "1"};
}

// The question that ends the parameter echo of a replace run.
inline constexpr std::string_view k_prompt_end = "Do replace? (Y)";

// What a replace run printed after its question and the line break that ends an answered one,
// or "<no prompt> " and the whole output when the question is missing.
inline std::string output_after_prompt(const std::string& out) {
  const std::size_t at = out.find(k_prompt_end);
  if (at == std::string::npos) return concat({"<no prompt> ", out});
  std::string rest = out.substr(at + k_prompt_end.size());
  if (rest.starts_with('\n')) rest.erase(0, 1);
  return rest;
}

}  // namespace quillmar::test
