#pragma once

// Helpers shared by the Windows side of the platform layer; nothing outside src/platform uses
// them, and the Linux build does not compile them.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_handle.h"

namespace quillmar::platform::win32 {

// UTF-8 to UTF-16 and back, losslessly for every name Windows can hold: a lone surrogate (which
// NTFS allows in names) travels as its three-byte form (WTF-8), so a name read from a listing
// can always be opened again. Bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::wstring wide_from_utf8(std::string_view text);
[[nodiscard]] std::string utf8_from_wide(std::wstring_view text);

// The errno value for a Win32 error code (GetLastError()), so that callers above this layer
// meet one vocabulary on every system.
[[nodiscard]] int errno_from_win32(unsigned long error);
// The errno value for an NTSTATUS of the native calls. An entry being deleted counts as gone,
// and a reparse point met where none may be as ELOOP.
[[nodiscard]] int errno_from_status(long status);

// What a folder-relative open asks for; the values are those of NtCreateFile.
struct RelativeOpen {
  unsigned long access = 0;
  unsigned long share = 0;
  unsigned long disposition = 0;
  unsigned long options = 0;
  unsigned long attributes = 0;
  void* security = nullptr;  // a security descriptor for a file created by the open
};

struct RelativeOpened {
  NativeHandle handle = k_no_handle;  // owned by the caller
  int error = 0;
  long status = 0;
};

// Opens the entry `name` (one component, UTF-8) of the open folder `folder`, the way openat
// does on Linux: nothing but the folder's own entry can be reached, whatever the path of the
// folder is now. A name that holds a separator or is empty, "." or ".." is refused (EINVAL).
// Reparse points are opened as themselves only when `options` asks for it.
[[nodiscard]] RelativeOpened open_relative(NativeHandle folder, const std::string& name,
                                           const RelativeOpen& request);

// The attributes of an open file (FILE_ATTRIBUTE_*), with its change time, or an errno.
struct BasicInfo {
  std::uint32_t attributes = 0;
  std::int64_t change_time = 0;
  std::int64_t last_write_time = 0;
  int error = 0;
};
[[nodiscard]] BasicInfo basic_info(NativeHandle handle);

// What a reparse point is to the walk. Links (symbolic links, junctions, mount points) and
// anything unknown are never followed: they may lead out of the tree or to something that is
// no file. A file whose content a file-system filter keeps elsewhere (OneDrive and other cloud
// files, deduplicated or compressed system files) is the user's file like any other, and is
// read through the filter.
enum class ReparseKind { none, link, stored_elsewhere };
[[nodiscard]] ReparseKind reparse_kind(std::uint32_t attributes, std::uint32_t tag);
// The reparse tag of an open file (0 for a file that is no reparse point), or an errno.
struct ReparseTag {
  std::uint32_t tag = 0;
  int error = 0;
};
[[nodiscard]] ReparseTag reparse_tag(NativeHandle handle);

// Opens an entry of a folder as open_relative does, never through a link: a link in its place
// fails with `link_error`. A file kept elsewhere is opened again through its filter, and only
// when that second open reaches the very same file.
[[nodiscard]] RelativeOpened open_entry(NativeHandle folder, const std::string& name,
                                        const RelativeOpen& request, int link_error);

// True when the program runs under Wine, whose ACLs are made up from the Linux permissions of
// a file and turn back into other permissions when given.
[[nodiscard]] bool running_under_wine();

// Gives the open file these FILE_ATTRIBUTE_* bits (times unchanged); returns 0 or errno.
[[nodiscard]] int set_attributes(NativeHandle handle, std::uint32_t attributes);

// NtSetInformationFile for any information class, also those newer than the headers know
// (FileRenameInformationEx = 65, FileDispositionInformationEx = 64); returns the NTSTATUS.
[[nodiscard]] long set_file_information(NativeHandle handle, int information_class, void* data,
                                        unsigned long size);

// The information classes that give an open entry a name (FileRenameInformation,
// FileLinkInformation, FileRenameInformationEx), and the flags of the extended rename.
inline constexpr int k_rename_information = 10;
inline constexpr int k_link_information = 11;
inline constexpr int k_rename_information_ex = 65;
inline constexpr unsigned long k_rename_replace = 0x1;  // FILE_RENAME_REPLACE_IF_EXISTS
inline constexpr unsigned long k_rename_posix = 0x2;    // FILE_RENAME_POSIX_SEMANTICS

// Gives the open entry the name `name` in `folder` with one of those classes (a rename, or a
// further name): `flags` is the replace flag, or the extended rename's flags. Returns the
// NTSTATUS.
[[nodiscard]] long set_file_name(NativeHandle handle, int information_class, unsigned long flags,
                                 NativeHandle folder, const std::wstring& name);

// A path the user gave (UTF-8, relative or absolute, drive or UNC) as the absolute UTF-16
// path with the \\?\ prefix, which lifts the 260-character limit; empty with `error` set when
// the system cannot make it absolute.
struct LongPath {
  std::wstring path;
  int error = 0;
};
[[nodiscard]] LongPath long_path(const std::string& path);

}  // namespace quillmar::platform::win32
