#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

#include "platform/console.h"
#include "platform/win32_support.h"

namespace quillmar::platform {

namespace {

// Serialises every console write with the status line, so that no text is written while a
// status line stands on the screen.
std::mutex g_console_lock;
bool g_status_visible = false;  // guarded by g_console_lock

// The most UTF-16 units given to one console write: large writes can fail on older consoles
// for want of the console's own buffer.
constexpr std::size_t k_console_chunk = 8192;
// The most bytes given to one WriteFile, well inside its DWORD count.
constexpr std::size_t k_file_chunk = std::size_t{1} << 30;

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetConsoleMode(handle, &mode) != 0;
}

int last_errno() {
  return win32::errno_from_win32(::GetLastError());
}

// Writes UTF-16 to a console, whole: every name shows as it is, whatever the code page.
int write_console(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    std::size_t chunk = std::min(text.size(), k_console_chunk);
    // A surrogate pair is never split between two writes.
    if (chunk < text.size() && chunk > 1 && text[chunk - 1] >= 0xD800 &&
        text[chunk - 1] <= 0xDBFF) {
      --chunk;
    }
    DWORD written = 0;
    if (::WriteConsoleW(console, text.data(), static_cast<DWORD>(chunk), &written, nullptr) == 0) {
      return last_errno();
    }
    if (written == 0) return EIO;
    text.remove_prefix(std::min<std::size_t>(written, text.size()));
  }
  return 0;
}

// Writes the bytes as they are (UTF-8) to a file, pipe or device, whole.
int write_bytes(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    const std::size_t chunk = std::min(text.size(), k_file_chunk);
    DWORD written = 0;
    if (::WriteFile(handle, text.data(), static_cast<DWORD>(chunk), &written, nullptr) == 0) {
      return last_errno();
    }
    if (written == 0) return EIO;
    text.remove_prefix(std::min<std::size_t>(written, text.size()));
  }
  return 0;
}

int write_whole(DWORD which, std::string_view text) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return EBADF;
  if (is_console(handle)) return write_console(handle, win32::wide_from_utf8(text));
  return write_bytes(handle, text);
}

// Blanks the row the cursor is on and puts the cursor at its start: the status line is drawn
// after the last line end, so that row holds it alone.
void erase_cursor_row(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(console, &info) == 0) return;  // the status line is a courtesy
  const COORD start{0, info.dwCursorPosition.Y};
  DWORD done = 0;
  (void)::FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(info.dwSize.X), start,
                                      &done);
  (void)::FillConsoleOutputAttribute(console, info.wAttributes, static_cast<DWORD>(info.dwSize.X),
                                     start, &done);
  (void)::SetConsoleCursorPosition(console, start);
}

void erase_status_locked() {
  if (!g_status_visible) return;
  g_status_visible = false;
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (is_console(error)) erase_cursor_row(error);
}

// Opens the null device in place of a missing standard handle.
void stand_in_null_device(DWORD which) {
  const bool input = which == STD_INPUT_HANDLE;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE null_device = ::CreateFileW(L"NUL", input ? GENERIC_READ : GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Without the null device nothing can stand in, and the handle stays missing.
  if (null_device == INVALID_HANDLE_VALUE) return;
  if (::SetStdHandle(which, null_device) == 0) (void)::CloseHandle(null_device);
}

}  // namespace

MissingStreams open_missing_standard_streams() {
  MissingStreams missing;
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      // A handle value that names nothing open (closed by the parent) could later be given to a
      // file this process opens, which would then receive the output.
      ::SetLastError(ERROR_SUCCESS);
      if (::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == ERROR_SUCCESS) continue;
    }
    (which == STD_INPUT_HANDLE    ? missing.input
     : which == STD_OUTPUT_HANDLE ? missing.output
                                  : missing.error) = true;
    stand_in_null_device(which);
  }
  return missing;
}

bool output_is_terminal() {
  return is_console(::GetStdHandle(STD_OUTPUT_HANDLE));
}

bool error_is_terminal() {
  return is_console(::GetStdHandle(STD_ERROR_HANDLE));
}

bool terminal_redraws_lines() {
  return true;  // a console is redrawn through its own calls, whatever TERM says
}

int write_output(std::string_view text) {
  const std::lock_guard guard(g_console_lock);
  erase_status_locked();
  return write_whole(STD_OUTPUT_HANDLE, text);
}

void write_error(std::string_view text) {
  const std::lock_guard guard(g_console_lock);
  erase_status_locked();
  (void)write_whole(STD_ERROR_HANDLE, text);  // nowhere left to report it
}

void show_status(std::string_view text, const std::function<bool()>& still_wanted) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // Only a console can have a line drawn over again.
  if (!is_console(error) || ::GetConsoleScreenBufferInfo(error, &info) == 0) return;
  const auto width = static_cast<std::size_t>(std::max<SHORT>(info.dwSize.X, 1));
  std::wstring line = win32::wide_from_utf8(text);
  // One column is left free: writing into the last column moves the cursor to the next row,
  // and the erase would then blank the wrong one.
  if (line.size() >= width) line.resize(width - 1);
  // A worker writing keeps the lock: this refresh is then skipped, so that the main thread
  // stays free to answer keys and stops.
  const std::unique_lock guard(g_console_lock, std::try_to_lock);
  if (!guard.owns_lock() || !still_wanted()) return;
  erase_cursor_row(error);
  (void)write_console(error, line);  // a lost status line costs nothing but the view
  g_status_visible = true;
}

void clear_status() {
  const std::lock_guard guard(g_console_lock);
  erase_status_locked();
}

}  // namespace quillmar::platform
