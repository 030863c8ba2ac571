#include "files/file_matcher.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include "files/descriptor_wait.h"
#include "platform/file_handle.h"
#include "platform/file_lock.h"
#include "platform/file_reading.h"
#include "platform/file_replacing.h"
#include "platform/file_status.h"
#include "platform/folder_listing.h"
#include "platform/read_hints.h"

namespace quillmar {

namespace {

// Files from this size on are worth a read-ahead hint; below it the hint costs more than it gives.
constexpr std::uint64_t k_sequential_hint_bytes = 1 << 20;
// Files from this size on are read as two halves at once: a disk serves two streams of one
// file faster than one, and each half is still several read-ahead windows long.
constexpr std::uint64_t k_two_halves_bytes = 64 << 20;

struct OpenedFile {
  platform::FileHandle handle;
  platform::FileStatus status;
};

// Paces a wait for a lock that another program holds, giving up when the run is told to stop:
// the holder may keep it as long as it likes, and a key press or a stop signal must not wait
// for it. A blocking lock call could not be interrupted (the stop signals reach no worker), so
// the lock is tried again after growing pauses. A wait of more than a second is told once, so
// that a run that seems to hang says what it waits for.
class LockWait {
 public:
  LockWait(const std::string& path, FileReport& report) : m_path(path), m_report(report) {}

  // Waits a moment before the next try; false once the run is told to stop.
  bool pause(const RunControl& control) {
    if (control.stopping()) return false;
    if (!m_told && std::chrono::steady_clock::now() - m_start >= std::chrono::seconds(1)) {
      m_report.notice({FileNotice::Kind::waiting_for_lock, m_path});
      m_told = true;
    }
    std::this_thread::sleep_for(m_pause);
    m_pause = std::min(m_pause * 2, std::chrono::milliseconds(50));
    return true;
  }

 private:
  const std::string& m_path;
  FileReport& m_report;
  const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
  std::chrono::milliseconds m_pause{1};
  bool m_told = false;
};

platform::LockOutcome wait_for_lock(platform::NativeHandle fd, const RunControl& control,
                                    LockWait& wait) {
  for (;;) {
    const platform::LockOutcome lock = platform::lock_exclusive(fd, false);
    if (lock != platform::LockOutcome::busy || !wait.pause(control)) return lock;
  }
}

// True when another run of this tool is putting its new content in place of this file. Where a
// rename cannot replace an open file, that run has let go of the file and its lock for the
// rename, and needs this run to let go too before it can finish.
bool being_replaced(const platform::FileStatus& status) {
  return !platform::ReplacementGuard(status, false).held();
}

// Opens the file for a rewrite: locked against other rewriters, and still the file that the
// name stands for once the lock is held (another run may have replaced it while we waited).
bool open_locked(const FileJob& job, const MatchContext& context, FileWorkerState& state,
                 OpenedFile& file) {
  const RunControl& control = context.control;
  LockWait wait(job.path, context.report);
  for (int replaced = 0; replaced < 16;) {
    platform::OpenResult opened = platform::open_for_reading_at(job.folder->get(), job.name);
    if (!opened.handle.valid()) return false;  // an unreadable file is passed over
    platform::LockOutcome lock = platform::lock_exclusive(opened.handle.get(), false);
    if (lock == platform::LockOutcome::busy) {
      // Our own temporaries are locked while they exist and are never searched.
      const platform::StatusResult locked = platform::status_of_handle(opened.handle.get());
      if (locked.status && is_own_temporary(*locked.status)) return false;
      // Give up our own locks before waiting, so two rewriters never wait on each other.
      state.batch.commit();
      lock = wait_for_lock(opened.handle.get(), control, wait);
      if (lock == platform::LockOutcome::busy) return false;  // the run is stopping
    }
    // A file system without advisory locks still gets the changed-since-read checks.
    const platform::StatusResult held = platform::status_of_handle(opened.handle.get());
    if (!held.status) return false;
    if (being_replaced(*held.status)) {
      opened.handle = platform::FileHandle();  // lets the other run's rename through
      if (!wait.pause(control)) return false;
      continue;
    }
    const platform::StatusResult named = platform::status_at(job.folder->get(), job.name);
    if (!named.status) return false;  // the name is gone
    if (named.status->device == held.status->device && named.status->inode == held.status->inode) {
      file.handle = std::move(opened.handle);
      file.status = *held.status;
      return true;
    }
    ++replaced;  // the name now stands for a newer file: read that one instead
  }
  return false;
}

void report_unreadable(const FileJob& job, const MatchContext& context, int error) {
  context.report.notice({FileNotice::Kind::unreadable, job.path, {}, error});
}

// Counts the phrase in a file just opened, a large one through a second descriptor as well
// when one can be had.
CountOutcome count_file(const OpenedFile& file, const MatchContext& context,
                        FileWorkerState& state) {
  if (file.status.size >= k_sequential_hint_bytes) platform::advise_sequential(file.handle.get());
  platform::FileHandle second;
  if (file.status.size >= k_two_halves_bytes) {
    second = platform::reopen_for_reading(file.handle.get()).handle;  // none: read in one piece
    if (second.valid()) platform::advise_sequential(second.get());
  }
  return count_occurrences(file.handle.get(), file.status.size, *context.matcher, state.buffers,
                           &context.control.stop_requested, second.get());
}

enum class Opened { yes, no, short_of_descriptors };

// Opens a listed file for counting. Descriptors that run short come back as other work ends:
// a thread `alone` (see DescriptorShortage) retries the open a while (with our own waiting
// rewrites committed first) rather than passing the file over; any other lets go at once, to
// try again alone.
Opened open_plain(const FileJob& job, const MatchContext& context, FileWorkerState& state,
                  bool alone, OpenedFile& file) {
  platform::OpenResult opened = platform::open_for_reading_at(job.folder->get(), job.name);
  if (!opened.handle.valid() && platform::is_descriptor_shortage(opened.error)) {
    if (!alone) return Opened::short_of_descriptors;
    DescriptorWait wait(context.counters, context.control, 1);
    while (!opened.handle.valid() && platform::is_descriptor_shortage(opened.error)) {
      state.batch.commit();  // our own waiting rewrites hold descriptors too
      if (!wait.again()) break;
      opened = platform::open_for_reading_at(job.folder->get(), job.name);
    }
  }
  if (!opened.handle.valid()) {
    // A file that vanished or became a link or FIFO since the listing is not a failure.
    if (!platform::is_vanished_entry(opened.error)) report_unreadable(job, context, opened.error);
    return Opened::no;
  }
  const platform::StatusResult held = platform::status_of_handle(opened.handle.get());
  if (!held.status) {
    report_unreadable(job, context, held.error);
    return Opened::no;
  }
  file.handle = std::move(opened.handle);
  file.status = *held.status;
  return Opened::yes;
}

// Takes the rewrite lock on a file that holds the phrase; files without it are never locked,
// which keeps a rewrite run over a large tree as cheap as a search. When the file changed or
// was replaced between the count and the lock, it is opened and counted again under the lock.
bool hold_for_rewrite(const FileJob& job, const MatchContext& context, FileWorkerState& state,
                      OpenedFile& file, CountOutcome& counted) {
  platform::LockOutcome lock = platform::lock_exclusive(file.handle.get(), false);
  if (lock == platform::LockOutcome::busy) {
    // Give up our own locks before waiting, so two rewriters never wait on each other.
    state.batch.commit();
    LockWait wait(job.path, context.report);
    lock = wait_for_lock(file.handle.get(), context.control, wait);
    if (lock == platform::LockOutcome::busy) return false;  // the run is stopping
  }
  const platform::StatusResult held = platform::status_of_handle(file.handle.get());
  const platform::StatusResult named = platform::status_at(job.folder->get(), job.name);
  if (held.status && named.status && named.status->device == held.status->device &&
      named.status->inode == held.status->inode && held.status->same_content_as(file.status) &&
      !being_replaced(*held.status)) {
    return true;
  }
  // Our lock on the old descriptor would stand in the way of our own lock on a new one.
  file.handle = platform::FileHandle();
  OpenedFile fresh;
  if (!open_locked(job, context, state, fresh)) return false;
  const PhraseMatcher& matcher = *context.matcher;
  if (!fresh.status.regular || fresh.status.size < matcher.length()) return false;
  if (is_own_temporary(fresh.status)) return false;
  counted = count_file(fresh, context, state);
  if (counted.error != 0 || counted.stopped || counted.count == 0) return false;
  file = std::move(fresh);
  return true;
}

// One try at a file (see match_file); false when descriptors ran short before anything was
// done that cannot be done again (only a thread that is not alone lets go of a file).
bool try_file(const FileJob& job, std::uint64_t sequence, const MatchContext& context,
              FileWorkerState& state, bool alone, FileOutcome& result) {
  result = FileOutcome();
  OpenedFile file;
  const Opened opened = open_plain(job, context, state, alone, file);
  if (opened == Opened::short_of_descriptors) return false;
  if (opened == Opened::no) return true;
  if (!file.status.regular) return true;  // replaced by something else since the listing
  const PhraseMatcher& matcher = *context.matcher;
  if (file.status.size < matcher.length()) return true;  // cannot hold the phrase
  if (is_own_temporary(file.status)) return true;        // our own work in progress

  CountOutcome counted = count_file(file, context, state);
  if (counted.error != 0) {
    report_unreadable(job, context, counted.error);
    return true;
  }
  if (counted.stopped || counted.count == 0) return true;
  const bool replacing = context.settings.verb == Verb::replace;
  if (replacing && !hold_for_rewrite(job, context, state, file, counted)) return true;

  if (replacing) {
    RewriteRequest request{job.folder,  job.name, job.path,      std::move(file.handle),
                           file.status, sequence, counted.count, !alone};
    state.handed_to_batch = true;
    if (!state.batch.rewrite(std::move(request), matcher, context.settings.sr, state.buffers)) {
      state.handed_to_batch = false;
      return false;
    }
  }
  result.result = replacing ? FileOutcome::Result::rewriting : FileOutcome::Result::found;
  result.size = file.status.size;
  result.count = counted.count;
  return true;
}

}  // namespace

FileOutcome match_file(const FileJob& job, std::uint64_t sequence, const MatchContext& context,
                       FileWorkerState& state) {
  DescriptorShortage& shortage = context.counters.descriptors;
  std::unique_lock<std::mutex> alone;
  for (;;) {
    if (!alone.owns_lock() && shortage.seen.load()) {
      state.batch.commit();  // nothing of ours is held while we wait for our turn
      alone = std::unique_lock(shortage.one_file_at_a_time);
    }
    FileOutcome result;
    if (try_file(job, sequence, context, state, alone.owns_lock(), result)) {
      // Done to its end, so that the next file gets every descriptor there is.
      if (alone.owns_lock()) state.batch.commit();
      return result;
    }
    // Descriptors ran short: everything of this file was let go, and it is done again alone.
    shortage.seen.store(true);
  }
}

FileOutcome list_file(const FileJob& job) {
  const platform::StatusResult st = platform::status_at(job.folder->get(), job.name);
  if (!st.status || !st.status->regular) return {};  // vanished or replaced since the listing
  return {FileOutcome::Result::found, st.status->size, 0};
}

}  // namespace quillmar
