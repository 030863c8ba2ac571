// Command-line parsing and mask splitting against a small reference model.
//
// Input: the words of a command line, separated by bytes of value 0 (an empty input is an
// empty command line).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "fuzz_support.h"
#include "workers/search_run.h"

namespace {

using quillmar::CommandOutcome;
using quillmar::SearchSettings;
using quillmar::fuzz::check;

std::string ascii_lower(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return lower;
}

enum class Key { none, dir, mask, ss, sr, r, sub, sen };

Key key_of(std::string_view word) {
  const std::string w = ascii_lower(word);
  if (w == "dir") return Key::dir;
  if (w == "mask") return Key::mask;
  if (w == "ss") return Key::ss;
  if (w == "sr") return Key::sr;
  if (w == "r") return Key::r;
  if (w == "sub") return Key::sub;
  if (w == "sen") return Key::sen;
  return Key::none;
}

struct Expected {
  CommandOutcome outcome = CommandOutcome::usage;
  SearchSettings settings;
  std::size_t words_ignored = 0;  // unknown keys, a key at the end, flag values not 0 or 1
};

// The same rules, written as a key waiting for its value: a key takes the next word whatever
// it is, an unknown word is passed over, a flag changes only for "0" or "1".
Expected reference_parse(const std::vector<std::string_view>& words) {
  Expected e;
  if (words.empty()) return e;
  if (words[0].empty()) {
    e.outcome = CommandOutcome::empty_verb;
    return e;
  }
  const std::string verb = ascii_lower(words[0]);
  if (verb == "--help" || verb == "-h" || verb == "help") {
    e.outcome = CommandOutcome::help;
    return e;
  }
  if (verb == "--version") {
    e.outcome = CommandOutcome::version;
    return e;
  }
  if (verb != "find" && verb != "replace") {
    e.outcome = CommandOutcome::wrong_parameter;
    return e;
  }
  e.outcome = CommandOutcome::run;
  SearchSettings& s = e.settings;
  s.verb = verb == "find" ? quillmar::Verb::find : quillmar::Verb::replace;
  s.mask = "*.*";
  s.sub = true;
  s.sen = false;
  s.r = true;
  Key waiting = Key::none;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view w = words[i];
    if (waiting == Key::none) {
      waiting = key_of(w);
      if (waiting == Key::none) ++e.words_ignored;
      continue;
    }
    const auto flag_value = [&](bool& flag) {
      if (w == "0") flag = false;
      if (w == "1") flag = true;
      if (w != "0" && w != "1") ++e.words_ignored;
    };
    switch (waiting) {
      case Key::dir:
        s.dir = w;
        break;
      case Key::mask:
        s.mask = w;
        break;
      case Key::ss:
        s.ss = w;
        break;
      case Key::sr:
        s.sr = w;
        break;
      case Key::r:
        flag_value(s.r);
        break;
      case Key::sub:
        flag_value(s.sub);
        break;
      case Key::sen:
        flag_value(s.sen);
        break;
      case Key::none:
        break;
    }
    waiting = Key::none;
  }
  if (waiting != Key::none) ++e.words_ignored;  // a key at the end, without its value
  return e;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// How many mask parts have a blank at one of their ends.
std::size_t blank_masks(std::string_view mask_text) {
  std::size_t count = 0;
  for (const std::string& mask : quillmar::split_masks(mask_text)) {
    if (!mask.empty() && (is_blank(mask.front()) || is_blank(mask.back()))) ++count;
  }
  return count;
}

bool contains_word(const std::vector<std::string_view>& words, std::string_view wanted) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == wanted) return true;
  }
  return false;
}

// Joining the pieces with the separators between them gives the text back; no piece holds a
// separator.
void check_split(std::string_view text) {
  const std::vector<std::string> masks = quillmar::split_masks(text);
  std::size_t separators = 0;
  for (const char c : text) separators += (c == ',' || c == ';') ? 1 : 0;
  check(masks.size() == separators + 1, "split_masks: one piece more than separators");
  std::size_t at = 0;
  for (std::size_t i = 0; i < masks.size(); ++i) {
    check(masks[i].find_first_of(",;") == std::string::npos,
          "split_masks: piece without separator");
    check(text.substr(at, masks[i].size()) == masks[i], "split_masks: piece in place");
    at += masks[i].size();
    if (i + 1 < masks.size()) {
      check(at < text.size() && (text[at] == ',' || text[at] == ';'),
            "split_masks: separator between pieces");
      ++at;
    }
  }
  check(at == text.size(), "split_masks: pieces cover the text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> words;
  if (size > 0) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= all.size(); ++i) {
      if (i == all.size() || all[i] == '\0') {
        words.push_back(all.substr(start, i - start));
        start = i + 1;
      }
    }
  }

  const quillmar::CommandLine line = quillmar::parse_command_line(words);
  const Expected expected = reference_parse(words);
  check(line.outcome == expected.outcome, "outcome");
  if (line.outcome == CommandOutcome::run) {
    const SearchSettings& s = line.settings;
    const SearchSettings& e = expected.settings;
    check(s.verb == e.verb, "verb");
    check(s.dir == e.dir, "dir");
    check(s.mask == e.mask, "mask");
    check(s.ss == e.ss, "ss");
    check(s.sr == e.sr, "sr");
    check(s.sub == e.sub && s.sen == e.sen && s.r == e.r, "flags");
    // A flag leaves its default only through a word "0" or "1".
    check(s.sub || contains_word(words, "0"), "sub cleared only by 0");
    check(!s.sen || contains_word(words, "1"), "sen set only by 1");
    check(s.r || contains_word(words, "0"), "r cleared only by 0");

    const std::string echo = quillmar::parameter_echo(s);
    check(echo.starts_with("Your replace parameters:\n\nSearch dir " + s.dir + "\n"),
          "echo begins with the folder");
    check(echo.find("\nMask " + s.mask + "\n") != std::string::npos, "echo shows the mask");
    check(echo.ends_with("Do replace? (Y)"), "echo ends with the question");
    check_split(s.mask);

    // Every word passed over is named once, then every mask with blanks around it.
    std::size_t ignored = 0;
    std::size_t blanks = 0;
    for (const quillmar::CommandWarning& w : line.warnings) {
      check(!w.message.empty(), "a warning says something");
      check(blanks == 0 || !w.word_ignored, "blank masks are named after the ignored words");
      (w.word_ignored ? ignored : blanks) += 1;
    }
    check(ignored == expected.words_ignored, "ignored words named");
    check(blanks == blank_masks(s.mask), "blank masks named");
    check(line.words_ignored() == (ignored > 0), "words_ignored");
  } else {
    check(line.warnings.empty(), "no warnings without a run");
  }
  for (const std::string_view w : words) check_split(w);
  check(!quillmar::usage_text().empty(), "usage text");
  check(quillmar::help_text().find("Exit status") != std::string::npos, "help text");
  return 0;
}
