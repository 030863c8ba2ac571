/*
 * Forms every text the tool writes: result lines, the summary, and messages on standard error.
 * Paths go through append_path, which escapes them or copies them byte for byte. The choice is
 * made for each stream by the two flags that escape_paths_shown sets, and they are read with
 * relaxed ordering.
 */
#include "workers/report_text.h"

#include <atomic>
#include <charconv>

namespace quillmar {

namespace {

std::atomic<bool> g_escape_output{false};
std::atomic<bool> g_escape_error{false};

void append_path(std::string& out, std::string_view path, bool escape) {
  if (!escape) {
    out.append(path);
    return;
  }
  constexpr std::string_view k_hex = "0123456789abcdef";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // Every byte from 32 up passes as it is, except 127, so the bytes of UTF-8 names (128 and up)
    // stay whole.
    if (byte >= 32 && byte != 127) {
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (c == '\r') {
      out.append("\\r");
    } else {
      // Any other control byte becomes two lowercase hex digits: byte 27 gives 1 and b, so it is
      // written as \x1b.
      out.append("\\x");
      out.push_back(k_hex[byte >> 4]);
      out.push_back(k_hex[byte & 15]);
    }
  }
}

void append_number(std::string& out, std::uint64_t value) {
  // 24 chars hold the 20 decimal digits of the largest 64-bit value, so to_chars always has room
  // here.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace

void escape_paths_shown(bool on_output, bool on_error) {
  g_escape_output.store(on_output);
  g_escape_error.store(on_error);
}

std::string escaped_path(std::string_view path) {
  std::string text;
  append_path(text, path, true);
  return text;
}

std::string path_for_error(std::string_view path) {
  std::string text;
  append_path(text, path, g_escape_error.load(std::memory_order_relaxed));
  return text;
}

std::string path_for_output(std::string_view path) {
  std::string text;
  append_path(text, path, g_escape_output.load(std::memory_order_relaxed));
  return text;
}

std::string format_result_line(std::string_view path, std::uint64_t size, std::uint64_t count) {
  std::string line;
  // 64 bytes beyond the path cover " size " (6), " coincidences " (14), two numbers of up to 20
  // digits and the line end, which comes to 61. Escaping can still make the path longer.
  line.reserve(path.size() + 64);
  append_path(line, path, g_escape_output.load(std::memory_order_relaxed));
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

std::string message_text(std::string_view message) {
  std::string text(k_message_prefix);
  text.append(message);
  return text;
}

std::string format_message(std::string_view message) {
  std::string text = message_text(message);
  text.push_back('\n');
  return text;
}

std::string format_file_error(std::string_view path, std::string_view reason) {
  // The prefix is built from an empty message, so the path can be appended and escaped for
  // standard error instead of being taken as message text.
  std::string text = message_text({});
  append_path(text, path, g_escape_error.load(std::memory_order_relaxed));
  text.append(": ");
  text.append(reason);
  text.push_back('\n');
  return text;
}

}  // namespace quillmar
