#pragma once

#include <string>

namespace quillmar {

enum class Verb { find, replace };

// The parsed command line. Written by the main thread before a run starts, read-only after.
struct SearchSettings {
  Verb verb = Verb::find;
  std::string dir;
  std::string mask;
  std::string ss;  // the phrase
  std::string sr;  // the replacement
  bool sub = false;
  bool sen = false;  // true: case-sensitive
  bool r = false;    // true: a result line per counted file
};

}  // namespace quillmar
