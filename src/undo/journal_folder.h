#pragma once

// The undo journal's folder, in the user's state folder and private to the user:
//   lock          held by an undo, and by a replace run while it drops old runs
//   runs/<run>/   one folder per replace run that rewrote files, named by its start time:
//       record    what the run was and what it replaced (journal_record.h)
//       summary   the files and bytes it kept, written when the run ended
//       k<n>      the old files, as further names of the very files or as copies
// A run folder being removed is first renamed to <run>.gone, so that a removal cut short
// leaves nothing that passes for a run.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_handle.h"

namespace quillmar {

// What the journal keeps: the newest runs, at most this many, none older than this many days,
// and, counting from the newest, runs only as long as their old files take at most this many
// bytes in all (the newest run is kept whole, whatever it holds).
inline constexpr std::size_t k_runs_kept = 10;
inline constexpr std::int64_t k_days_kept = 30;
inline constexpr std::uint64_t k_bytes_kept = 4ull << 30;

// The rules above as the tool shows them.
[[nodiscard]] std::string keeping_rules_text();

struct JournalFolder {
  std::string path;           // the journal's folder, for messages
  platform::FileHandle root;  // open, when `error` is 0
  platform::FileHandle runs;  // its folder of runs
  int error = 0;
};

// Opens the journal's folder, making it when `create` is set (ENOENT when it is missing and
// not to be made).
[[nodiscard]] JournalFolder open_journal(bool create);

// Takes the journal's lock into `lock`, without waiting: false when another process holds it
// (or it cannot be had, with `error` set).
[[nodiscard]] bool lock_journal(platform::NativeHandle root, platform::FileHandle& lock,
                                int& error);

// The names of the run folders of the journal `root`, oldest first; those being removed are
// left out.
[[nodiscard]] std::vector<std::string> run_names(platform::NativeHandle root);
// A run folder's name for a run begun at that time by this process.
[[nodiscard]] std::string new_run_name(std::int64_t seconds, std::int64_t nanoseconds);
// When the run of that folder began, in seconds since 1970; 0 when the name does not say.
[[nodiscard]] std::int64_t run_time_of(const std::string& name);
// Removes a run folder of the folder `runs` and all it holds; 0 or errno. Once `stop` is set
// it ends between two files, leaving the rest marked as being removed (ECANCELED).
int remove_run(platform::NativeHandle runs, const std::string& name,
               const std::atomic<bool>* stop = nullptr);
// Marks what the keeping rules let go, before a new run is added at `now`, as being removed
// (a rename each, at once); runs still under way are left alone. Call with the journal's lock
// held. Returns how many runs are being removed now, those of earlier removals that a killed
// process cut short included.
std::size_t drop_old_runs(platform::NativeHandle root, std::int64_t now);
// Removes the run folders marked as being removed, and all they hold: the slow part, which
// frees the old files, and which a replace run does beside its own work until `stop` is set;
// what is left then, a later run removes.
void remove_dropped_runs(platform::NativeHandle root, const std::atomic<bool>& stop);

}  // namespace quillmar
