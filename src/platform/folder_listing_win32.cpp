#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/folder_listing.h"
#include "platform/win32_support.h"

namespace quillmar::platform {

namespace {

constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What a folder handle needs: reading its entries, and being the root of relative opens.
constexpr DWORD k_folder_access =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

HANDLE native(NativeHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// Where the entries of a folder go as it is read: its files to a piece, its folders to a list
// when one is given.
struct EntrySink {
  FilePiece& piece;
  std::vector<std::string>* folders;
};

// Sorts one entry of a folder record into the sink.
template <typename Record>
void take_entry(const Record& entry, EntrySink& sink) {
  const std::wstring_view name(entry.FileName, entry.FileNameLength / sizeof(WCHAR));
  if (name == L"." || name == L"..") return;
  const DWORD attributes = entry.FileAttributes;
  // For a reparse point the record's EA size is its tag.
  const win32::ReparseKind kind = win32::reparse_kind(attributes, entry.EaSize);
  if (kind == win32::ReparseKind::link || (attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    return;  // links, junctions and mount points lead out of the tree: passed over
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (sink.folders != nullptr) sink.folders->push_back(win32::utf8_from_wide(name));
  } else {
    sink.piece.offer(win32::utf8_from_wide(name));
  }
}

// Reads every entry of the open folder into the sink with records of one class; returns 0 or
// errno.
template <typename Record>
int read_entries(HANDLE folder, FILE_INFO_BY_HANDLE_CLASS restart, FILE_INFO_BY_HANDLE_CLASS next,
                 EntrySink& sink) {
  // Aligned for the 8-byte fields of the records.
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
  const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  // The restart class starts at the first entry, whatever this handle read before.
  FILE_INFO_BY_HANDLE_CLASS which = restart;
  for (;;) {
    if (!GetFileInformationByHandleEx(folder, which, buffer.data(), size)) {
      const DWORD error = GetLastError();
      // A folder without entries (a drive's root has not even "." and "..") may say either.
      if (error == ERROR_NO_MORE_FILES) return 0;
      if (error == ERROR_FILE_NOT_FOUND && which == restart) return 0;
      return win32::errno_from_win32(error);
    }
    which = next;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const Record*>(bytes + at);
      take_entry(*entry, sink);
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

}  // namespace

int read_folder(NativeHandle folder, FilePiece& piece, std::vector<std::string>* folders) {
  EntrySink sink{piece, folders};
  const int error = read_entries<FILE_ID_BOTH_DIR_INFO>(
      native(folder), FileIdBothDirectoryRestartInfo, FileIdBothDirectoryInfo, sink);
  if (error != EINVAL && error != ENOTSUP) return error;
  // Some file systems (network shares of older servers, drivers of other makers) know only
  // the plain records; nothing was read then, so nothing is listed twice.
  piece.restart();
  if (folders != nullptr) folders->clear();
  return read_entries<FILE_FULL_DIR_INFO>(native(folder), FileFullDirectoryRestartInfo,
                                          FileFullDirectoryInfo, sink);
}

OpenResult open_subfolder(NativeHandle parent_fd, const std::string& name) {
  win32::RelativeOpen request;
  request.access = k_folder_access;
  request.share = k_share_all;
  request.disposition = FILE_OPEN;
  // A link in the entry's place (a junction put there during the run) is refused, so the walk
  // never leaves the tree; a file in its place fails as not a folder.
  request.options =
      FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT;
  OpenResult result;
  const win32::RelativeOpened opened = win32::open_entry(parent_fd, name, request, ENOTDIR);
  if (opened.handle == k_no_handle) {
    result.error = opened.error;
    return result;
  }
  result.handle = FileHandle(opened.handle);
  return result;
}

FolderListing list_subfolder(NativeHandle parent, const std::string& name, std::size_t piece) {
  return list_opened(open_subfolder(parent, name), piece);
}

OpenResult open_start_folder(const std::string& path) {
  OpenResult opened;
  const win32::LongPath full = win32::long_path(path);
  if (full.path.empty()) {
    opened.error = full.error;
    return opened;
  }
  // A link or junction given as the start is followed: the user named it.
  const HANDLE handle = CreateFileW(full.path.c_str(), k_folder_access, k_share_all, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    opened.error = win32::errno_from_win32(GetLastError());
    return opened;
  }
  FileHandle folder(reinterpret_cast<NativeHandle>(handle));
  const win32::BasicInfo info = win32::basic_info(folder.get());
  if (info.error != 0) {
    opened.error = info.error;
  } else if ((info.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    opened.error = ENOTDIR;
  } else {
    opened.handle = std::move(folder);
  }
  return opened;
}

FolderListing list_start_folder(const std::string& path, std::size_t piece) {
  return list_opened(open_start_folder(path), piece);
}

}  // namespace quillmar::platform
