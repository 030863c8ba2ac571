#include "cli/command_line.h"

#include <cstddef>

namespace quillmar {

namespace {

bool same_word(std::string_view word, std::string_view key) {
  if (word.size() != key.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != key[i]) return false;  // keys are written in lower case
  }
  return true;
}

void set_flag(bool& flag, std::string_view value) {
  if (value == "0") flag = false;
  if (value == "1") flag = true;  // any other value leaves the flag as it was
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string_view> words) {
  CommandLine line;
  if (words.empty()) return line;
  if (words[0].empty()) {
    line.outcome = CommandOutcome::empty_verb;
    return line;
  }
  SearchSettings& s = line.settings;
  s.verb = Verb::find;
  s.r = true;
  s.mask = "*.*";
  s.sen = false;
  s.sub = true;
  if (same_word(words[0], "find")) {
    s.verb = Verb::find;
  } else if (same_word(words[0], "replace")) {
    s.verb = Verb::replace;
  } else {
    line.outcome = CommandOutcome::wrong_parameter;
    return line;
  }
  line.outcome = CommandOutcome::run;
  for (std::size_t i = 1; i < words.size();) {
    const std::string_view key = words[i];
    std::string* text = nullptr;
    bool* flag = nullptr;
    if (same_word(key, "dir"))
      text = &s.dir;
    else if (same_word(key, "mask"))
      text = &s.mask;
    else if (same_word(key, "ss"))
      text = &s.ss;
    else if (same_word(key, "sr"))
      text = &s.sr;
    else if (same_word(key, "r"))
      flag = &s.r;
    else if (same_word(key, "sub"))
      flag = &s.sub;
    else if (same_word(key, "sen"))
      flag = &s.sen;
    if (text == nullptr && flag == nullptr) {
      ++i;  // an unknown word is skipped alone
      continue;
    }
    if (i + 1 >= words.size()) break;  // a key without a value changes nothing
    const std::string_view value = words[i + 1];
    if (text != nullptr) text->assign(value);
    if (flag != nullptr) set_flag(*flag, value);
    i += 2;
  }
  return line;
}

std::string usage_text() {
  return "\nQUILLMAR - find and replace a phrase in the files of a folder tree\n"
         "\nSyntax:\n"
         "QUILLMAR find [key] [key_value]\n"
         "QUILLMAR replace [key] [key_value]\n"
         " keys:\n"
         "\tdir  - path to search\n"
         "\tmask - file mask\n"
         "\tss   - phrase in file to search\n"
         "\tsr   - replace with\n"
         "\tsub  - search in subfolders (0, 1)\n"
         "\tsen  - case sensitive (0, 1)\n"
         "\tr    - show results (0, 1)\n"
         "Press any key...\n";
}

std::string parameter_echo(const SearchSettings& s) {
  std::string text = "Your replace parameters:\n\n";
  text += "Search dir " + s.dir + "\n";
  text += "Mask " + s.mask + "\n";
  text += "Phrase in file to search \"" + s.ss + "\"\n";
  text += "Replace with \"" + s.sr + "\"\n";
  text += s.sub ? "Search in subfolders\n" : "Dont search in subfolders\n";
  text += s.sen ? "Case sensitive\n" : "Case insensitive\n";
  text += s.r ? "Show results\n" : "Dont show results\n\n";
  text += "Do replace? (Y)";
  return text;
}

}  // namespace quillmar
