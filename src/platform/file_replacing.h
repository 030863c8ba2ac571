#pragma once

// Putting one name in place of another, removing a name, and the guard that keeps two runs from
// replacing the same file.

#include <string>

#include "platform/file_handle.h"
#include "platform/file_status.h"

namespace quillmar::platform {

// Removes the entry `name` of the folder; returns 0 or errno.
[[nodiscard]] int remove_at(NativeHandle folder_fd, const std::string& name);
// Replaces `to` with `from` in one step, also while the file of `to` is open where the system
// allows. Where Windows cannot replace a name whose file is open (older systems, FAT, Wine) it
// fails with EBUSY and changes nothing: the caller lets go of the file and tries again.
[[nodiscard]] int rename_at(NativeHandle folder_fd, const std::string& from, const std::string& to);

// Held by a run from its last look at a file until its new content has replaced it. Where a
// rename cannot replace an open file (see rename_at), a run must let go of the file, and with
// it of its lock, before the rename: other runs of this tool then wait for this guard before
// their own last look, so two runs never both find the file unchanged and replace it one after
// the other. On Windows a named mutex of the file's volume and index; elsewhere the file's own
// lock covers the rename, and the guard holds nothing.
class ReplacementGuard {
 public:
  // Waits for another run's guard of the same file, unless `wait` is false.
  explicit ReplacementGuard(const FileStatus& file, bool wait = true);
  ReplacementGuard(const ReplacementGuard&) = delete;
  ReplacementGuard& operator=(const ReplacementGuard&) = delete;
  ~ReplacementGuard();

  // False when the guard could not be had (another run held it far too long).
  [[nodiscard]] bool held() const { return m_held; }

 private:
  FileHandle m_mutex;
  bool m_held = false;
};

}  // namespace quillmar::platform
