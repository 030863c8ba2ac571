#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/win32_support.h"

namespace quillmar::platform::win32 {

namespace {

constexpr char32_t k_replacement = 0xFFFD;

// Decodes one code point at `at` (advancing it); a lone surrogate in its three-byte form is
// accepted, anything else that is not UTF-8 gives U+FFFD for its first byte.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t lowest = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1Fu, lowest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0Fu, lowest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07u, lowest = 0x10000;
  } else {
    ++at;
    return k_replacement;
  }
  if (at + length > text.size()) {
    ++at;
    return k_replacement;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) {
      ++at;
      return k_replacement;
    }
    value = (value << 6) | (byte(at + k) & 0x3Fu);
  }
  if (value < lowest || value > 0x10FFFF) {
    ++at;
    return k_replacement;
  }
  at += length;
  return value;
}

void append_utf8(std::string& out, char32_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (value >> 6)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (value >> 12)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (value >> 18)));
    out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

bool is_high_surrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::wstring wide_from_utf8(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const char32_t value = next_code_point(text, at);
    if (value >= 0x10000) {
      const char32_t offset = value - 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (offset >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(value));
    }
  }
  return out;
}

std::string utf8_from_wide(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(text[at]));
    if (is_high_surrogate(unit) && at + 1 < text.size()) {
      const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(text[at + 1]));
      if (is_low_surrogate(next)) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++at;
        continue;
      }
    }
    append_utf8(out, unit);  // a lone surrogate keeps its three-byte form
  }
  return out;
}

int errno_from_win32(unsigned long error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DELETE_PENDING:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
    case ERROR_USER_MAPPED_FILE:
      return EBUSY;
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NO_SYSTEM_RESOURCES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_LEVEL:
      return ENOTSUP;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EIO;
  }
}

namespace {

// NTSTATUS values that need a meaning of their own here (<ntstatus.h> clashes with <windows.h>).
constexpr long k_status_delete_pending = static_cast<long>(0xC0000056);
constexpr long k_status_stopped_on_symlink = static_cast<long>(0x8000002D);
constexpr long k_status_reparse_not_handled = static_cast<long>(0xC0000279);
constexpr long k_status_file_is_a_directory = static_cast<long>(0xC00000BA);
constexpr long k_status_not_a_directory = static_cast<long>(0xC0000103);
constexpr long k_status_name_too_long = static_cast<long>(0xC0000106);

// FILE_ATTRIBUTE_NORMAL is how "no attribute" is given: 0 means "leave them as they are".
DWORD attributes_to_give(std::uint32_t attributes) {
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

std::int64_t ticks(const LARGE_INTEGER& time) {
  return static_cast<std::int64_t>(time.QuadPart);
}

}  // namespace

int errno_from_status(long status) {
  switch (status) {
    case 0:
      return 0;
    case k_status_delete_pending:
      return ENOENT;
    case k_status_stopped_on_symlink:
    case k_status_reparse_not_handled:
      return ELOOP;
    case k_status_file_is_a_directory:
      return EISDIR;
    case k_status_not_a_directory:
      return ENOTDIR;
    case k_status_name_too_long:
      return ENAMETOOLONG;
    default:
      return errno_from_win32(RtlNtStatusToDosError(static_cast<NTSTATUS>(status)));
  }
}

RelativeOpened open_relative(NativeHandle folder, const std::string& name,
                             const RelativeOpen& request) {
  RelativeOpened opened;
  // One component only: a separator would reach past the folder's own entries.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("\\/") != std::string::npos) {
    opened.error = EINVAL;
    return opened;
  }
  std::wstring wide = wide_from_utf8(name);
  if (wide.find(L'\0') != std::wstring::npos) {
    opened.error = EINVAL;
    return opened;
  }
  // No file system of Windows holds a name of more than 255 UTF-16 units; they would call it
  // invalid (Wine even "existing"), where the callers need to know it is only too long, to try
  // a shorter one.
  if (wide.size() > 255) {
    opened.error = ENAMETOOLONG;
    return opened;
  }
  UNICODE_STRING object_name;
  object_name.Buffer = wide.data();
  object_name.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES attributes;
  // Case-insensitive as every Win32 open is; a folder marked case-sensitive ignores the flag.
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE,
                             reinterpret_cast<HANDLE>(folder), request.security);
  IO_STATUS_BLOCK io{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  const NTSTATUS status =
      NtCreateFile(&handle, request.access, &attributes, &io, nullptr, request.attributes,
                   request.share, request.disposition, request.options, nullptr, 0);
  opened.status = static_cast<long>(status);
  if (status < 0) {
    opened.error = errno_from_status(static_cast<long>(status));
    // A name within 255 UTF-16 units may still be too long for a disk that counts bytes.
    if (opened.error == EINVAL && name.size() > 255) opened.error = ENAMETOOLONG;
    return opened;
  }
  opened.handle = reinterpret_cast<NativeHandle>(handle);
  return opened;
}

BasicInfo basic_info(NativeHandle handle) {
  BasicInfo info;
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(handle), FileBasicInfo, &basic,
                                    sizeof basic)) {
    info.error = errno_from_win32(GetLastError());
    return info;
  }
  info.attributes = basic.FileAttributes;
  info.change_time = ticks(basic.ChangeTime);
  info.last_write_time = ticks(basic.LastWriteTime);
  return info;
}

ReparseKind reparse_kind(std::uint32_t attributes, std::uint32_t tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return ReparseKind::none;
  if ((tag & 0x20000000u) != 0)
    return ReparseKind::link;  // a name surrogate: it names another file
  if ((tag & ~0xF000u) == 0x9000001Au) return ReparseKind::stored_elsewhere;  // cloud files
  switch (tag) {
    case 0xC0000004u:  // HSM
    case 0x80000006u:  // HSM2
    case 0x80000007u:  // single-instance storage
    case 0x80000008u:  // WIM boot
    case 0x80000013u:  // deduplication
    case 0x80000015u:  // file placeholder
    case 0x80000017u:  // compressed system files (WOF)
    case 0x80000021u:  // OneDrive
    case 0x9000001Cu:  // projected file system
      return ReparseKind::stored_elsewhere;
    default:
      return ReparseKind::link;  // unknown: passed over, as links are
  }
}

ReparseTag reparse_tag(NativeHandle handle) {
  ReparseTag result;
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(handle), FileAttributeTagInfo, &info,
                                    sizeof info)) {
    result.error = errno_from_win32(GetLastError());
    return result;
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) result.tag = info.ReparseTag;
  return result;
}

namespace {

struct Identity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool known = false;
};

Identity identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return {};
  return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, true};
}

}  // namespace

RelativeOpened open_entry(NativeHandle folder, const std::string& name, const RelativeOpen& request,
                          int link_error) {
  RelativeOpen as_itself = request;
  as_itself.options |= FILE_OPEN_REPARSE_POINT;
  RelativeOpened opened = open_relative(folder, name, as_itself);
  if (opened.handle == k_no_handle) return opened;
  const auto close_with = [&](int error) {
    CloseHandle(reinterpret_cast<HANDLE>(opened.handle));
    opened.handle = k_no_handle;
    opened.error = error;
    return opened;
  };
  const BasicInfo info = basic_info(opened.handle);
  if (info.error != 0) return close_with(info.error);
  if ((info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return opened;  // the usual case
  const ReparseTag tag = reparse_tag(opened.handle);
  if (tag.error != 0) return close_with(tag.error);
  switch (reparse_kind(info.attributes, tag.tag)) {
    case ReparseKind::none:
      return opened;
    case ReparseKind::link:
      return close_with(link_error);
    case ReparseKind::stored_elsewhere:
      break;
  }
  // Read as itself, such a file gives what its filter keeps in its place, not its content. The
  // first handle stays open while the second is made, so the entry cannot be swapped for a
  // link in between unnoticed: a link would lead to a file of another identity.
  RelativeOpened through = open_relative(folder, name, request);
  if (through.handle == k_no_handle) return close_with(through.error);
  const Identity first = identity_of(reinterpret_cast<HANDLE>(opened.handle));
  const Identity second = identity_of(reinterpret_cast<HANDLE>(through.handle));
  if (!first.known || !second.known || first.volume != second.volume || first.high != second.high ||
      first.low != second.low) {
    CloseHandle(reinterpret_cast<HANDLE>(through.handle));
    return close_with(link_error);
  }
  CloseHandle(reinterpret_cast<HANDLE>(opened.handle));
  return through;
}

bool running_under_wine() {
  static const bool wine = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

int set_attributes(NativeHandle handle, std::uint32_t attributes) {
  FILE_BASIC_INFO basic{};  // times of 0 are left as they are
  basic.FileAttributes = attributes_to_give(attributes);
  if (!SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), FileBasicInfo, &basic,
                                  sizeof basic)) {
    return errno_from_win32(GetLastError());
  }
  return 0;
}

long set_file_information(NativeHandle handle, int information_class, void* data,
                          unsigned long size) {
  // The headers' enumeration stops short of the newer classes; the system takes any value.
  FILE_INFORMATION_CLASS which;
  static_assert(sizeof which == sizeof information_class);
  std::memcpy(&which, &information_class, sizeof which);
  IO_STATUS_BLOCK io{};
  return static_cast<long>(
      NtSetInformationFile(reinterpret_cast<HANDLE>(handle), &io, data, size, which));
}

long set_file_name(NativeHandle handle, int information_class, unsigned long flags,
                   NativeHandle folder, const std::wstring& name) {
  // FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION share this layout: the flags (the
  // replace flag is a BOOLEAN in the first byte), the folder the name is relative to, the name.
  struct NameInformation {
    ULONG flags;
    HANDLE root_directory;
    ULONG name_length;
    WCHAR name[1];
  };
  std::vector<unsigned char> block(offsetof(NameInformation, name) +
                                   (name.size() + 1) * sizeof(WCHAR));
  auto* info = reinterpret_cast<NameInformation*>(block.data());
  info->flags = static_cast<ULONG>(flags);
  info->root_directory = reinterpret_cast<HANDLE>(folder);
  info->name_length = static_cast<ULONG>(name.size() * sizeof(WCHAR));
  std::memcpy(info->name, name.data(), name.size() * sizeof(WCHAR));
  return set_file_information(handle, information_class, info,
                              static_cast<unsigned long>(block.size()));
}

LongPath long_path(const std::string& path) {
  LongPath result;
  const std::wstring wide = wide_from_utf8(path);
  if (wide.empty() || wide.find(L'\0') != std::wstring::npos) {
    result.error = ENOENT;
    return result;
  }
  // A path that already names the device namespace is used as it is.
  if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0) {
    result.path = wide;
    return result;
  }
  std::vector<wchar_t> full(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      result.error = errno_from_win32(GetLastError());
      return result;
    }
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);  // too small: `length` counts the terminating zero
  }
  std::wstring absolute(full.begin(), full.end());
  // A separator at the end names the same entry, and the system would refuse it for a file
  // ("invalid name") where the caller needs "not a folder"; a root keeps its own.
  while (absolute.size() > 3 && (absolute.back() == L'\\' || absolute.back() == L'/') &&
         absolute[absolute.size() - 2] != L':') {
    absolute.pop_back();
  }
  if (absolute.rfind(L"\\\\", 0) == 0 && std::count(absolute.begin(), absolute.end(), L'\\') == 3) {
    absolute.push_back(L'\\');  // \\server\share\ is the share's root
  }
  // No file system of Windows holds a name of more than 255 UTF-16 units: such a path names
  // nothing, because it is too long.
  std::size_t component = 0;
  for (const wchar_t c : absolute) {
    component = (c == L'\\' || c == L'/') ? 0 : component + 1;
    if (component > 255) {
      result.error = ENAMETOOLONG;
      return result;
    }
  }
  if (absolute.rfind(L"\\\\?\\", 0) == 0 || absolute.rfind(L"\\\\.\\", 0) == 0) {
    result.path = std::move(absolute);
  } else if (absolute.rfind(L"\\\\", 0) == 0) {
    result.path = L"\\\\?\\UNC\\" + absolute.substr(2);  // \\server\share\x
  } else {
    result.path = L"\\\\?\\" + absolute;
  }
  return result;
}

}  // namespace quillmar::platform::win32
