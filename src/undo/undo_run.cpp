#include "undo/undo_run.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "files/pending_temporary.h"
#include "platform/error_text.h"
#include "platform/file_attributes.h"
#include "platform/file_keeping.h"
#include "platform/file_lock.h"
#include "platform/file_reading.h"
#include "platform/file_replacing.h"
#include "platform/file_status.h"
#include "platform/file_sync.h"
#include "platform/file_writing.h"
#include "platform/folder_listing.h"
#include "platform/paths.h"
#include "platform/state_folder.h"

namespace quillmar {

namespace {

constexpr std::size_t k_read_piece = 64 * 1024;
// How long a put-back refused for an open file is tried again: about a second.
constexpr int k_busy_put_back_attempts = 20;
constexpr std::chrono::milliseconds k_busy_put_back_pause{50};
// Far longer than a replace run takes from making its folder to locking its record.
constexpr std::int64_t k_seconds_to_begin_a_run = 60;

// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> read_whole(platform::NativeHandle folder, const std::string& name) {
  const platform::OpenResult file = platform::open_for_reading_at(folder, name);
  if (!file.handle.valid()) return std::nullopt;
  std::string text;
  std::array<unsigned char, k_read_piece> piece;
  for (;;) {
    const platform::ReadResult read =
        platform::read_fully(file.handle.get(), piece.data(), piece.size());
    if (read.error != 0) return std::nullopt;
    text.append(reinterpret_cast<const char*>(piece.data()), read.bytes);
    if (read.bytes < piece.size()) return text;
  }
}

// True when the two open files hold the same bytes.
bool same_bytes(platform::NativeHandle a, platform::NativeHandle b) {
  if (platform::rewind(a) != 0 || platform::rewind(b) != 0) return false;
  std::array<unsigned char, k_read_piece> left;
  std::array<unsigned char, k_read_piece> right;
  for (;;) {
    const platform::ReadResult l = platform::read_fully(a, left.data(), left.size());
    const platform::ReadResult r = platform::read_fully(b, right.data(), right.size());
    if (l.error != 0 || r.error != 0 || l.bytes != r.bytes) return false;
    if (!std::equal(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(l.bytes),
                    right.begin()))
      return false;
    if (l.bytes < left.size()) return true;
  }
}

bool same_file(const platform::FileStatus& status, std::uint64_t device, std::uint64_t inode) {
  return status.device == device && status.inode == inode;
}

// True when the file at the name is the new file as the run left it: the same inode, and not
// changed since (its change time, which every write, chmod, chown and attribute change
// moves). Where the run was killed before it noted the change time, the size and
// modification time must do.
bool as_the_run_left_it(const KeptEntry& e, const platform::FileStatus& now) {
  if (!same_file(now, e.new_device, e.new_inode) || now.size != e.new_size) return false;
  if (e.placed) {
    return e.placed_ctime_sec >= 0 && now.ctime_sec == e.placed_ctime_sec &&
           now.ctime_nsec == e.placed_ctime_nsec;
  }
  return now.mtime_sec == e.new_mtime_sec && now.mtime_nsec == e.new_mtime_nsec;
}

// The file's folder, reached from the run's folder one name at a time, never through a link,
// and only when it is the very folder the run found there.
struct FolderReach {
  platform::SharedFolder folder;
  std::string why;  // when it cannot be reached
};

class FolderFinder {
 public:
  explicit FolderFinder(const RunHeader& header) : m_header(header) {}

  FolderReach reach(const KeptEntry& e) {
    std::string key;
    for (const std::string& f : e.folders) key += f + '/';
    if (const auto found = m_cache.find(key); found != m_cache.end()) return found->second;
    FolderReach reach = find(e);
    if (m_cache.size() > 64) m_cache.clear();  // holds a descriptor each
    m_cache[key] = reach;
    return reach;
  }

 private:
  FolderReach find(const KeptEntry& e) {
    static const std::string k_moved =
        "its folder is not the one the run found there (moved, removed or replaced by a link)";
    platform::OpenResult current = platform::open_start_folder(m_header.root);
    if (!current.handle.valid()) return {nullptr, platform::error_text(current.error)};
    const platform::StatusResult root = platform::status_of_handle(current.handle.get());
    if (!root.status || !same_file(*root.status, m_header.root_device, m_header.root_inode)) {
      return {nullptr, k_moved};
    }
    for (const std::string& name : e.folders) {
      platform::OpenResult next = platform::open_subfolder(current.handle.get(), name);
      if (!next.handle.valid()) {
        if (next.error == EMFILE || next.error == ENFILE) {
          return {nullptr, platform::error_text(next.error)};
        }
        return {nullptr, k_moved};
      }
      current = std::move(next);
    }
    const platform::StatusResult folder = platform::status_of_handle(current.handle.get());
    if (!folder.status || !same_file(*folder.status, e.folder_device, e.folder_inode)) {
      return {nullptr, k_moved};
    }
    return {std::make_shared<const platform::FileHandle>(std::move(current.handle)), {}};
  }

  const RunHeader& m_header;
  std::map<std::string, FolderReach> m_cache;
};

enum class Restored { put_back, already, left };

struct EntryOutcome {
  Restored how = Restored::left;
  std::string why;
};

// Puts the kept copy back through a temporary beside the file: the copy's content and
// extended attributes, and the owner, group and mode the record holds.
int put_copy_back(const platform::SharedFolder& folder, const KeptEntry& e,
                  platform::NativeHandle kept, const platform::FileStatus& expected) {
  PendingTemporary temp;
  if (const int error = temp.create(folder, e.name)) return error;
  if (const int error = temp.hold_open()) return error;
  const platform::NativeHandle fd = temp.written();
  if (const int error = platform::clone_or_copy(kept, fd)) return error;
  if (temp.status().owner != e.old_owner || temp.status().group != e.old_group) {
    if (const int error = platform::give_owner(fd, e.old_owner, e.old_group)) return error;
  }
  if (const int error = platform::copy_attributes(kept, fd).error) return error;
  if (const int error = platform::give_mode(fd, e.old_mode)) return error;
  if (const int error = temp.close_written()) return error;
  if (const int error = platform::flush_file(temp.kept())) return error;
  const platform::StatusResult now = platform::status_at(folder->get(), e.name);
  if (!now.status || !now.status->same_content_as(expected)) return EAGAIN;
  if (const int error = temp.prepare_name())
    return error == PendingTemporary::k_name_taken_over ? EAGAIN : error;
  return temp.commit(e.name);
}

EntryOutcome restore(const KeptEntry& e, FolderFinder& folders, platform::NativeHandle run) {
  static const std::string k_changed = "changed since the run; left as it is";
  const FolderReach reach = folders.reach(e);
  if (!reach.folder) return {Restored::left, reach.why + "; left as it is"};
  const platform::NativeHandle folder = reach.folder->get();
  const platform::StatusResult now = platform::status_at(folder, e.name);
  if (!now.status) {
    if (now.error == ENOENT) return {Restored::left, "removed since the run; left as it is"};
    return {Restored::left, platform::error_text(now.error) + "; left as it is"};
  }
  // The old file itself: the run never replaced it, or an undo cut short put it back.
  if (same_file(*now.status, e.old_device, e.old_inode)) return {Restored::already, {}};
  const std::string kept = kept_name(e.number);
  if (!as_the_run_left_it(e, *now.status)) {
    // An undo cut short between putting a copy back and removing it left the copy's bytes
    // under the name already.
    if (e.how == KeptAs::copy && now.status->size == e.old_size) {
      const platform::OpenResult copy = platform::open_for_reading_at(run, kept);
      const platform::OpenResult file = platform::open_for_reading_at(folder, e.name);
      if (copy.handle.valid() && file.handle.valid() &&
          same_bytes(copy.handle.get(), file.handle.get())) {
        return {Restored::already, {}};
      }
    }
    return {Restored::left, k_changed};
  }
  // Held while it is put back: a replace run of this tool waits for the file meanwhile.
  platform::OpenResult current = platform::open_for_reading_at(folder, e.name);
  if (!current.handle.valid())
    return {Restored::left, platform::error_text(current.error) + "; left as it is"};
  if (platform::lock_exclusive(current.handle.get(), false) != platform::LockOutcome::taken) {
    return {Restored::left, "in use by another run; left as it is"};
  }
  const platform::ReplacementGuard guard(*now.status);
  if (!guard.held()) return {Restored::left, "in use by another run; left as it is"};
  const platform::StatusResult held = platform::status_of_handle(current.handle.get());
  if (!held.status || !held.status->same_content_as(*now.status))
    return {Restored::left, k_changed};
  const auto put = [&] {
    if (e.how == KeptAs::link) {
      // The very old file goes back under its name, in one step.
      return platform::move_between_folders(run, kept, folder, e.name);
    }
    const platform::OpenResult copy = platform::open_for_reading_at(run, kept);
    const int copied = copy.handle.valid()
                           ? put_copy_back(reach.folder, e, copy.handle.get(), *now.status)
                           : copy.error;
    if (copied == 0) (void)platform::remove_at(run, kept);  // the run goes as a whole anyway
    return copied;
  };
  int error = put();
  // A system that cannot replace a file open anywhere (Wine, FAT) refuses while this undo holds
  // it: it is let go, and the step, which never half happens, is tried again for a moment while
  // another program may still hold the file, as long as the file is as it was.
  for (int attempt = 0; error == EBUSY && attempt < k_busy_put_back_attempts; ++attempt) {
    (void)current.handle.close();  // read only: nothing to lose
    if (attempt > 0) std::this_thread::sleep_for(k_busy_put_back_pause);
    const platform::StatusResult again = platform::status_at(folder, e.name);
    if (!again.status || !again.status->same_content_as(*now.status)) {
      return {Restored::left, k_changed};
    }
    error = put();
  }
  if (error == EAGAIN) return {Restored::left, k_changed};
  if (error != 0) {
    return {Restored::left,
            "cannot be put back: " + platform::error_text(error) + "; left as it is"};
  }
  return {Restored::put_back, {}};
}

std::string path_of(const RunHeader& header, const KeptEntry& e) {
  std::string path = header.dir;
  for (const std::string& folder : e.folders) path = platform::join_path(path, folder);
  return platform::join_path(path, e.name);
}

}  // namespace

std::string utc_time_text(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds at{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  const auto two = [](long value) {
    std::string text = std::to_string(value);
    return value < 10 ? "0" + text : text;
  };
  return std::to_string(static_cast<int>(date.year())) + "-" +
         two(static_cast<long>(static_cast<unsigned>(date.month()))) + "-" +
         two(static_cast<long>(static_cast<unsigned>(date.day()))) + " " +
         two(static_cast<long>(time.hours().count())) + ":" +
         two(static_cast<long>(time.minutes().count())) + ":" +
         two(static_cast<long>(time.seconds().count())) + " UTC";
}

UndoRun::Found UndoRun::find() {
  m_journal = open_journal(false);
  if (m_journal.error == ENOENT) return Found::nothing;
  if (m_journal.error != 0) {
    m_why = platform::error_text(m_journal.error);
    return Found::failed;
  }
  int error = 0;
  if (!lock_journal(m_journal.root.get(), m_lock, error)) {
    if (error == 0) return Found::busy;
    m_why = platform::error_text(error);
    return Found::failed;
  }
  std::vector<std::string> names = run_names(m_journal.root.get());
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    platform::OpenResult run = platform::open_subfolder(m_journal.runs.get(), *name);
    if (!run.handle.valid()) continue;
    const platform::OpenResult record = platform::open_for_reading_at(run.handle.get(), "record");
    if (record.handle.valid() &&
        platform::lock_exclusive(record.handle.get(), false) == platform::LockOutcome::busy) {
      return Found::under_way;
    }
    const std::optional<std::string> text =
        record.handle.valid() ? read_whole(run.handle.get(), "record") : std::nullopt;
    std::optional<RunRecord> parsed = text ? parse_run_record(*text) : std::nullopt;
    if (!parsed) {
      // A replace run killed before its record's first lines reached the disk; or one that is
      // beginning this very moment, which is not yet holding its record's lock. A minute
      // tells them apart.
      if (seconds - run_time_of(*name) > k_seconds_to_begin_a_run) {
        run = platform::OpenResult();
        (void)remove_run(m_journal.runs.get(), *name);  // what stays is dropped in time
      }
      continue;
    }
    std::uint64_t files = 0;
    for (const KeptEntry& e : parsed->entries) files += e.dropped ? 0 : 1;
    if (files == 0) {
      (void)remove_run(m_journal.runs.get(), *name);  // nothing in it to put back
      continue;
    }
    // Put back, and listed, in the byte order of their paths: the same on every undo.
    std::sort(parsed->entries.begin(), parsed->entries.end(),
              [](const KeptEntry& a, const KeptEntry& b) {
                return std::tie(a.folders, a.name) < std::tie(b.folders, b.name);
              });
    m_run_name = *name;
    m_run = std::move(run.handle);
    m_record = std::move(*parsed);
    m_files = files;
    return Found::run;
  }
  return Found::nothing;
}

namespace {

// A new file of an older run, which this run may have kept and put back: that run's record is
// then told the file's identity and change time now, so that its own undo still finds the file
// as that run left it.
struct OlderEntry {
  std::string run;
  std::uint64_t number = 0;
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;
};

using OlderEntries = std::map<std::pair<std::uint64_t, std::uint64_t>, OlderEntry>;

OlderEntries older_entries(platform::NativeHandle root, platform::NativeHandle runs,
                           const std::string& before) {
  OlderEntries entries;
  for (const std::string& name : run_names(root)) {
    if (name >= before) break;
    const platform::OpenResult run = platform::open_subfolder(runs, name);
    if (!run.handle.valid()) continue;
    const std::optional<std::string> text = read_whole(run.handle.get(), "record");
    const std::optional<RunRecord> record = text ? parse_run_record(*text) : std::nullopt;
    if (!record) continue;
    for (const KeptEntry& e : record->entries) {
      if (e.dropped || !e.placed) continue;
      // A later run's entry of the same file wins: it is the one that run left.
      entries[{e.new_device, e.new_inode}] = {name, e.number, e.placed_ctime_sec,
                                              e.placed_ctime_nsec};
    }
  }
  return entries;
}

}  // namespace

UndoRun::Outcome UndoRun::put_back(
    const std::function<void(const std::string&)>& put_back,
    const std::function<void(const std::string&, const std::string&)>& left) {
  Outcome outcome;
  FolderFinder folders(m_record.header);
  const OlderEntries older_runs =
      older_entries(m_journal.root.get(), m_journal.runs.get(), m_run_name);
  std::map<std::string, platform::FileHandle> older_records;  // opened to add to
  const auto renew = [&](const OlderEntry& older, platform::NativeHandle folder,
                         const std::string& name) {
    const platform::StatusResult now = platform::status_at(folder, name);
    if (!now.status) return;  // that run's undo finds the file changed, and says so
    platform::FileHandle& record = older_records[older.run];
    if (!record.valid()) {
      const platform::OpenResult run = platform::open_subfolder(m_journal.runs.get(), older.run);
      if (!run.handle.valid()) return;
      platform::OpenResult opened = platform::open_for_appending_at(run.handle.get(), "record");
      if (!opened.handle.valid()) return;
      record = std::move(opened.handle);
    }
    const std::string line =
        renewed_line(older.number, now.status->device, now.status->inode, now.status->size,
                     now.status->ctime_sec, now.status->ctime_nsec);
    (void)platform::write_all(record.get(), line.data(), line.size());  // lost, that undo says so
  };
  // One folder of each file system a file was put back on, to bring those to disk at the end.
  std::map<std::uint64_t, platform::SharedFolder> touched;
  for (const KeptEntry& e : m_record.entries) {
    if (e.dropped) continue;
    const EntryOutcome done = restore(e, folders, m_run.get());
    const std::string path = path_of(m_record.header, e);
    if (done.how == Restored::put_back) {
      ++outcome.put_back;
      put_back(path);
      const FolderReach reach = folders.reach(e);
      if (reach.folder) touched.emplace(e.folder_device, reach.folder);
      const auto older = older_runs.find({e.old_device, e.old_inode});
      if (reach.folder && older != older_runs.end() && older->second.ctime_sec == e.old_ctime_sec &&
          older->second.ctime_nsec == e.old_ctime_nsec) {
        renew(older->second, reach.folder->get(), e.name);
      }
    } else if (done.how == Restored::left) {
      ++outcome.left;
      left(path, done.why);
    }
  }
  for (const auto& [device, folder] : touched) {
    if (platform::sync_file_system(folder->get()) == ENOTSUP) {
      (void)platform::flush_folder(folder->get());  // flushed file by file as they were made
    }
  }
  for (auto& [run, record] : older_records) (void)platform::flush_file(record.get());
  // Only once what was put back is on disk: a power cut before leaves the run to undo again.
  m_run = platform::FileHandle();
  (void)remove_run(m_journal.runs.get(), m_run_name);  // what stays is dropped in time
  return outcome;
}

}  // namespace quillmar
