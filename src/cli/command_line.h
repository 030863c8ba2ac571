#pragma once

#include <span>
#include <string>
#include <string_view>

#include "state/search_settings.h"

namespace quillmar {

enum class CommandOutcome {
  usage,            // no words: print the usage text
  empty_verb,       // the first word is empty: print nothing
  wrong_parameter,  // the first word is no verb
  run,              // settings hold a find or replace run
};

struct CommandLine {
  CommandOutcome outcome = CommandOutcome::usage;
  SearchSettings settings;
};

// Turns the words after the program's path into settings. Verb, keys and flag values compare
// without regard to the case of A to Z; values are stored exactly as typed. A key without a
// value at the end, an unknown word and a flag value other than "0" or "1" change nothing.
[[nodiscard]] CommandLine parse_command_line(std::span<const std::string_view> words);

[[nodiscard]] std::string usage_text();
// The echo of a replacement run's parameters, ending with the question "Do replace? (Y)".
[[nodiscard]] std::string parameter_echo(const SearchSettings& settings);

}  // namespace quillmar
