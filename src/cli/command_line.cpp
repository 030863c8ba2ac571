/*
 * Turns the words after the program's path into a CommandLine and builds the texts shown for
 * usage, help, version and the replace confirmation. The first word decides the outcome: empty,
 * help, version, undo, a find or replace run, or a wrong verb that is kept for the message. For a
 * run, defaults are set first, then the remaining words are read as key and value pairs. Every
 * word passed over and every mask part with blanks around it adds a warning, in the order the
 * words stand. The usage and help texts both start from the one shared list of keys.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "platform/paths.h"
#include "platform/process_events.h"
#include "undo/journal_folder.h"

namespace quillmar {

namespace {

constexpr std::string_view k_usage_keys =
    "\nQUILLMAR - find and replace a phrase in the files of a folder tree\n"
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
    "\tr    - show results (0, 1)\n";

// Only the word is folded to lower case, and only A to Z, so the key must already be lower case:
// same_word("FIND", "find") is true.
bool same_word(std::string_view word, std::string_view key) {
  if (word.size() != key.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != key[i]) return false;  // keys are written in lower case
  }
  return true;
}

std::string quoted(std::string_view text) {
  std::string q = "'";
  q.append(text);
  q += '\'';
  return q;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Names every mask part that begins or ends with a blank: such a part matches no usual file
// name, so it is most likely a list typed with blanks after its separators.
void warn_about_blank_masks(std::string_view mask_text, std::vector<CommandWarning>& warnings) {
  // Walks the mask's parts between ',' or ';'. find_first_of gives npos when no separator is left,
  // and min clamps it to the size, so the last part runs to the end. For "*.c, *.h" the parts are
  // "*.c" and " *.h", and only the second one is warned about.
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(mask_text.find_first_of(",;", start), mask_text.size());
    const std::string_view part = mask_text.substr(start, end - start);
    // Empty parts are passed over. For "a;;b" the middle part is empty, and for "a;" the last step
    // sees an empty part at the end and breaks.
    if (!part.empty() && (is_blank(part.front()) || is_blank(part.back()))) {
      warnings.push_back({"mask " + quoted(part) + " has blanks around it; used as typed", false});
    }
    if (end == mask_text.size()) break;
    start = end + 1;
  }
}

}  // namespace

// Mask warnings carry word_ignored false, so they never make this true; only passed-over words do.
bool CommandLine::words_ignored() const {
  return std::any_of(warnings.begin(), warnings.end(),
                     [](const CommandWarning& w) { return w.word_ignored; });
}

CommandLine parse_command_line(std::span<const std::string_view> words) {
  CommandLine line;
  // No words keeps the default outcome, usage.
  if (words.empty()) return line;
  // Tested before the verbs, so an empty first word prints nothing rather than "Wrong parameter".
  if (words[0].empty()) {
    line.outcome = CommandOutcome::empty_verb;
    return line;
  }
  if (same_word(words[0], "--help") || same_word(words[0], "-h") || same_word(words[0], "help")) {
    line.outcome = CommandOutcome::help;
    return line;
  }
  if (same_word(words[0], "--version")) {
    line.outcome = CommandOutcome::version;
    return line;
  }
  if (same_word(words[0], "undo")) {
    line.outcome = CommandOutcome::undo;
    for (std::size_t i = 1; i < words.size(); ++i) {
      line.warnings.push_back({"undo takes no keys; " + quoted(words[i]) + " ignored", true});
    }
    return line;
  }
  // The defaults are set before any key is read, so a key always overrides them. A key given twice
  // keeps its last value, because each value is assigned over the one before.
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
    line.wrong_verb.assign(words[0]);
    return line;
  }
  line.outcome = CommandOutcome::run;
  // A known key takes its value with it (i += 2), but an unknown word takes only itself. In "find
  // x dir a", x is warned about and skipped, and then dir takes a.
  for (std::size_t i = 1; i < words.size();) {
    const std::string_view key = words[i];
    std::string* text = nullptr;
    bool* flag = nullptr;
    std::string_view flag_name;
    if (same_word(key, "dir")) {
      text = &s.dir;
    } else if (same_word(key, "mask")) {
      text = &s.mask;
    } else if (same_word(key, "ss")) {
      text = &s.ss;
    } else if (same_word(key, "sr")) {
      text = &s.sr;
    } else if (same_word(key, "r")) {
      flag = &s.r;
      flag_name = "r";
    } else if (same_word(key, "sub")) {
      flag = &s.sub;
      flag_name = "sub";
    } else if (same_word(key, "sen")) {
      flag = &s.sen;
      flag_name = "sen";
    }
    if (text == nullptr && flag == nullptr) {
      line.warnings.push_back({"unknown key " + quoted(key) + " ignored", true});
      ++i;  // an unknown word is skipped alone
      continue;
    }
    // A known key in the last word has no value to take; the loop ends with a warning and the
    // setting is left as it was.
    if (i + 1 >= words.size()) {
      line.warnings.push_back({"key " + quoted(key) + " at the end has no value; ignored", true});
      break;
    }
    const std::string_view value = words[i + 1];
    if (text != nullptr) text->assign(value);
    // A flag value other than "0" or "1" is still used up as a value. The flag keeps what it held,
    // either its default or an earlier value. For "sub yes" the warning reads "sub: 'yes' is not 0
    // or 1; sub stays 1".
    if (flag != nullptr) {
      if (value == "0" || value == "1") {
        *flag = value == "1";
      } else {
        std::string message(flag_name);
        message += ": " + quoted(value) + " is not 0 or 1; ";
        message.append(flag_name);
        message += *flag ? " stays 1" : " stays 0";
        line.warnings.push_back({std::move(message), true});
      }
    }
    i += 2;
  }
  // Checks the final mask; the default "*.*" has no blanks, so it never adds a warning.
  warn_about_blank_masks(s.mask, line.warnings);
  return line;
}

// Ends with the prompt because the entry waits for a key after printing it.
std::string usage_text() {
  std::string text(k_usage_keys);
  text += "Press any key...\n";
  return text;
}

// Builds on the same key list as usage_text, without the prompt. It then adds the defaults, the
// root folder and stop status as the platform words them, and the journal's keeping rules.
std::string help_text() {
  std::string text(k_usage_keys);
  text +=
      "\nDefaults: mask *.* (every file), sub 1, sen 0, r 1; dir, ss and sr empty.\n"
      "A find without dir searches from " +
      std::string(platform::root_folder_help()) +
      " (and says so);\n"
      "a replace needs dir and ss: for the whole file system give the root as dir.\n"
      "Several masks are separated by ',' or ';'. Without ss every matching file is listed.\n"
      "Folders named .git, .hg, .svn, .bzr and _darcs below dir are not walked.\n"
      "A replace run shows its parameters and goes on only after the key y; an Enter\n"
      "typed with it, or the rest of yes, belongs to the answer.\n"
      "On a terminal a key pressed during the run stops it between files.\n"
      "\nundo takes back the last replace run: it shows the run, asks as replace does\n"
      "(Do undo? (Y)) and puts back every file still as the run left it; a file\n"
      "changed since is named and left. A second undo takes back the run before.\n"
      "Kept for undo, in the user's state folder:\n" +
      keeping_rules_text() +
      ".\n"
      "\nExit status:\n"
      "\t0    the run completed and everything was read (with or without hits)\n"
      "\t1    a file could not be rewritten, or a replace run was not confirmed;\n"
      "\t     for undo: a file left as it is, not confirmed, or nothing to undo\n"
      "\t2    a wrong command line, an unusable start folder, or something that could\n"
      "\t     not be read or written\n" +
      std::string(platform::stop_status_help()) +
      "\nExamples:\n"
      "\tquillmar find dir src mask \"*.cpp;*.h\" ss TODO\n"
      "\tquillmar replace dir docs mask *.txt ss colour sr color sen 1\n";
  return text;
}

std::string version_text() {
  std::string text = "quillmar ";
  text += QUILLMAR_VERSION;
  text += '\n';
  return text;
}

// Echoes each value exactly as typed, with no quoting beyond the double quotes around ss and sr.
// The last line is the question the caller waits on for y.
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
