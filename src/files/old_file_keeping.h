#pragma once

// What a rewrite batch asks of the place that keeps every old file before its new content
// takes its name, so that a replacement can be taken back (the undo journal).

#include <cstdint>
#include <set>
#include <string>

#include "files/file_outcome.h"
#include "platform/file_handle.h"
#include "platform/file_status.h"
#include "platform/folder_listing.h"

namespace quillmar {

// An old file about to be replaced by its new content.
struct OldFile {
  const platform::SharedFolder& folder;
  const std::string& name;        // in folder
  const std::string& path;        // as printed
  platform::NativeHandle handle;  // the old file, open and locked
  // Its status as the rewrite read it. Keeping the file by a further name moves its change
  // time: the status is then brought up to date, so that the last look before the rename
  // still tells any other change.
  platform::FileStatus& status;
  platform::NativeHandle new_handle;  // the written temporary
};

// Keeps old files for a replace run. Each file is kept before its new content takes its name
// (keep), all kept files are brought to disk together (make_durable), and after the rename the
// keeping is told whether the new content took the name (settle). Every method may be called
// from several file workers at once.
class OldFileKeeping {
 public:
  // The entry's number, or 0 when the file could not be kept or changed meanwhile: it is then
  // told to `report`, and the file must be left as it is.
  [[nodiscard]] virtual std::uint64_t keep(const OldFile& file, FileReport& report) = 0;
  // Brings everything kept so far to disk, unless its file system is among `synced`, those
  // brought to disk as a whole since; 0 or errno.
  [[nodiscard]] virtual int make_durable(const std::set<std::uint64_t>& synced) = 0;
  virtual void settle(std::uint64_t entry, bool placed, platform::NativeHandle folder_fd,
                      const std::string& name) = 0;

 protected:
  OldFileKeeping() = default;
  virtual ~OldFileKeeping() = default;
  OldFileKeeping(const OldFileKeeping&) = default;
  OldFileKeeping& operator=(const OldFileKeeping&) = default;
};

}  // namespace quillmar
