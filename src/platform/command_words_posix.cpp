/*
 * Copies each argument after the program's name, byte for byte, into the list.
 */
#include "platform/command_words.h"

namespace quillmar::platform {

std::vector<std::string> command_words(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return words;
}

}  // namespace quillmar::platform
