// A test helper for Windows: holds a file open, as another program (an editor, a virus scanner)
// may, until its standard input ends. Words: the file, then "none" (no other program may open
// it at all) or "read" (others may read it, but not write, rename or remove it). It prints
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
  const std::wstring sharing = words != nullptr && count == 3 ? words[2] : L"";
  if (sharing != L"none" && sharing != L"read") {
    write_to(STD_ERROR_HANDLE, "usage: hold_file <file> none|read\n");
    return 2;
  }
  // Any open the share mode does not allow fails with a sharing violation.
  const DWORD share = sharing == L"read" ? FILE_SHARE_READ : 0;
  const HANDLE file = CreateFileW(words[1], GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
