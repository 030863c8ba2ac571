// The text of an errno value on Windows, as the Linux build words it.

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/error_text.h"

namespace quillmar::platform {

std::string error_text(int error) {
  // The C runtime of Windows knows only the oldest errno values; the texts are those of the
  // Linux build, so that messages read the same on both systems.
  if (error == EOPNOTSUPP) return "Operation not supported";
  switch (error) {
    case 0:
      return "Success";
    case EPERM:
      return "Operation not permitted";
    case ENOENT:
      return "No such file or directory";
    case EIO:
      return "Input/output error";
    case EBADF:
      return "Bad file descriptor";
    case ENOMEM:
      return "Cannot allocate memory";
    case EACCES:
      return "Permission denied";
    case EBUSY:
      return "Device or resource busy";
    case EEXIST:
      return "File exists";
    case EXDEV:
      return "Invalid cross-device link";
    case ENOTDIR:
      return "Not a directory";
    case EISDIR:
      return "Is a directory";
    case EINVAL:
      return "Invalid argument";
    case ENFILE:
      return "Too many open files in system";
    case EMFILE:
      return "Too many open files";
    case EFBIG:
      return "File too large";
    case ENOSPC:
      return "No space left on device";
    case EROFS:
      return "Read-only file system";
    case EPIPE:
      return "Broken pipe";
    case ENAMETOOLONG:
      return "File name too long";
    case ENOTEMPTY:
      return "Directory not empty";
    case ELOOP:
      return "Too many levels of symbolic links";
    case ENOTSUP:
      return "Operation not supported";
    case EAGAIN:
      return "Resource temporarily unavailable";
    case EINTR:
      return "Interrupted system call";
    default:
      break;
  }
  char buffer[256];
  if (strerror_s(buffer, sizeof buffer, error) != 0)
    return "Unknown error " + std::to_string(error);
  return buffer;
}

}  // namespace quillmar::platform
