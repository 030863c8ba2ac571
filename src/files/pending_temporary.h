#pragma once

// A temporary file beside a file to rewrite, which goes again unless it took the file's name.

#include <cstdint>
#include <string>

#include "platform/file_handle.h"
#include "platform/file_status.h"
#include "platform/folder_listing.h"

namespace quillmar {

// True while the file is a temporary that this process is writing: such a file is never
// searched, whatever mask matches its name.
[[nodiscard]] bool is_own_temporary(const platform::FileStatus& status);

// Owns a temporary in the folder of the file it is to replace, from its creation until commit()
// renames it over that file. Whatever way it goes out of scope before that (a failed check, a
// stop, an exception), it removes the temporary: an unnamed one goes with its descriptors, a
// named one is removed by its name as long as that name still stands for it. The temporary
// stays locked and open until then, so another run of this tool that listed its name waits for
// the lock and then finds the name gone.
class PendingTemporary {
 public:
  // A value that holds no temporary.
  PendingTemporary() = default;
  PendingTemporary(PendingTemporary&& other) noexcept;
  PendingTemporary& operator=(PendingTemporary&& other) noexcept;
  PendingTemporary(const PendingTemporary&) = delete;
  PendingTemporary& operator=(const PendingTemporary&) = delete;
  ~PendingTemporary();

  // Creates the temporary beside the file `beside` of `folder`: without a name where the file
  // system allows, else exclusively under a free name ("beside_" first). A file of any of
  // these names that exists already is never opened. The temporary is locked, and recorded as
  // this process's own before anyone can reach it by a name. Any temporary held before goes.
  // Returns 0 or errno, holding nothing then.
  [[nodiscard]] int create(platform::SharedFolder folder, const std::string& beside);
  // Opens a second descriptor of the temporary that keeps it, and its lock, after the one it
  // is written through is closed. Returns 0 or errno.
  [[nodiscard]] int hold_open();
  // Closes the descriptor the content is written through; 0 or the errno of a failed close,
  // which may be the first sign of a failed write.
  [[nodiscard]] int close_written();
  // Removes the temporary now (see the class comment); nothing when it holds none.
  void discard();

  // Not an errno value: the temporary's name stands for another file now, which is not ours to
  // rename or remove.
  static constexpr int k_name_taken_over = -2;
  // Gives an unnamed temporary a free name beside the file `beside`, at the last moment before
  // the rename, so that a killed run leaves a name behind only in the instant between the two;
  // for a named one, makes sure the name still stands for it. Returns 0, errno, or
  // k_name_taken_over (the temporary then lets go of the name and only its own descriptors go).
  [[nodiscard]] int prepare_name();
  // Renames the named temporary over `target`, in one step; 0 or errno. Once it succeeded the
  // temporary is the file, and nothing is removed any more.
  [[nodiscard]] int commit(const std::string& target);

  [[nodiscard]] bool holds() const { return m_written.valid() || m_kept.valid(); }
  [[nodiscard]] bool committed() const { return m_committed; }
  // The descriptor the content is written through, while it is open.
  [[nodiscard]] platform::NativeHandle written() const { return m_written.get(); }
  // The descriptor that keeps the temporary open (see hold_open), else the written one.
  [[nodiscard]] platform::NativeHandle kept() const {
    return m_kept.valid() ? m_kept.get() : m_written.get();
  }
  // The temporary's status as it was created (owner, group, device and inode).
  [[nodiscard]] const platform::FileStatus& status() const { return m_status; }
  // Its name in the folder; empty while it has none.
  [[nodiscard]] const std::string& name() const { return m_name; }

 private:
  platform::SharedFolder m_folder;
  std::string m_beside;
  std::string m_name;
  platform::FileStatus m_status;
  platform::FileHandle m_written;
  platform::FileHandle m_kept;
  bool m_committed = false;
};

}  // namespace quillmar
