#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/search_settings.h"

namespace quillmar {

enum class CommandOutcome {
  usage,            // no words: print the usage text
  empty_verb,       // the first word is empty: print nothing
  wrong_parameter,  // the first word is no verb
  help,             // --help, -h or help: the usage text with defaults, statuses and examples
  version,          // --version: the tool's name and version
  run,              // settings hold a find or replace run
  undo,             // undo: take back the last replace run; any further word is a warning
};

// Something on the command line that the user most likely did not mean, told on standard error.
struct CommandWarning {
  std::string message;        // without the tool's name and without a line end
  bool word_ignored = false;  // a word was passed over; a replacement run is refused for it
};

struct CommandLine {
  CommandOutcome outcome = CommandOutcome::usage;
  SearchSettings settings;
  std::vector<CommandWarning> warnings;  // in the order the words stand
  std::string wrong_verb;                // the first word, when it is no verb

  // True when any word was passed over (an unknown key, a key without a value at the end, a
  // flag value other than "0" or "1").
  [[nodiscard]] bool words_ignored() const;
};

// Turns the words after the program's path into settings. Verb, keys and flag values compare
// without regard to the case of A to Z; values are stored exactly as typed. A key without a
// value at the end, an unknown word and a flag value other than "0" or "1" change nothing, and
// each gives a warning; so does a mask part with blanks before or after it, which is kept.
[[nodiscard]] CommandLine parse_command_line(std::span<const std::string_view> words);

// The text shown when the tool is started without words, ending with the prompt for a key.
[[nodiscard]] std::string usage_text();
// The usage text without the prompt, followed by the defaults, what an empty dir means, the exit
// statuses and two examples.
[[nodiscard]] std::string help_text();
// "quillmar X.Y.Z\n".
[[nodiscard]] std::string version_text();
// The echo of a replacement run's parameters, ending with the question "Do replace? (Y)".
[[nodiscard]] std::string parameter_echo(const SearchSettings& settings);

}  // namespace quillmar
