#pragma once

#include "platform/file_io.h"

namespace quillmar::platform {

// The descriptor a handle carries on Linux, where handles are descriptors. Used by the Linux
// side of this layer only.
[[nodiscard]] inline int descriptor(NativeHandle handle) {
  return static_cast<int>(handle);
}

}  // namespace quillmar::platform
