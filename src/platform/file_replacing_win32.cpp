// Renaming and removing names of a folder on Windows, through the native calls, and the named mutex
// that guards a replacement.

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_replacing.h"
#include "platform/win32_native.h"
#include "platform/win32_support.h"

namespace quillmar::platform {

namespace {

// Whether the extended rename is unknown to this system or file system, so that the plain
// one is worth trying.
bool extended_rename_unknown(long status) {
  switch (static_cast<unsigned long>(status)) {
    case 0xC0000002:  // STATUS_NOT_IMPLEMENTED
    case 0xC0000003:  // STATUS_INVALID_INFO_CLASS
    case 0xC000000D:  // STATUS_INVALID_PARAMETER
    case 0xC00000BB:  // STATUS_NOT_SUPPORTED
      return true;
    default:
      return false;
  }
}

// Opens an entry of the folder for renaming or removing it, as itself.
win32::RelativeOpened open_for_delete(NativeHandle folder_fd, const std::string& name) {
  win32::RelativeOpen request;
  request.access = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  request.share = k_share_all;
  request.disposition = FILE_OPEN;
  request.options =
      FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
  return win32::open_relative(folder_fd, name, request);
}

// Marks an open entry for removal: its name goes at once where the system can do that, even
// while it is open elsewhere; else when its last handle closes. Returns 0 or errno.
int remove_opened(NativeHandle entry) {
  ULONG at_once = 0x1 | 0x2;  // FILE_DISPOSITION_DELETE | FILE_DISPOSITION_POSIX_SEMANTICS
  constexpr int k_disposition_information_ex = 64;  // FileDispositionInformationEx
  if (win32::set_file_information(entry, k_disposition_information_ex, &at_once, sizeof at_once) >=
      0) {
    return 0;
  }
  FILE_DISPOSITION_INFO on_close{};
  on_close.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(native(entry), FileDispositionInfo, &on_close, sizeof on_close)) {
    return last_error();
  }
  return 0;
}

}  // namespace

int remove_at(NativeHandle folder_fd, const std::string& name) {
  // A reparse point is removed as itself, never what it points to.
  const win32::RelativeOpened opened = open_for_delete(folder_fd, name);
  if (opened.handle == k_no_handle) return opened.error;
  const FileHandle handle(opened.handle);
  return remove_opened(handle.get());
}

int rename_at(NativeHandle folder_fd, const std::string& from, const std::string& to) {
  if (to.empty() || to == "." || to == ".." || to.find_first_of("\\/") != std::string::npos) {
    return EINVAL;  // one name of the same folder, as for every other entry
  }
  const win32::RelativeOpened opened = open_for_delete(folder_fd, from);
  if (opened.handle == k_no_handle) return opened.error;
  const FileHandle handle(opened.handle);
  const std::wstring target = win32::wide_from_utf8(to);
  // One step that replaces the name also while the replaced file is open: POSIX semantics,
  // which NTFS has on current Windows.
  long status =
      win32::set_file_name(handle.get(), win32::k_rename_information_ex,
                           win32::k_rename_replace | win32::k_rename_posix, folder_fd, target);
  if (status >= 0) return 0;
  if (!extended_rename_unknown(status)) return win32::errno_from_status(status);
  // Elsewhere the plain rename replaces a name whose file nobody holds open.
  status = win32::set_file_name(handle.get(), win32::k_rename_information, TRUE, folder_fd, target);
  if (status >= 0) return 0;
  const int error = win32::errno_from_status(status);
  // Refused while some program, this one among them, holds the old file open: the name is
  // never taken from the old file in a second step, which would leave a moment with neither
  // content under it. EBUSY tells the caller to let go of the file and try again.
  return error == EACCES ? EBUSY : error;
}

namespace {

// Another run holds the guard for one file's last look and rename, a second or so at most.
constexpr DWORD k_guard_wait_ms = 10000;

HANDLE replacement_mutex(const FileStatus& file) {
  const std::wstring suffix =
      L"quillmar-replace-" + std::to_wstring(file.device) + L"-" + std::to_wstring(file.inode);
  // Runs in every session of the machine share the global name; a user who may not make one
  // there still excludes the runs of the same session.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Global\\" + suffix).c_str());
  if (mutex == nullptr) mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + suffix).c_str());
  return mutex;
}

}  // namespace

ReplacementGuard::ReplacementGuard(const FileStatus& file, bool wait) {
  HANDLE mutex = replacement_mutex(file);
  if (mutex == nullptr) return;
  m_mutex = FileHandle(reinterpret_cast<NativeHandle>(mutex));
  // A run that ended while it held the guard leaves it abandoned, which hands it on.
  const DWORD waited = WaitForSingleObject(mutex, wait ? k_guard_wait_ms : 0);
  m_held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

ReplacementGuard::~ReplacementGuard() {
  if (m_held) (void)ReleaseMutex(native(m_mutex.get()));  // the handle closes after
}

}  // namespace quillmar::platform
