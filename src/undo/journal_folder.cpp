/*
 * Stores and prunes the undo journal's folder on disk. open_journal finds or makes the private
 * folder and its runs subfolder, and lock_journal takes a lock file without waiting. Each run
 * folder's name starts with its zero-padded start time, so a plain sort puts the runs in time
 * order. Dropping happens in two steps: drop_old_runs, called under the lock, only renames the
 * runs that the keeping rules let go to a .gone name. remove_dropped_runs or remove_run then
 * delete their files one by one and can stop between files. run_names skips .gone folders, so a
 * deletion that was cut short never shows up as a run.
 */
#include "undo/journal_folder.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/file_lock.h"
#include "platform/file_reading.h"
#include "platform/file_replacing.h"
#include "platform/file_writing.h"
#include "platform/folder_listing.h"
#include "platform/state_folder.h"
#include "platform/temporary_file.h"

namespace quillmar {

namespace {

constexpr std::string_view k_gone = ".gone";
constexpr std::int64_t k_seconds_per_day = 24 * 60 * 60;

// Pads the decimal text on the left with zeros up to width, and leaves longer text as it is. For
// example, padded(42, 5) gives "00042", so run names whose fields have equal widths sort in time
// order.
std::string padded(std::int64_t value, std::size_t width) {
  std::string text = std::to_string(value);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

// The bytes of old files a run kept, from its summary; 0 when it has none (a run still under
// way, or one that was killed).
std::uint64_t bytes_kept(platform::NativeHandle runs, const std::string& name) {
  platform::OpenResult folder = platform::open_subfolder(runs, name);
  if (!folder.handle.valid()) return 0;
  platform::OpenResult summary = platform::open_for_reading_at(folder.handle.get(), "summary");
  if (!summary.handle.valid()) return 0;
  unsigned char text[64];
  const platform::ReadResult read = platform::read_fully(summary.handle.get(), text, sizeof text);
  // Only the bytes actually read are looked at. The summary is "<files placed> <bytes>", so the
  // number after the first blank is the byte count: "3 1048576" gives 1048576. A parse that fails
  // leaves 0.
  const std::string_view words(reinterpret_cast<const char*>(text), read.bytes);
  const std::size_t blank = words.find(' ');
  if (blank == std::string_view::npos) return 0;
  std::uint64_t bytes = 0;
  const std::string_view number = words.substr(blank + 1);
  (void)std::from_chars(number.data(), number.data() + number.size(), bytes);
  return bytes;
}

// True while a replace run still writes the run's record: it holds the record's lock.
bool under_way(platform::NativeHandle runs, const std::string& name) {
  platform::OpenResult folder = platform::open_subfolder(runs, name);
  if (!folder.handle.valid()) return false;
  platform::OpenResult record = platform::open_for_reading_at(folder.handle.get(), "record");
  if (!record.handle.valid()) return false;
  return platform::lock_exclusive(record.handle.get(), false) == platform::LockOutcome::busy;
}

}  // namespace

std::string keeping_rules_text() {
  return "the newest " + std::to_string(k_runs_kept) + " replace runs, at most " +
         std::to_string(k_days_kept) + " days old and " + std::to_string(k_bytes_kept >> 30) +
         " GiB of old files in all";
}

JournalFolder open_journal(bool create) {
  JournalFolder journal;
  const platform::NamedFolder state = platform::program_state_folder();
  if (state.path.empty()) {
    journal.path = "the state folder";
    journal.error = state.error;
    return journal;
  }
  journal.path = state.path;
  platform::OpenResult root = platform::open_private_folder(state.path, create);
  if (!root.handle.valid()) {
    journal.error = root.error;
    return journal;
  }
  if (create) {
    const int made = platform::make_private_folder_at(root.handle.get(), "runs");
    if (made != 0 && made != EEXIST) {
      journal.error = made;
      return journal;
    }
  }
  platform::OpenResult runs = platform::open_subfolder(root.handle.get(), "runs");
  if (!runs.handle.valid()) {
    journal.error = runs.error;
    return journal;
  }
  journal.root = std::move(root.handle);
  journal.runs = std::move(runs.handle);
  return journal;
}

bool lock_journal(platform::NativeHandle root, platform::FileHandle& lock, int& error) {
  error = 0;
  // The lock file is made on first use. When it already exists it is opened instead, so every
  // process locks the same file.
  platform::OpenResult file = platform::create_exclusive_at(root, "lock");
  if (!file.handle.valid() && file.error == EEXIST) {
    file = platform::open_for_reading_at(root, "lock");
  }
  if (!file.handle.valid()) {
    error = file.error;
    return false;
  }
  const platform::LockOutcome taken = platform::lock_exclusive(file.handle.get(), false);
  // When the lock is busy this returns false with error left at 0, meaning another process holds
  // it. Only an outright failure sets EIO. The lock is held through the handle that is moved into
  // lock.
  if (taken != platform::LockOutcome::taken) {
    if (taken == platform::LockOutcome::failed) error = EIO;
    return false;
  }
  lock = std::move(file.handle);
  return true;
}

std::vector<std::string> run_names(platform::NativeHandle root) {
  platform::FolderListing listing = platform::list_subfolder(root, "runs");
  std::vector<std::string> names;
  for (std::string& name : listing.folders) {
    if (!name.ends_with(k_gone)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string new_run_name(std::int64_t seconds, std::int64_t nanoseconds) {
  // The seconds are padded to 20 digits and the nanoseconds to 9, then the process id is added so
  // that two processes starting in the same nanosecond still differ. For example, 42 s and 7 ns in
  // process 311 give "00000000000000000042.000000007.311".
  return padded(seconds, 20) + "." + padded(nanoseconds, 9) + "." +
         std::to_string(platform::process_id());
}

std::int64_t run_time_of(const std::string& name) {
  std::int64_t seconds = 0;
  // from_chars stops at the first '.', so only the seconds field is read: the example name above
  // yields 42. A name without leading digits yields 0.
  const auto [at, error] = std::from_chars(name.data(), name.data() + name.size(), seconds);
  return error == std::errc() ? seconds : 0;
}

int remove_run(platform::NativeHandle runs, const std::string& name,
               const std::atomic<bool>* stop) {
  std::string gone = name;
  if (!gone.ends_with(k_gone)) {
    gone += k_gone;
    // Renaming first means that a removal cut short leaves a .gone folder, which run_names
    // ignores.
    if (const int error = platform::rename_folder_at(runs, name, gone)) return error;
  }
  platform::FolderListing listing = platform::list_subfolder(runs, gone);
  if (!listing.folder) return listing.error;
  for (;;) {
    for (const std::string& file : listing.files) {
      // This is checked before each file, so a stop leaves the folder under its .gone name for a
      // later removal to finish.
      if (stop != nullptr && stop->load()) return ECANCELED;
      (void)platform::remove_at(listing.folder->get(), file);  // what stays, the folder tells
    }
    if (!listing.more_files()) break;
    platform::list_more_files(listing);
  }
  listing.folder.reset();
  return platform::remove_folder_at(runs, gone);
}

std::size_t drop_old_runs(platform::NativeHandle root, std::int64_t now) {
  const platform::FolderListing listing = platform::list_subfolder(root, "runs");
  if (!listing.folder) return 0;  // nothing to drop now; tried again next time
  const platform::NativeHandle runs = listing.folder->get();
  std::size_t dropped = 0;
  for (const std::string& name : listing.folders) {
    // Folders already marked .gone count toward the total. This tells the caller there is work for
    // remove_dropped_runs even when no run is newly dropped.
    if (name.ends_with(k_gone)) ++dropped;  // a removal cut short
  }
  std::vector<std::string> names = run_names(root);
  // Newest first; the run about to be added counts as one of those kept.
  std::reverse(names.begin(), names.end());
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    bytes += bytes_kept(runs, names[i]);
    // With k_runs_kept at 10, the tenth newest existing run (i = 9) is the first one dropped. That
    // leaves 9 runs plus the one about to be added.
    const bool too_many = i + 1 >= k_runs_kept;
    const bool too_old = now - run_time_of(names[i]) > k_days_kept * k_seconds_per_day;
    // bytes is a running total from the newest run down, so once it passes the limit every older
    // run is dropped as well. With kept sizes of 3 GiB and then 2 GiB, the second run brings the
    // total to 5 GiB and is dropped. A run without a summary adds 0.
    const bool too_big = bytes > k_bytes_kept;
    if ((too_many || too_old || too_big) && !under_way(runs, names[i]) &&
        platform::rename_folder_at(runs, names[i], names[i] + std::string(k_gone)) == 0) {
      ++dropped;  // one that stays is tried again next time
    }
  }
  return dropped;
}

void remove_dropped_runs(platform::NativeHandle root, const std::atomic<bool>& stop) {
  const platform::FolderListing listing = platform::list_subfolder(root, "runs");
  if (!listing.folder) return;  // tried again next time
  for (const std::string& name : listing.folders) {
    if (stop.load()) return;
    if (name.ends_with(k_gone)) (void)remove_run(listing.folder->get(), name, &stop);
  }
}

}  // namespace quillmar
