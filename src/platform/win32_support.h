#pragma once

// Helpers shared by the Windows side of the platform layer; nothing outside src/platform uses
// them, and the Linux build does not compile them.

#include <string>
#include <string_view>

namespace quillmar::platform::win32 {

// UTF-8 to UTF-16 and back, losslessly for every name Windows can hold: a lone surrogate (which
// NTFS allows in names) travels as its three-byte form (WTF-8), so a name read from a listing
// can always be opened again. Bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::wstring wide_from_utf8(std::string_view text);
[[nodiscard]] std::string utf8_from_wide(std::wstring_view text);

// The errno value for a Win32 error code (GetLastError()), so that callers above this layer
// meet one vocabulary on every system.
[[nodiscard]] int errno_from_win32(unsigned long error);

}  // namespace quillmar::platform::win32
