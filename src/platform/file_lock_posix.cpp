// Whole-file advisory locks on Linux (flock).

#include <sys/file.h>

#include <cerrno>

#include "platform/file_lock.h"
#include "platform/posix_descriptor.h"

namespace quillmar::platform {

LockOutcome lock_exclusive(NativeHandle fd_handle, bool wait) {
  const int fd = descriptor(fd_handle);
  for (;;) {
    if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return LockOutcome::taken;
    // A signal that interrupts a blocking wait restarts the attempt instead of reporting failure.
    if (errno == EINTR) continue;
    // flock reports EWOULDBLOCK only with LOCK_NB, so busy comes back only when `wait` is false.
    return errno == EWOULDBLOCK ? LockOutcome::busy : LockOutcome::failed;
  }
}

}  // namespace quillmar::platform
