// The user's state folder on Windows: %LOCALAPPDATA%, which is private to the user already.

#include <windows.h>
#include <winternl.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/folder_listing.h"
#include "platform/state_folder.h"
#include "platform/win32_native.h"
#include "platform/win32_support.h"

namespace quillmar::platform {

// Reads %LOCALAPPDATA% into a buffer that grows until it fits. When the buffer is too small, the
// call returns the size it needs, counting the terminating null; when the value fits, it returns
// the length without the null. Example: a 300-character value with 260 slots returns 301, the
// buffer grows to 301, and the second call returns 300.
NamedFolder program_state_folder() {
  std::vector<wchar_t> value(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), static_cast<DWORD>(value.size()));
    // An unset or empty variable leaves no folder to name.
    if (length == 0) return {{}, ENOENT};
    if (length < value.size()) {
      // Shrinking to the returned length drops the terminating null, so it does not end up in the
      // string.
      value.resize(length);
      break;
    }
    value.resize(length);
  }
  std::string folder = win32::utf8_from_wide(std::wstring(value.begin(), value.end()));
  if (folder.back() != '\\' && folder.back() != '/') folder.push_back('\\');
  return {folder + "quillmar", 0};
}

OpenResult open_private_folder(const std::string& path, bool create) {
  if (create) {
    const win32::LongPath full = win32::long_path(path);
    if (full.path.empty()) {
      OpenResult failed;
      failed.error = full.error;
      return failed;
    }
    // Each folder on the way, after the "\\?\" prefix and the drive or share.
    const std::wstring& wide = full.path;
    // Starting at index 7 skips the backslash after the drive in "\\?\C:\". The last pass, with
    // npos, takes the whole path and so makes the folder itself.
    for (std::size_t at = wide.find(L'\\', 7);; at = wide.find(L'\\', at + 1)) {
      const std::wstring part = wide.substr(0, at);
      if (!CreateDirectoryW(part.c_str(), nullptr)) {
        const DWORD error = GetLastError();
        // A folder of the way that this user may not make but that is there already.
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) {
          OpenResult failed;
          failed.error = win32::errno_from_win32(error);
          return failed;
        }
      }
      if (at == std::wstring::npos) break;
    }
  }
  // Unlike the Linux version, this does not compare the owner or the mode.
  return open_start_folder(path);
}

int make_private_folder_at(NativeHandle parent_fd, const std::string& name) {
  win32::RelativeOpen request;
  request.access = FILE_LIST_DIRECTORY | SYNCHRONIZE;
  request.share = k_share_all;
  // FILE_CREATE fails when the name already exists. The handle is closed at once because only the
  // new folder is wanted.
  request.disposition = FILE_CREATE;
  request.options = FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT;
  const win32::RelativeOpened made = win32::open_relative(parent_fd, name, request);
  if (made.handle == k_no_handle) return made.error;
  CloseHandle(native(made.handle));
  return 0;
}

int rename_folder_at(NativeHandle parent_fd, const std::string& from, const std::string& to) {
  win32::RelativeOpen request;
  request.access = DELETE | SYNCHRONIZE;
  request.share = k_share_all;
  request.disposition = FILE_OPEN;
  // With FILE_OPEN_REPARSE_POINT, a link in place of the folder is opened as itself. The rename
  // then moves the link, not its target.
  request.options = FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
  const win32::RelativeOpened opened = win32::open_relative(parent_fd, from, request);
  if (opened.handle == k_no_handle) return opened.error;
  const FileHandle folder(opened.handle);
  // No replacing: a folder of that name stays as it is.
  const long status = win32::set_file_name(folder.get(), win32::k_rename_information, FALSE,
                                           parent_fd, win32::wide_from_utf8(to));
  // NTSTATUS success and informational values are non-negative. A negative status is turned into
  // an errno.
  return status >= 0 ? 0 : win32::errno_from_status(status);
}

int remove_folder_at(NativeHandle parent_fd, const std::string& name) {
  win32::RelativeOpen request;
  request.access = DELETE | SYNCHRONIZE;
  request.share = k_share_all;
  request.disposition = FILE_OPEN;
  request.options = FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
  const win32::RelativeOpened opened = win32::open_relative(parent_fd, name, request);
  if (opened.handle == k_no_handle) return opened.error;
  const FileHandle folder(opened.handle);
  // The delete-on-close mark removes the folder only when its last handle closes, which here
  // happens when `folder` goes out of scope. A folder that still holds entries refuses the mark.
  FILE_DISPOSITION_INFO remove{};
  remove.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(native(folder.get()), FileDispositionInfo, &remove,
                                  sizeof remove)) {
    return last_error();
  }
  return 0;
}

// GetFullPathNameW puts the current folder before a relative path and folds "." and "..". It uses
// the same grow-and-retry loop as above. A failure returns the path as given.
std::string absolute_path(const std::string& path) {
  const std::wstring wide = win32::wide_from_utf8(path);
  std::vector<wchar_t> full(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return path;
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  return win32::utf8_from_wide(std::wstring(full.begin(), full.end()));
}

int flush_folder(NativeHandle) {
  return 0;  // NTFS keeps its folders in its own journal
}

}  // namespace quillmar::platform
