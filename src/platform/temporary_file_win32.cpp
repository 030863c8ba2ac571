#include "platform/temporary_file.h"

#include <windows.h>

#include <cerrno>

namespace quillmar::platform {

// Windows has no file without a name: the callers make a named temporary beside the file.
OpenResult create_unnamed_at(NativeHandle) {
  OpenResult result;
  result.error = ENOTSUP;
  return result;
}

bool unnamed_unsupported(int error) {
  return error == ENOTSUP;
}

int name_unnamed_at(NativeHandle, NativeHandle, const std::string&) {
  return ENOTSUP;
}

std::uint64_t process_id() {
  return GetCurrentProcessId();
}

}  // namespace quillmar::platform
