#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/win32_support.h"

namespace quillmar::platform {

namespace {

HANDLE native(NativeHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

int last_error() {
  return win32::errno_from_win32(GetLastError());
}

}  // namespace

int FileHandle::close() {
  if (m_fd == k_no_handle) return 0;
  // The handle is gone whatever CloseHandle says, so it is never closed twice.
  return CloseHandle(native(release())) ? 0 : last_error();
}

namespace {

constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Another program that holds a file without sharing it (an editor saving, a virus scanner)
// usually lets go within moments: the open is tried again for about a second before the
// file is reported busy.
constexpr int k_sharing_attempts = 20;
constexpr DWORD k_sharing_pause_ms = 50;

// Times count 100-nanosecond ticks; only their equality matters, so any split is as good as
// another as long as it is always the same.
void split_ticks(std::int64_t ticks, std::int64_t& sec, std::int64_t& nsec) {
  sec = ticks / 10'000'000;
  nsec = (ticks % 10'000'000) * 100;
}

}  // namespace

StatusResult status_of_handle(NativeHandle fd) {
  BY_HANDLE_FILE_INFORMATION by_handle{};
  if (!GetFileInformationByHandle(native(fd), &by_handle)) return {std::nullopt, last_error()};
  const win32::BasicInfo basic = win32::basic_info(fd);
  if (basic.error != 0) return {std::nullopt, basic.error};
  FileStatus s;
  s.device = by_handle.dwVolumeSerialNumber;
  s.inode = (static_cast<std::uint64_t>(by_handle.nFileIndexHigh) << 32) | by_handle.nFileIndexLow;
  s.size = (static_cast<std::uint64_t>(by_handle.nFileSizeHigh) << 32) | by_handle.nFileSizeLow;
  split_ticks(basic.last_write_time, s.mtime_sec, s.mtime_nsec);
  split_ticks(basic.change_time, s.ctime_sec, s.ctime_nsec);
  // Windows has no permission bits: read-only is the one a file can carry, and the callers
  // leave a file without write bits alone. Owners are kept by the rewrite itself, so none is
  // reported and none is ever given.
  s.mode = (basic.attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  s.regular = (basic.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  if (s.regular && (basic.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link is no regular file; a file kept elsewhere by a filter is.
    const win32::ReparseTag tag = win32::reparse_tag(fd);
    if (tag.error != 0) return {std::nullopt, tag.error};
    s.regular =
        win32::reparse_kind(basic.attributes, tag.tag) == win32::ReparseKind::stored_elsewhere;
  }
  return {s, 0};
}

StatusResult status_at(NativeHandle folder_fd, const std::string& name) {
  // Opening for attributes only meets no sharing violation, and a reparse point is opened as
  // itself, as lstat would.
  win32::RelativeOpen request;
  request.access = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  request.share = k_share_all;
  request.disposition = FILE_OPEN;
  request.options =
      FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT;
  const win32::RelativeOpened opened = win32::open_relative(folder_fd, name, request);
  if (opened.handle == k_no_handle) return {std::nullopt, opened.error};
  const FileHandle handle(opened.handle);
  return status_of_handle(handle.get());
}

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

OpenResult create_exclusive_at(NativeHandle folder_fd, const std::string& name) {
  // Like mode 0600: only this user may open the new file until it is given the ACL of the file
  // it replaces, so that the new content is never readable by more people than the old one.
  // Reading, writing, renaming and giving the ACL and owner; not running it.
  constexpr DWORD k_owner_access =
      FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER;
  static const std::vector<unsigned char> owner_only = [] {
    std::vector<unsigned char> descriptor;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return descriptor;
    DWORD needed = 0;
    (void)GetTokenInformation(token, TokenUser, nullptr, 0, &needed);  // asks for the size
    std::vector<unsigned char> user(needed);
    const bool got =
        needed != 0 && GetTokenInformation(token, TokenUser, user.data(), needed, &needed) != 0;
    CloseHandle(token);
    if (!got) return descriptor;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    const DWORD acl_size =
        static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    // One block: the descriptor, then its ACL.
    descriptor.resize(sizeof(SECURITY_DESCRIPTOR) + acl_size + 16);
    auto* sd = reinterpret_cast<SECURITY_DESCRIPTOR*>(descriptor.data());
    auto* acl = reinterpret_cast<ACL*>(descriptor.data() + sizeof(SECURITY_DESCRIPTOR) + 8);
    if (!InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION) ||
        !InitializeAcl(acl, acl_size, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, k_owner_access, sid) ||
        !SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      descriptor.clear();
    }
    return descriptor;
  }();
  win32::RelativeOpen request;
  // DELETE: the temporary is renamed over the file; WRITE_DAC, WRITE_OWNER: it gets the file's
  // ACL and, where the process may give it, its owner.
  request.access = GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC | SYNCHRONIZE;
  request.share = k_share_all;
  request.disposition = FILE_CREATE;
  request.options =
      FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
  request.attributes = FILE_ATTRIBUTE_NORMAL;
  // Without a descriptor (the token could not be read) the file takes its folder's ACL, as any
  // new file does; the file's own ACL still replaces it before it takes the file's name.
  if (!owner_only.empty()) {
    request.security = const_cast<unsigned char*>(owner_only.data());
    request.access |= WRITE_OWNER;  // granted by the descriptor; an inherited ACL may not grant it
  }
  const win32::RelativeOpened opened = win32::open_relative(folder_fd, name, request);
  OpenResult result;
  if (opened.handle == k_no_handle) {
    // A name still held by a file being deleted is as taken as an existing one.
    constexpr long k_status_delete_pending = static_cast<long>(0xC0000056);
    result.error = opened.status == k_status_delete_pending ? EEXIST : opened.error;
    return result;
  }
  result.handle = FileHandle(opened.handle);
  return result;
}

OpenResult duplicate(NativeHandle fd) {
  OpenResult result;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), native(fd), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    result.error = last_error();
    return result;
  }
  result.handle = FileHandle(reinterpret_cast<NativeHandle>(copy));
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

int write_all(NativeHandle fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
    DWORD n = 0;
    if (!WriteFile(native(fd), p, piece, &n, nullptr)) return last_error();
    if (n == 0) return EIO;
    p += n;
    size -= n;
  }
  return 0;
}

int rewind(NativeHandle fd) {
  LARGE_INTEGER zero{};
  return SetFilePointerEx(native(fd), zero, nullptr, FILE_BEGIN) ? 0 : last_error();
}

void advise_sequential(NativeHandle) {
  // Files are opened for sequential reading already, which sets the cache's read-ahead.
}

void advise_will_need(NativeHandle, std::uint64_t, std::uint64_t) {
  // The cache reads ahead of a sequential reader on its own; there is no hint to give.
}

std::uint64_t system_read_ahead_bytes(NativeHandle) {
  return 0;  // the cache's read-ahead is not told
}

namespace {

// The rename information of NtSetInformationFile, in both its forms: the plain one reads
// `flags` as the ReplaceIfExists byte, the extended one as flags.
struct RenameInformation {
  ULONG flags;
  HANDLE root_directory;
  ULONG name_length;
  WCHAR name[1];
};

constexpr ULONG k_rename_replace = 0x1;      // FILE_RENAME_REPLACE_IF_EXISTS
constexpr ULONG k_rename_posix = 0x2;        // FILE_RENAME_POSIX_SEMANTICS
constexpr int k_rename_information = 10;     // FileRenameInformation
constexpr int k_rename_information_ex = 65;  // FileRenameInformationEx

// Gives the open entry the name `to` in `folder`; returns the NTSTATUS.
long set_rename(NativeHandle file, int information_class, ULONG flags, NativeHandle folder,
                const std::wstring& to) {
  std::vector<unsigned char> block(offsetof(RenameInformation, name) +
                                   (to.size() + 1) * sizeof(WCHAR));
  auto* info = reinterpret_cast<RenameInformation*>(block.data());
  info->flags = flags;
  info->root_directory = native(folder);
  info->name_length = static_cast<ULONG>(to.size() * sizeof(WCHAR));
  std::memcpy(info->name, to.data(), to.size() * sizeof(WCHAR));
  return win32::set_file_information(file, information_class, info,
                                     static_cast<unsigned long>(block.size()));
}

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
  long status = set_rename(handle.get(), k_rename_information_ex, k_rename_replace | k_rename_posix,
                           folder_fd, target);
  if (status >= 0) return 0;
  if (!extended_rename_unknown(status)) return win32::errno_from_status(status);
  // Elsewhere the plain rename replaces a name whose file nobody holds open.
  status = set_rename(handle.get(), k_rename_information, TRUE, folder_fd, target);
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

void start_writeback(NativeHandle) {
  // The cache writes dirty pages behind on its own; flush_file waits for them.
}

int sync_file_system(NativeHandle) {
  // Flushing a whole volume needs administrator rights: each file is flushed instead.
  return ENOTSUP;
}

int flush_file(NativeHandle fd) {
  return FlushFileBuffers(native(fd)) ? 0 : last_error();
}

int give_owner(NativeHandle, std::uint32_t owner, std::uint32_t group) {
  // status reports no owner; the rewrite keeps the Windows owner with the ACL.
  return owner == 0 && group == 0 ? 0 : EPERM;
}

int give_mode(NativeHandle fd, std::uint32_t mode) {
  const win32::BasicInfo info = win32::basic_info(fd);
  if (info.error != 0) return info.error;
  std::uint32_t attributes = info.attributes;
  if ((mode & 0222) == 0) {
    attributes |= FILE_ATTRIBUTE_READONLY;
  } else {
    attributes &= ~static_cast<std::uint32_t>(FILE_ATTRIBUTE_READONLY);
  }
  attributes &= ~static_cast<std::uint32_t>(FILE_ATTRIBUTE_NORMAL);
  if (attributes == info.attributes) return 0;
  return win32::set_attributes(fd, attributes);
}

bool has_holes(NativeHandle, std::uint64_t) {
  // Holes are not kept on Windows: a sparse file's zero ranges are written out, so the new
  // content is the same bytes, only using the disk in full.
  return false;
}

int skip_ahead(NativeHandle fd, std::uint64_t bytes) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(bytes);
  return SetFilePointerEx(native(fd), distance, nullptr, FILE_CURRENT) ? 0 : last_error();
}

int set_size(NativeHandle fd, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(native(fd), FileEndOfFileInfo, &end, sizeof end) ? 0
                                                                                     : last_error();
}

LockOutcome lock_exclusive(NativeHandle fd, bool wait) {
  // Byte-range locks on Windows are mandatory: one on the data would stop every other program
  // from reading the file. One byte far past any real end excludes a second run and nothing
  // else, and goes with the last handle of the open file, like an advisory lock.
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFEu;
  at.OffsetHigh = 0x7FFFFFFFu;
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(native(fd), flags, 0, 1, 0, &at)) return LockOutcome::taken;
  const DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockOutcome::busy
                                                                    : LockOutcome::failed;
}

std::string error_text(int error) {
  // The C runtime of Windows knows only the oldest errno values; the texts are those of the
  // Linux build, so that messages read the same on both systems.
  if (error == EOPNOTSUPP) return "Operation not supported";
  switch (error) {
    case 0:
      return "Success";
    case EPERM:
      return "Operation not permitted";
    case ENOENT:
      return "No such file or directory";
    case EIO:
      return "Input/output error";
    case EBADF:
      return "Bad file descriptor";
    case ENOMEM:
      return "Cannot allocate memory";
    case EACCES:
      return "Permission denied";
    case EBUSY:
      return "Device or resource busy";
    case EEXIST:
      return "File exists";
    case EXDEV:
      return "Invalid cross-device link";
    case ENOTDIR:
      return "Not a directory";
    case EISDIR:
      return "Is a directory";
    case EINVAL:
      return "Invalid argument";
    case ENFILE:
      return "Too many open files in system";
    case EMFILE:
      return "Too many open files";
    case EFBIG:
      return "File too large";
    case ENOSPC:
      return "No space left on device";
    case EROFS:
      return "Read-only file system";
    case EPIPE:
      return "Broken pipe";
    case ENAMETOOLONG:
      return "File name too long";
    case ENOTEMPTY:
      return "Directory not empty";
    case ELOOP:
      return "Too many levels of symbolic links";
    case ENOTSUP:
      return "Operation not supported";
    case EAGAIN:
      return "Resource temporarily unavailable";
    case EINTR:
      return "Interrupted system call";
    default:
      break;
  }
  char buffer[256];
  if (strerror_s(buffer, sizeof buffer, error) != 0)
    return "Unknown error " + std::to_string(error);
  return buffer;
}

}  // namespace quillmar::platform
