// The text of an errno value on Linux.

#include <cstring>
#include <string>

#include "platform/error_text.h"

namespace quillmar::platform {

std::string error_text(int error) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be into buf.
  const char* text = ::strerror_r(error, buf, sizeof buf);
  return text;
}

}  // namespace quillmar::platform
