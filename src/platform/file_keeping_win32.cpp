// Keeping an old file aside on Windows: NTFS hard links through the native call, a plain copy,
// and a rename into another folder.

#include <windows.h>
#include <winternl.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_keeping.h"
#include "platform/file_reading.h"
#include "platform/file_writing.h"
#include "platform/win32_native.h"
#include "platform/win32_support.h"

namespace quillmar::platform {

namespace {

// The link and rename information of NtSetInformationFile: a flag (ReplaceIfExists), the
// folder the name is relative to, and the name.
struct NameInformation {
  ULONG flags;
  HANDLE root_directory;
  ULONG name_length;
  WCHAR name[1];
};

constexpr int k_rename_information = 10;  // FileRenameInformation
constexpr int k_link_information = 11;    // FileLinkInformation

long set_name(NativeHandle file, int information_class, ULONG replace, NativeHandle folder,
              const std::string& name) {
  const std::wstring to = win32::wide_from_utf8(name);
  std::vector<unsigned char> block(offsetof(NameInformation, name) +
                                   (to.size() + 1) * sizeof(WCHAR));
  auto* info = reinterpret_cast<NameInformation*>(block.data());
  info->flags = replace;
  info->root_directory = native(folder);
  info->name_length = static_cast<ULONG>(to.size() * sizeof(WCHAR));
  std::memcpy(info->name, to.data(), to.size() * sizeof(WCHAR));
  return win32::set_file_information(file, information_class, info,
                                     static_cast<unsigned long>(block.size()));
}

bool is_one_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/") == std::string::npos;
}

}  // namespace

int link_open_file_at(NativeHandle fd, NativeHandle folder_fd, const std::string& name) {
  if (!is_one_name(name)) return EINVAL;
  const long status = set_name(fd, k_link_information, FALSE, folder_fd, name);
  if (status >= 0) return 0;
  const int error = win32::errno_from_status(status);
  // A volume without hard links (FAT) says so in several ways; the caller copies then.
  return error == EEXIST ? EEXIST : (error == EXDEV ? EXDEV : ENOTSUP);
}

int clone_or_copy(NativeHandle from, NativeHandle to) {
  // Windows keeps no holes in a copy here (see has_holes): every byte is copied.
  if (const int error = rewind(from)) return error;
  std::array<unsigned char, 128 * 1024> buffer;
  for (;;) {
    const ReadResult read = read_fully(from, buffer.data(), buffer.size());
    if (read.error != 0) return read.error;
    if (const int error = write_all(to, buffer.data(), read.bytes)) return error;
    if (read.bytes < buffer.size()) return 0;
  }
}

int move_between_folders(NativeHandle from_folder, const std::string& from, NativeHandle to_folder,
                         const std::string& to) {
  if (!is_one_name(to)) return EINVAL;
  win32::RelativeOpen request;
  request.access = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  request.share = k_share_all;
  request.disposition = FILE_OPEN;
  request.options =
      FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
  const win32::RelativeOpened opened = win32::open_relative(from_folder, from, request);
  if (opened.handle == k_no_handle) return opened.error;
  const FileHandle handle(opened.handle);
  const long status = set_name(handle.get(), k_rename_information, TRUE, to_folder, to);
  if (status >= 0) return 0;
  const int error = win32::errno_from_status(status);
  return error == EACCES ? EBUSY : error;
}

OpenResult open_for_appending_at(NativeHandle folder_fd, const std::string& name) {
  win32::RelativeOpen request;
  // Append access alone: every write goes to the end of the file.
  request.access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  request.share = k_share_all;
  request.disposition = FILE_OPEN;
  request.options =
      FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
  const win32::RelativeOpened made = win32::open_relative(folder_fd, name, request);
  OpenResult result;
  if (made.handle == k_no_handle) {
    result.error = made.error;
  } else {
    result.handle = FileHandle(made.handle);
  }
  return result;
}

}  // namespace quillmar::platform
