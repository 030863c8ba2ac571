/*
 * Turns the record of a replace run into text and back. Each line is a list of %-escaped words,
 * each ending in a tab, followed by a 16-digit hex checksum of everything before it. The writer
 * functions build one or two such lines each. parse_run_record reads a whole file in order and
 * folds later placed, renewed and dropped lines into the kept entry with the same number. Lines
 * that are torn, fail their checksum or name an unknown entry are skipped. The first intact line
 * must still be the magic and format line, and the next intact line must be the run header.
 */
#include "undo/journal_record.h"

#include <charconv>
#include <map>

namespace quillmar {

namespace {

constexpr std::string_view k_magic = "quillmar-undo";
constexpr std::string_view k_format = "1";
constexpr char k_hex[] = "0123456789abcdef";

// FNV-1a, 64 bits: enough to tell a torn or damaged line, which is all it is for.
std::uint64_t checksum(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string hex_of(std::uint64_t value) {
  // The result is always 16 lowercase hex digits, most significant first and padded with zeros: 42
  // gives "000000000000002a". parse_record_line checks for this fixed width after the last tab.
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = k_hex[value & 15];
    value >>= 4;
  }
  return text;
}

void escape_into(std::string& out, std::string_view word) {
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab and line end are below 0x20, so they never appear raw in a word. '%' is escaped too, so
    // that unescape can tell its own marks apart. A tab becomes "%09", and bytes from 0x80 up pass
    // through unchanged.
    if (byte < 0x20 || byte == '%' || byte == 0x7f) {
      out.push_back('%');
      out.push_back(k_hex[byte >> 4]);
      out.push_back(k_hex[byte & 15]);
    } else {
      out.push_back(c);
    }
  }
}

// Only lowercase digits are accepted, as escape_into writes them. An uppercase digit makes the
// whole line unreadable.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> unescape(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      out.push_back(word[i]);
      continue;
    }
    // Both hex digits must lie inside the word: "ab%0" fails here, while "%09" passes.
    if (i + 2 >= word.size()) return std::nullopt;  // a '%' cut short
    const int high = hex_digit(word[i + 1]);
    const int low = hex_digit(word[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

template <typename Number>
std::string number_text(Number value) {
  return std::to_string(value);
}

template <typename Number>
bool read_number(const std::string& word, Number& value) {
  const char* end = word.data() + word.size();
  const auto [at, error] = std::from_chars(word.data(), end, value);
  // The whole word must be a number. "12x", an empty word, or a minus sign in an unsigned field
  // all fail.
  return error == std::errc() && at == end && !word.empty();
}

std::string joined_folders(const std::vector<std::string>& folders) {
  std::string text;
  for (const std::string& folder : folders) {
    if (!text.empty()) text.push_back('/');
    text += folder;
  }
  return text;
}

std::vector<std::string> split_folders(const std::string& text) {
  std::vector<std::string> folders;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    // Empty pieces are skipped, so "a//b" and "a/b/" both give {"a","b"}. "" gives no folders,
    // which matches joined_folders of an empty list.
    if (end > start) folders.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

bool parse_kept(const std::vector<std::string>& w, KeptEntry& e) {
  // The word positions follow kept_line exactly: 0 is "kept", 1 the number, 2 the joined folders,
  // 3 the name and 6 how the file was kept. The remaining words are numbers in kept_line's order.
  if (w.size() != 20) return false;
  e.folders = split_folders(w[2]);
  e.name = w[3];
  if (w[6] != "link" && w[6] != "copy") return false;
  e.how = w[6] == "link" ? KeptAs::link : KeptAs::copy;
  return read_number(w[1], e.number) && !e.name.empty() && read_number(w[4], e.folder_device) &&
         read_number(w[5], e.folder_inode) && read_number(w[7], e.old_device) &&
         read_number(w[8], e.old_inode) && read_number(w[9], e.old_size) &&
         read_number(w[10], e.old_mode) && read_number(w[11], e.old_owner) &&
         read_number(w[12], e.old_group) && read_number(w[13], e.new_device) &&
         read_number(w[14], e.new_inode) && read_number(w[15], e.new_size) &&
         read_number(w[16], e.new_mtime_sec) && read_number(w[17], e.new_mtime_nsec) &&
         read_number(w[18], e.old_ctime_sec) && read_number(w[19], e.old_ctime_nsec);
}

}  // namespace

std::string record_line(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    escape_into(line, word);
    // Every word, the last one included, ends in a tab, so the checksum covers the body up to and
    // including the final tab. For example, {"dropped","3"} becomes "dropped\t3\t", then 16 hex
    // digits and a line end.
    line.push_back('\t');
  }
  line += hex_of(checksum(line));
  line.push_back('\n');
  return line;
}

std::optional<std::vector<std::string>> parse_record_line(std::string_view line) {
  const std::size_t last_tab = line.rfind('\t');
  // The text after the last tab must be exactly 16 characters, the width that hex_of writes.
  if (last_tab == std::string_view::npos || line.size() - last_tab - 1 != 16) return std::nullopt;
  const std::string_view body = line.substr(0, last_tab + 1);
  if (hex_of(checksum(body)) != line.substr(last_tab + 1)) return std::nullopt;
  std::vector<std::string> words;
  std::size_t start = 0;
  // The body ends in a tab, so each find lands inside it and the number of words equals the number
  // of tabs. Two tabs in a row give an empty word.
  while (start < body.size()) {
    const std::size_t end = body.find('\t', start);
    std::optional<std::string> word = unescape(body.substr(start, end - start));
    if (!word) return std::nullopt;
    words.push_back(std::move(*word));
    start = end + 1;
  }
  return words;
}

std::string kept_name(std::uint64_t number) {
  return "k" + std::to_string(number);
}

std::string header_lines(const RunHeader& h) {
  // The format line comes first because parse_run_record requires it as the first intact line. The
  // run line has the nine words that parse_run_record checks for.
  return record_line({std::string(k_magic), std::string(k_format)}) +
         record_line({"run", number_text(h.time), h.dir, h.root, number_text(h.root_device),
                      number_text(h.root_inode), h.phrase, h.replacement, h.mask});
}

std::string kept_line(const KeptEntry& e) {
  return record_line({"kept",
                      number_text(e.number),
                      joined_folders(e.folders),
                      e.name,
                      number_text(e.folder_device),
                      number_text(e.folder_inode),
                      e.how == KeptAs::link ? "link" : "copy",
                      number_text(e.old_device),
                      number_text(e.old_inode),
                      number_text(e.old_size),
                      number_text(e.old_mode),
                      number_text(e.old_owner),
                      number_text(e.old_group),
                      number_text(e.new_device),
                      number_text(e.new_inode),
                      number_text(e.new_size),
                      number_text(e.new_mtime_sec),
                      number_text(e.new_mtime_nsec),
                      number_text(e.old_ctime_sec),
                      number_text(e.old_ctime_nsec)});
}

std::string placed_line(std::uint64_t number, std::int64_t ctime_sec, std::int64_t ctime_nsec) {
  return record_line(
      {"placed", number_text(number), number_text(ctime_sec), number_text(ctime_nsec)});
}

std::string dropped_line(std::uint64_t number) {
  return record_line({"dropped", number_text(number)});
}

std::string renewed_line(std::uint64_t number, std::uint64_t device, std::uint64_t inode,
                         std::uint64_t size, std::int64_t ctime_sec, std::int64_t ctime_nsec) {
  return record_line({"renewed", number_text(number), number_text(device), number_text(inode),
                      number_text(size), number_text(ctime_sec), number_text(ctime_nsec)});
}

std::optional<RunRecord> parse_run_record(std::string_view text) {
  RunRecord record;
  bool has_magic = false;
  bool has_header = false;
  std::map<std::uint64_t, std::size_t> by_number;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // A last line without its line end is treated as torn and left unread, even if its checksum
    // would hold.
    if (end == std::string_view::npos) break;  // a torn last line
    const std::optional<std::vector<std::string>> words =
        parse_record_line(text.substr(start, end - start));
    start = end + 1;
    if (!words || words->empty()) continue;  // damaged: passed over
    const std::vector<std::string>& w = *words;
    if (!has_magic) {
      // The first intact line must say what this is, in a format this program reads.
      if (w.size() != 2 || w[0] != k_magic || w[1] != k_format) return std::nullopt;
      has_magic = true;
      continue;
    }
    // Only the first run line with nine words becomes the header, and a later run line matches no
    // branch and is ignored. Before the header, any other line, or a run line that fails to read,
    // makes the whole record unreadable.
    if (w[0] == "run" && !has_header && w.size() == 9) {
      RunHeader& h = record.header;
      h.dir = w[2];
      h.root = w[3];
      h.phrase = w[6];
      h.replacement = w[7];
      h.mask = w[8];
      has_header = read_number(w[1], h.time) && read_number(w[4], h.root_device) &&
                   read_number(w[5], h.root_inode);
      if (!has_header) return std::nullopt;
    } else if (!has_header) {
      return std::nullopt;
    } else if (w[0] == "kept") {
      KeptEntry entry;
      // An entry whose number was already seen is ignored, so the first kept line for a number
      // wins.
      if (parse_kept(w, entry) && by_number.count(entry.number) == 0) {
        by_number[entry.number] = record.entries.size();
        record.entries.push_back(std::move(entry));
      }
    } else if (w[0] == "placed" && w.size() == 4) {
      std::uint64_t number = 0;
      std::int64_t sec = 0;
      std::int64_t nsec = 0;
      // read_number takes signed values here, so a change time of -1 is read back as written.
      if (!read_number(w[1], number) || !read_number(w[2], sec) || !read_number(w[3], nsec)) {
        continue;
      }
      const auto found = by_number.find(number);
      if (found == by_number.end()) continue;
      KeptEntry& entry = record.entries[found->second];
      entry.placed = true;
      entry.placed_ctime_sec = sec;
      entry.placed_ctime_nsec = nsec;
    } else if (w[0] == "renewed" && w.size() == 7) {
      std::uint64_t number = 0;
      KeptEntry renewed;
      if (!read_number(w[1], number) || !read_number(w[2], renewed.new_device) ||
          !read_number(w[3], renewed.new_inode) || !read_number(w[4], renewed.new_size) ||
          !read_number(w[5], renewed.placed_ctime_sec) ||
          !read_number(w[6], renewed.placed_ctime_nsec)) {
        continue;
      }
      const auto found = by_number.find(number);
      if (found == by_number.end()) continue;
      KeptEntry& entry = record.entries[found->second];
      // Lines apply in file order, so whichever of placed and renewed comes last sets the change
      // time that is kept.
      entry.new_device = renewed.new_device;
      entry.new_inode = renewed.new_inode;
      entry.new_size = renewed.new_size;
      entry.placed = true;
      entry.placed_ctime_sec = renewed.placed_ctime_sec;
      entry.placed_ctime_nsec = renewed.placed_ctime_nsec;
    } else if (w[0] == "dropped" && w.size() == 2) {
      std::uint64_t number = 0;
      if (!read_number(w[1], number)) continue;
      const auto found = by_number.find(number);
      // A dropped line only sets the flag; a placed flag set earlier stays as it is.
      if (found != by_number.end()) record.entries[found->second].dropped = true;
    }
  }
  // A record that has only its format line, or not even that, is unreadable.
  if (!has_header) return std::nullopt;
  return record;
}

}  // namespace quillmar
