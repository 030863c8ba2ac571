// Whole-file locks on Windows: one byte past any end of file.

#include <windows.h>

#include "platform/file_lock.h"
#include "platform/win32_native.h"

namespace quillmar::platform {

LockOutcome lock_exclusive(NativeHandle fd, bool wait) {
  // Byte-range locks on Windows are mandatory: one on the data would stop every other program
  // from reading the file. One byte far past any real end excludes a second run and nothing
  // else, and goes with the last handle of the open file, like an advisory lock.
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFEu;
  at.OffsetHigh = 0x7FFFFFFFu;
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(native(fd), flags, 0, 1, 0, &at)) return LockOutcome::taken;
  const DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockOutcome::busy
                                                                    : LockOutcome::failed;
}

}  // namespace quillmar::platform
