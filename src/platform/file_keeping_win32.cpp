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

bool is_one_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/") == std::string::npos;
}

}  // namespace

int link_open_file_at(NativeHandle fd, NativeHandle folder_fd, const std::string& name) {
  if (!is_one_name(name)) return EINVAL;
  const long status = win32::set_file_name(fd, win32::k_link_information, FALSE, folder_fd,
                                           win32::wide_from_utf8(name));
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
  const long status = win32::set_file_name(handle.get(), win32::k_rename_information, TRUE,
                                           to_folder, win32::wide_from_utf8(to));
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
