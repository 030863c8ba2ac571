// A file's status on Windows: volume, file index, times and attributes.

#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/file_status.h"
#include "platform/win32_native.h"
#include "platform/win32_support.h"

namespace quillmar::platform {

namespace {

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

}  // namespace quillmar::platform
