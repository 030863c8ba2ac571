// Bringing written content to disk on Windows, file by file.

#include <windows.h>

#include <cerrno>

#include "platform/file_sync.h"
#include "platform/win32_native.h"

namespace quillmar::platform {

void start_writeback(NativeHandle) {
  // The cache writes dirty pages behind on its own; flush_file waits for them.
}

int sync_file_system(NativeHandle) {
  // Flushing a whole volume needs administrator rights: each file is flushed instead.
  return ENOTSUP;
}

int flush_file(NativeHandle fd) {
  return FlushFileBuffers(native(fd)) ? 0 : last_error();
}

}  // namespace quillmar::platform
