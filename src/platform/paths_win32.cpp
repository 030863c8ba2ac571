#include "platform/paths.h"

#include <windows.h>

#include <string>

#include "platform/win32_support.h"

namespace quillmar::platform {

namespace {

constexpr char k_separator = '\\';

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// The root of a current folder as Windows gives it: "C:\" for "C:\work", "\\server\share\"
// for "\\server\share\work". The long-path forms "\\?\C:\..." and "\\?\UNC\server\share\..."
// give the same roots without their prefix, which is for the file layer to add. Anything else
// gives "\", which Windows takes for the root of the current drive.
std::wstring root_of(std::wstring_view folder) {
  if (folder.starts_with(L"\\\\?\\UNC\\")) {
    folder.remove_prefix(8);
    return root_of(L"\\\\" + std::wstring(folder));
  }
  if (folder.starts_with(L"\\\\?\\")) folder.remove_prefix(4);
  if (folder.size() >= 2 && folder[1] == L':') return std::wstring(folder.substr(0, 2)) + L"\\";
  if (folder.size() > 2 && is_separator(folder[0]) && is_separator(folder[1])) {
    // Server and share: the first two names after the leading "\\".
    std::size_t end = 2;
    for (int names = 0; names < 2 && end < folder.size(); ++names) {
      while (end < folder.size() && !is_separator(folder[end])) ++end;
      if (names == 0 && end < folder.size()) ++end;
    }
    std::wstring root(folder.substr(0, end));
    for (wchar_t& c : root) {
      if (c == L'/') c = L'\\';
    }
    return root + L"\\";
  }
  return L"\\";
}

}  // namespace

char path_separator() {
  return k_separator;
}

std::string root_folder() {
  std::wstring current(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
    if (length == 0) return "\\";  // no current folder to name: the current drive's root
    if (length < current.size()) {
      current.resize(length);
      break;
    }
    current.resize(length);  // the length needed, with its terminating null
  }
  return win32::utf8_from_wide(root_of(current));
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder);
  // Windows takes '/' as a separator too: "C:/" joins as "C:/name". A bare drive, "C:", is the
  // current folder of that drive, which "C:name" names and "C:\name" (its root) does not.
  const bool bare_drive = path.size() == 2 && path[1] == ':';
  if (path.empty() || (path.back() != '\\' && path.back() != '/' && !bare_drive)) {
    path.push_back(k_separator);
  }
  path.append(name);
  return path;
}

}  // namespace quillmar::platform
