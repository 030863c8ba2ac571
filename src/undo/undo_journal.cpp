#include "undo/undo_journal.h"

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/console.h"
#include "platform/error_text.h"
#include "platform/file_attributes.h"
#include "platform/file_keeping.h"
#include "platform/file_lock.h"
#include "platform/file_replacing.h"
#include "platform/file_sync.h"
#include "platform/file_writing.h"
#include "platform/paths.h"
#include "platform/state_folder.h"
#include "undo/journal_folder.h"

namespace quillmar {

namespace {

// The errors by which a link into the journal says the journal cannot hold one of this file
// system's files: the file is copied then, and so are the next ones of its file system.
bool link_impossible(int error) {
  return error == EXDEV || error == ENOTSUP || error == EOPNOTSUPP;
}

// True when `after` is `before` with nothing changed but the change time, which a further
// name moves.
bool only_change_time_moved(const platform::FileStatus& before, platform::FileStatus after) {
  after.ctime_sec = before.ctime_sec;
  after.ctime_nsec = before.ctime_nsec;
  return after.same_content_as(before);
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> journal_identity() {
  const JournalFolder journal = open_journal(false);
  if (journal.error != 0) return std::nullopt;  // no journal: nothing to keep out
  const platform::StatusResult own = platform::status_of_handle(journal.root.get());
  if (!own.status) return std::nullopt;
  return std::make_pair(own.status->device, own.status->inode);
}

std::optional<std::vector<std::string>> folders_below(const std::string& dir,
                                                      const std::string& path,
                                                      const std::string& name) {
  if (path.size() < name.size() || path.compare(path.size() - name.size(), name.size(), name) != 0)
    return std::nullopt;
  const std::string folder_path = path.substr(0, path.size() - name.size());
  if (!folder_path.starts_with(dir)) return std::nullopt;
  const std::string below = folder_path.substr(dir.size());
  const char separator = platform::path_separator();
  std::vector<std::string> folders;
  std::size_t start = 0;
  while (start < below.size()) {
    std::size_t end = below.find(separator, start);
    if (end == std::string::npos) end = below.size();
    if (end > start) folders.push_back(below.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

std::unique_ptr<UndoJournal> UndoJournal::open(const SearchSettings& settings, OpenFailure& why) {
  JournalFolder journal = open_journal(true);
  if (journal.error != 0) {
    why = {journal.path, journal.error};
    return nullptr;
  }
  RunHeader header;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  header.time = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  header.dir = settings.dir;
  header.root = platform::absolute_path(settings.dir);
  header.phrase = settings.ss;
  header.replacement = settings.sr;
  header.mask = settings.mask;
  const platform::OpenResult start = platform::open_start_folder(settings.dir);
  const platform::StatusResult root = start.handle.valid()
                                          ? platform::status_of_handle(start.handle.get())
                                          : platform::StatusResult{std::nullopt, start.error};
  if (!root.status) {
    why = {settings.dir, root.error};
    return nullptr;
  }
  header.root_device = root.status->device;
  header.root_inode = root.status->inode;
  std::size_t dropped = 0;
  {
    platform::FileHandle lock;
    int error = 0;
    // Another undo or replace at work on the journal: its old runs are dropped another time.
    if (lock_journal(journal.root.get(), lock, error)) {
      dropped = drop_old_runs(journal.root.get(), header.time);
    }
  }
  std::unique_ptr<UndoJournal> opened(new UndoJournal(std::move(journal.root), std::move(header)));
  // Made now, while descriptors are plentiful: a run with few of them still keeps its files.
  // A run that replaces nothing removes it again.
  const std::lock_guard guard(opened->m_lock);
  if (const int error = opened->start_run()) {
    why = {journal.path, error};
    return nullptr;
  }
  if (dropped != 0) {
    // Freeing the old files of a dropped run takes as long as writing many files: it is done
    // beside the run's own work, on a descriptor of its own.
    try {
      opened->m_remover =
          std::thread([root = std::move(opened->m_root), stop = &opened->m_stop_removing] {
            remove_dropped_runs(root.get(), *stop);
          });
    } catch (const std::system_error&) {
      // No thread to be had: the next run removes them.
    }
  }
  opened->m_root = platform::FileHandle();  // the run holds only its folder and record
  return opened;
}

UndoJournal::UndoJournal(platform::FileHandle root, RunHeader header)
    : m_root(std::move(root)), m_header(std::move(header)) {}

UndoJournal::~UndoJournal() {
  close();
}

void UndoJournal::fail(FileReport& report, const std::string& path, const std::string& reason,
                       int error) {
  report.notice({FileNotice::Kind::not_rewritten, path, reason, error});
}

int UndoJournal::start_run() {
  if (m_started) return m_start_error;
  m_started = true;
  platform::OpenResult runs = platform::open_subfolder(m_root.get(), "runs");
  if (!runs.handle.valid()) return m_start_error = runs.error;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds);
  m_run_name = new_run_name(seconds.count(), nanoseconds.count());
  if (const int error = platform::make_private_folder_at(runs.handle.get(), m_run_name)) {
    return m_start_error = error;
  }
  platform::OpenResult run = platform::open_subfolder(runs.handle.get(), m_run_name);
  if (!run.handle.valid()) return m_start_error = run.error;
  platform::OpenResult record = platform::create_exclusive_at(run.handle.get(), "record");
  if (!record.handle.valid()) return m_start_error = record.error;
  // Held while the run goes on: an undo meanwhile sees that this run is not over.
  (void)platform::lock_exclusive(record.handle.get(), false);
  const platform::StatusResult own = platform::status_of_handle(run.handle.get());
  if (!own.status) return m_start_error = own.error;
  m_device = own.status->device;
  m_run = std::move(run.handle);
  m_record = std::move(record.handle);
  if (const int error = append(header_lines(m_header))) return m_start_error = error;
  // Brought to disk with the first files kept (make_durable), not before: a run that replaces
  // nothing costs no wait for the disk.
  m_unsynced = true;
  return 0;
}

int UndoJournal::append(const std::string& line) {
  return platform::write_all(m_record.get(), line.data(), line.size());
}

int UndoJournal::copy_old_file(const OldFile& file, const std::string& kept) {
  platform::OpenResult copy = platform::create_exclusive_at(m_run.get(), kept);
  if (!copy.handle.valid()) return copy.error;
  int error = platform::clone_or_copy(file.handle, copy.handle.get());
  if (error == 0) {
    const platform::AttributeCopy attributes =
        platform::copy_attributes(file.handle, copy.handle.get());
    error = attributes.error;
  }
  // Each copy on its own: the journal's file system is not the one the run syncs.
  if (error == 0) error = platform::flush_file(copy.handle.get());
  const int closed = copy.handle.close();
  if (error == 0) error = closed;
  if (error != 0) (void)platform::remove_at(m_run.get(), kept);  // the error is the one to tell
  return error;
}

std::uint64_t UndoJournal::keep(const OldFile& file, FileReport& report) {
  const platform::FileStatus as_read = file.status;
  // Kept only as it was read: another program may have changed it since.
  const platform::StatusResult held = platform::status_of_handle(file.handle);
  const platform::StatusResult named = platform::status_at(file.folder->get(), file.name);
  if (!held.status || !held.status->same_content_as(file.status) || !named.status ||
      !named.status->same_content_as(file.status)) {
    fail(report, file.path, "the file changed while it was rewritten; left as it is", 0);
    return 0;
  }
  const std::optional<std::vector<std::string>> folders =
      folders_below(m_header.dir, file.path, file.name);
  const platform::StatusResult folder = platform::status_of_handle(file.folder->get());
  const platform::StatusResult written = platform::status_of_handle(file.new_handle);
  if (!folders || !folder.status || !written.status) {
    fail(report, file.path, "cannot keep the old content for undo; left as it is",
         !folders ? EINVAL : (!folder.status ? folder.error : written.error));
    return 0;
  }
  KeptEntry entry;
  bool copy = false;
  {
    const std::lock_guard guard(m_lock);
    const int error = m_closed ? EBADF : start_run();
    if (error != 0) {
      fail(report, file.path, "cannot keep the old content for undo; left as it is", error);
      return 0;
    }
    entry.number = ++m_next;
    copy = m_copy_devices.count(file.status.device) != 0;
  }
  const std::string kept = kept_name(entry.number);
  int error = 0;
  if (!copy) {
    error = platform::link_open_file_at(file.handle, m_run.get(), kept);
    if (link_impossible(error) || error == EPERM || error == EMLINK) {
      if (link_impossible(error)) {
        const std::lock_guard guard(m_lock);
        m_copy_devices.insert(file.status.device);
      }
      copy = true;
    }
  }
  if (copy) error = copy_old_file(file, kept);
  if (error != 0) {
    fail(report, file.path, "cannot keep the old content for undo; left as it is", error);
    return 0;
  }
  if (!copy) {
    const platform::StatusResult after = platform::status_of_handle(file.handle);
    if (!after.status || !only_change_time_moved(file.status, *after.status)) {
      (void)platform::remove_at(m_run.get(), kept);  // the change is the one to tell
      fail(report, file.path, "the file changed while it was rewritten; left as it is", 0);
      return 0;
    }
    file.status = *after.status;
  }
  entry.folders = *folders;
  entry.name = file.name;
  entry.folder_device = folder.status->device;
  entry.folder_inode = folder.status->inode;
  entry.how = copy ? KeptAs::copy : KeptAs::link;
  entry.old_device = file.status.device;
  entry.old_inode = file.status.inode;
  entry.old_size = file.status.size;
  entry.old_mode = file.status.mode;
  entry.old_owner = file.status.owner;
  entry.old_group = file.status.group;
  entry.old_ctime_sec = as_read.ctime_sec;
  entry.old_ctime_nsec = as_read.ctime_nsec;
  entry.new_device = written.status->device;
  entry.new_inode = written.status->inode;
  entry.new_size = written.status->size;
  entry.new_mtime_sec = written.status->mtime_sec;
  entry.new_mtime_nsec = written.status->mtime_nsec;
  const std::lock_guard guard(m_lock);
  if (const int appended = append(kept_line(entry))) {
    (void)platform::remove_at(m_run.get(), kept);
    fail(report, file.path, "cannot keep the old content for undo; left as it is", appended);
    return 0;
  }
  m_pending[entry.number] = {entry.new_device, entry.new_inode, entry.old_size};
  m_unsynced = true;
  return entry.number;
}

int UndoJournal::make_durable(const std::set<std::uint64_t>& synced) {
  const std::lock_guard guard(m_lock);
  if (!m_started || m_start_error != 0 || !m_unsynced) return 0;
  // A sync of the journal's file system begun after the files were kept covers them: the
  // common case, a tree on the file system of the user's home, costs no sync of its own.
  if (synced.count(m_device) != 0) {
    m_unsynced = false;
    m_run_named_on_disk = true;
    return 0;
  }
  // The record's lines, the names of the kept files in the run's folder, and, once, the run's
  // own name in the folder of runs.
  if (const int error = platform::flush_file(m_record.get())) return error;
  if (const int error = platform::flush_folder(m_run.get())) return error;
  if (!m_run_named_on_disk) {
    const JournalFolder journal = open_journal(false);
    if (journal.error != 0) return journal.error;
    if (const int error = platform::flush_folder(journal.runs.get())) return error;
    m_run_named_on_disk = true;
  }
  m_unsynced = false;
  return 0;
}

void UndoJournal::settle(std::uint64_t entry, bool placed, platform::NativeHandle folder_fd,
                         const std::string& name) {
  const std::lock_guard guard(m_lock);
  const auto found = m_pending.find(entry);
  if (found == m_pending.end()) return;
  const Pending pending = found->second;
  m_pending.erase(found);
  if (!placed) {
    // The old file stayed: nothing of it is to be put back.
    (void)platform::remove_at(m_run.get(), kept_name(entry));  // undo passes it over anyway
    (void)append(dropped_line(entry));  // lost, the file's own identity tells undo the same
    return;
  }
  ++m_placed;
  m_bytes += pending.old_size;
  const platform::StatusResult now = platform::status_at(folder_fd, name);
  // Another program's file in its place already: undo will find it changed, whatever is said.
  std::int64_t ctime_sec = -1;
  std::int64_t ctime_nsec = -1;
  if (now.status && now.status->device == pending.new_device &&
      now.status->inode == pending.new_inode) {
    ctime_sec = now.status->ctime_sec;
    ctime_nsec = now.status->ctime_nsec;
  }
  // Not brought to disk at once: a record without this line makes undo compare the size and
  // modification time instead.
  (void)append(placed_line(entry, ctime_sec, ctime_nsec));
  m_unsynced = true;
}

void UndoJournal::close() {
  m_stop_removing.store(true);
  if (m_remover.joinable()) m_remover.join();
  const std::lock_guard guard(m_lock);
  if (m_closed) return;
  m_closed = true;
  if (!m_started || m_start_error != 0) return;
  // The placed lines are not waited for: undo copes without them.
  const std::string summary = std::to_string(m_placed) + " " + std::to_string(m_bytes) + "\n";
  platform::OpenResult file = platform::create_exclusive_at(m_run.get(), "summary");
  if (file.handle.valid()) {
    (void)platform::write_all(file.handle.get(), summary.data(), summary.size());
    (void)file.handle.close();  // without it the run only counts as small when runs are dropped
  }
  (void)m_record.close();  // lets go of the lock: the run is over
  if (m_placed == 0) {
    // Nothing was replaced after all: the run leaves nothing to undo.
    m_run = platform::FileHandle();
    const JournalFolder journal = open_journal(false);
    if (journal.error == 0) (void)remove_run(journal.runs.get(), m_run_name);
  }
}

std::uint64_t UndoJournal::files_placed() const {
  const std::lock_guard guard(m_lock);
  return m_placed;
}

}  // namespace quillmar
