// Closing and duplicating handles on Windows.

#include <windows.h>

#include "platform/file_handle.h"
#include "platform/win32_native.h"

namespace quillmar::platform {

int FileHandle::close() {
  if (m_fd == k_no_handle) return 0;
  // The handle is gone whatever CloseHandle says, so it is never closed twice.
  return CloseHandle(native(release())) ? 0 : last_error();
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

}  // namespace quillmar::platform
