#pragma once

// The Windows handle behind a NativeHandle, the errno of the last failed call, and the sharing
// every open of this layer allows; for the Windows side of the platform layer only.

#include <windows.h>

#include "platform/file_handle.h"
#include "platform/win32_support.h"

namespace quillmar::platform {

[[nodiscard]] inline HANDLE native(NativeHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// The errno value of GetLastError().
[[nodiscard]] inline int last_error() {
  return win32::errno_from_win32(GetLastError());
}

// Other programs may go on reading, writing, renaming and removing a file this layer opens.
inline constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace quillmar::platform
