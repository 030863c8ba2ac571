#pragma once

// What a replace run keeps of every file it replaces, so that `quillmar undo` can put it back.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files/file_outcome.h"
#include "files/old_file_keeping.h"
#include "platform/file_handle.h"
#include "platform/file_status.h"
#include "platform/folder_listing.h"
#include "state/search_settings.h"
#include "undo/journal_record.h"

namespace quillmar {

// Why a journal could not be opened: the folder, and the system's error number.
struct OpenFailure {
  std::string path;
  int error = 0;
};

// The journal of one replace run. Each file is kept before its new content takes its name
// (keep), all kept files and their records are brought to disk together (make_durable), and
// after the rename the record says whether the new content took the name (settle). A run killed
// at any instant thus leaves a record that names every file it may have replaced, with its old
// content kept. The run's folder is made as the journal is opened and removed again when the
// run replaced nothing. Every method may be called from several file workers at once.
class UndoJournal final : public OldFileKeeping {
 public:
  // Opens the journal of the user who runs the tool for a replace run of `settings`, dropping
  // what the keeping rules let go. Nothing, with `why` set (for "no undo for this run: ..."),
  // when the journal's folder cannot be made or opened.
  [[nodiscard]] static std::unique_ptr<UndoJournal> open(const SearchSettings& settings,
                                                         OpenFailure& why);
  ~UndoJournal() override;
  UndoJournal(const UndoJournal&) = delete;
  UndoJournal& operator=(const UndoJournal&) = delete;

  // Keeps the old file: a further name of the very file where the journal is on its file
  // system, else a copy (content, holes and extended attributes; its owner, group and mode go
  // into the record). Returns the entry's number, or 0 when the file could not be kept or
  // changed meanwhile: it is then named on standard error with the reason, the run is marked
  // as failed, and the file must be left as it is.
  [[nodiscard]] std::uint64_t keep(const OldFile& file, FileReport& report) override;
  // Brings every file kept and every record written so far to disk, unless the journal's file
  // system is among `synced`, those brought to disk as a whole since; 0 or errno. On a failure
  // no file kept since the last success may be replaced.
  [[nodiscard]] int make_durable(const std::set<std::uint64_t>& synced) override;
  // Records how the rename of the entry ended: `placed`, the new content took the name (its
  // change time is read now, for undo to see later changes), else the old file stayed and its
  // kept copy goes.
  void settle(std::uint64_t entry, bool placed, platform::NativeHandle folder_fd,
              const std::string& name) override;
  // Ends the run's record; called by the destructor too.
  void close();
  // Files whose new content took their name.
  [[nodiscard]] std::uint64_t files_placed() const;

 private:
  UndoJournal(platform::FileHandle root, RunHeader header);
  // Makes the run's folder and record; the caller holds m_lock. 0 or errno.
  int start_run();
  int append(const std::string& line);  // the caller holds m_lock
  // Tells `report` that the file is left as it is, and why.
  static void fail(FileReport& report, const std::string& path, const std::string& reason,
                   int error);
  // Keeps the file as a copy under `kept`; 0 or errno.
  int copy_old_file(const OldFile& file, const std::string& kept);

  struct Pending {
    std::uint64_t new_device = 0;
    std::uint64_t new_inode = 0;
    std::uint64_t old_size = 0;
  };

  platform::FileHandle m_root;
  RunHeader m_header;
  mutable std::mutex m_lock;
  bool m_started = false;
  int m_start_error = 0;
  bool m_closed = false;
  std::string m_run_name;
  platform::FileHandle m_run;
  std::uint64_t m_device = 0;  // the journal's file system
  platform::FileHandle m_record;
  std::uint64_t m_next = 0;
  bool m_unsynced = false;
  bool m_run_named_on_disk = false;        // the run folder's own name is on disk
  std::set<std::uint64_t> m_copy_devices;  // file systems that took no link into the journal
  std::map<std::uint64_t, Pending> m_pending;
  std::uint64_t m_placed = 0;
  std::uint64_t m_bytes = 0;
  // Removes the runs the keeping rules let go while the run goes on, until close() tells it to
  // stop: the run never waits for it, and what is left a later run removes.
  std::thread m_remover;
  std::atomic<bool> m_stop_removing{false};
};

// The identity (device, inode) of the journal's own folder, where there is one: no walk may
// enter it.
[[nodiscard]] std::optional<std::pair<std::uint64_t, std::uint64_t>> journal_identity();

// The path of the file's folder below the run's folder `dir`, one name per folder, from the
// path a run printed for the file `name`; nothing when the path does not begin with `dir`.
[[nodiscard]] std::optional<std::vector<std::string>> folders_below(const std::string& dir,
                                                                    const std::string& path,
                                                                    const std::string& name);

}  // namespace quillmar
