// Opening files for reading and reading them on Windows.

#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "platform/file_reading.h"
#include "platform/win32_native.h"
#include "platform/win32_support.h"

namespace quillmar::platform {

namespace {

// Another program that holds a file without sharing it (an editor saving, a virus scanner)
// usually lets go within moments: the open is tried again for about a second before the
// file is reported busy.
constexpr int k_sharing_attempts = 20;
constexpr DWORD k_sharing_pause_ms = 50;

}  // namespace

OpenResult open_for_reading_at(NativeHandle folder_fd, const std::string& name) {
  win32::RelativeOpen request;
  request.access = GENERIC_READ | SYNCHRONIZE;
  // Others may go on reading, writing, renaming and deleting the file while it is read; the
  // checks before a rewrite see any change. Renaming over it is how a rewrite ends.
  request.share = k_share_all;
  request.disposition = FILE_OPEN;
  request.options = FILE_SYNCHRONOUS_IO_NONALERT | FILE_SEQUENTIAL_ONLY;
  OpenResult result;
  int busy = 0;
  for (;;) {
    const win32::RelativeOpened opened = win32::open_entry(folder_fd, name, request, ELOOP);
    if (opened.handle != k_no_handle) {
      result.handle = FileHandle(opened.handle);
      result.error = 0;
      break;
    }
    result.error = opened.error;
    if (opened.error == EBUSY && ++busy < k_sharing_attempts) {
      Sleep(k_sharing_pause_ms);
    } else {
      break;
    }
  }
  return result;
}

OpenResult reopen_for_reading(NativeHandle) {
  // Not offered here: a large file is read through its one handle, which is opened for
  // sequential reading and read ahead by the cache.
  return {FileHandle(), ENOTSUP};
}

ReadResult read_fully(NativeHandle fd, unsigned char* buffer, std::size_t capacity) {
  std::size_t got = 0;
  while (got < capacity) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(capacity - got, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(native(fd), buffer + got, piece, &n, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;
      return {got, win32::errno_from_win32(error)};
    }
    if (n == 0) break;
    got += n;
  }
  return {got, 0};
}

int rewind(NativeHandle fd) {
  LARGE_INTEGER zero{};
  return SetFilePointerEx(native(fd), zero, nullptr, FILE_BEGIN) ? 0 : last_error();
}

}  // namespace quillmar::platform
