#include "platform/console.h"

#include <unistd.h>

#include "platform/file_io.h"

namespace quillmar::platform {

int write_output(std::string_view text) {
  return write_all(STDOUT_FILENO, text.data(), text.size());
}

void write_error(std::string_view text) {
  (void)write_all(STDERR_FILENO, text.data(), text.size());  // nowhere left to report it
}

}  // namespace quillmar::platform
