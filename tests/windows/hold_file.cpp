// A test helper for Windows: holds the file named by its one word open without sharing, as
// another program (an editor, a virus scanner) may, until its standard input ends. It prints
// "held" once the file is open, so that a test knows when to start the tool; it ends with
// status 1 (and says why on standard error) when the file cannot be opened.

#include <windows.h>
// shellapi.h needs what windows.h defines first.
#include <shellapi.h>

#include <string>

namespace {

void write_to(DWORD stream, const std::string& text) {
  DWORD written = 0;
  (void)WriteFile(GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written,
                  nullptr);
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr || count != 2) {
    write_to(STD_ERROR_HANDLE, "usage: hold_file <file>\n");
    return 2;
  }
  // No sharing at all: every other open of the file fails with a sharing violation.
  const HANDLE file = CreateFileW(words[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    write_to(STD_ERROR_HANDLE,
             "hold_file: cannot open the file: error " + std::to_string(GetLastError()) + "\n");
    return 1;
  }
  write_to(STD_OUTPUT_HANDLE, "held\n");
  char buffer[256];
  DWORD read = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) &&
         read > 0) {
  }
  CloseHandle(file);
  return 0;
}
