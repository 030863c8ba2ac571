/*
 * Builds the printed text: a result line per file, the run summary ending in the key prompt, and
 * an error line of path and reason, with numbers in decimal through to_chars, unaffected by
 * locale.
 */
#include "files/report_text.h"

#include <charconv>

namespace quillmar {

namespace {

void append_number(std::string& out, std::uint64_t value) {
  // 24 chars hold any uint64_t in decimal: the largest has 20 digits, so to_chars always fits.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace

std::string format_result_line(std::string_view path, std::uint64_t size, std::uint64_t count) {
  std::string line;
  line.reserve(path.size() + 64);
  line.append(path);
  line.append(" size ");
  append_number(line, size);
  line.append(" coincidences ");
  append_number(line, count);
  line.push_back('\n');
  return line;
}

std::string format_summary(std::uint64_t files_found, std::uint64_t total_coincidences) {
  std::string text = "\n";
  append_number(text, files_found);
  text.append(" file(s) found. ");
  append_number(text, total_coincidences);
  text.append(" coincidences.\n\nPress any key...\n");
  return text;
}

std::string format_file_error(std::string_view path, std::string_view reason) {
  std::string text = "quillmar: ";
  text.append(path);
  text.append(": ");
  text.append(reason);
  text.push_back('\n');
  return text;
}

}  // namespace quillmar
