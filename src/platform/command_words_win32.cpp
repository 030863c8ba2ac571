#include "platform/command_words.h"

#include <windows.h>
// shellapi.h needs what windows.h defines first.
#include <shellapi.h>

#include <memory>
#include <new>

#include "platform/win32_support.h"

namespace quillmar::platform {

namespace {

struct LocalMemoryFree {
  void operator()(LPWSTR* words) const { (void)::LocalFree(words); }
};

}  // namespace

std::vector<std::string> command_words(int /*argc*/, char** /*argv*/) {
  // argv holds the words in the ANSI code page, which loses every character outside it: the
  // wide command line is split again, by Windows' own rules (blanks separate words, double
  // quotes group them, backslashes escape a quote).
  int count = 0;
  const std::unique_ptr<LPWSTR, LocalMemoryFree> words(
      ::CommandLineToArgvW(::GetCommandLineW(), &count));
  // It fails only when it cannot allocate the list; taking argv instead would change the words.
  if (!words) throw std::bad_alloc();
  std::vector<std::string> result;
  for (int i = 1; i < count; ++i) result.push_back(win32::utf8_from_wide(words.get()[i]));
  return result;
}

}  // namespace quillmar::platform
