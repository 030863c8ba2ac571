#pragma once

// Advisory locks on whole files.

#include "platform/file_handle.h"

namespace quillmar::platform {

enum class LockOutcome { taken, busy, failed };
// Takes an exclusive advisory lock on the whole file; `wait` blocks until it is free. On
// Windows, whose byte-range locks are mandatory, the lock covers one byte far past any end of
// file: it excludes other locks and never another program's reads or writes.
[[nodiscard]] LockOutcome lock_exclusive(NativeHandle fd, bool wait);

}  // namespace quillmar::platform
