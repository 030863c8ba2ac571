#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files/file_matcher.h"
#include "files/file_rewrite.h"
#include "platform/folder_listing.h"
#include "state/run_control.h"

namespace quillmar {

// A file the walk listed, with its number in the run's output.
struct QueuedFile {
  FileJob job;
  std::uint64_t sequence = 0;
};

// Hands the files of the walk to the file workers, in the walk's order, and, while the storage
// is slow, the folders just ahead of the walk to list ahead: those first, since the walk, and
// so every file after it, may be waiting for them. A folder listed ahead is kept for the walk,
// which takes it in place of listing it: on storage where each operation costs a round trip
// (a network share) the walk then lists as many folders at once as there are workers. A
// worker idle for a moment commits the rewrites waiting in its batch, so that no file stays
// locked while nothing is done (another run may be waiting for it); so does every worker,
// once, each time the walk asks.
class FileQueue {
 public:
  // Adds a folder's files at once: the workers wake once for them, not once per file.
  void push(std::vector<QueuedFile>& files);
  // The next file, or nothing once the queue is closed and empty. `batch` and `commits_seen`
  // are the caller's rewrites and how many asks for commits it has answered (null for none).
  [[nodiscard]] std::optional<QueuedFile> next(RewriteBatch* batch, std::uint64_t* commits_seen,
                                               const RunControl& control);
  // The next file if one is queued, without waiting and without reading ahead.
  [[nodiscard]] std::optional<QueuedFile> take_ready();
  // Asks every worker to commit its waiting rewrites (the walk waits for their lines).
  void ask_for_commits();
  // Ends the queue: workers take what is left, then end. Returns how many files are left.
  std::size_t close();

  // Queues `names[from]` to `names[end - 1]` of `parent` for listing ahead, after what was
  // queued of `parent` already; a folder listed ahead has its own first folders queued in
  // turn, as many as the walk asks at a time. At most `most` folders wait or are kept at a time
  // (each holds a descriptor); the ones the walk reaches last give way.
  void read_ahead(const platform::SharedFolder& parent, const std::vector<std::string>& names,
                  std::size_t from, std::size_t end, std::size_t most);
  // The listing of the folder `name` of `parent` made ahead of the walk, once the worker that
  // makes it is done; nothing when none was made or it failed (the walk then lists the folder
  // itself and meets the failure there), or when the run stops meanwhile.
  [[nodiscard]] std::optional<platform::FolderListing> take_listing(
      const platform::SharedFolder& parent, const std::string& name, const RunControl& control);
  // Drops the folders of `parent` still waiting to be listed ahead, or kept.
  void drop_read_ahead(const platform::SharedFolder& parent);

 private:
  struct FolderAhead {
    enum class State { waiting, listing, listed, failed };
    platform::SharedFolder parent;  // also tells whose folder it is: held, it stays unique
    std::string name;
    State state = State::waiting;
    platform::FolderListing listing;  // once listed
  };
  using AheadEntry = std::shared_ptr<FolderAhead>;

  // Lists the first waiting folder ahead, and queues its own first folders after it; called
  // with the lock held, which it lets go meanwhile.
  void list_one_ahead(std::unique_lock<std::mutex>& guard, const RunControl& control);
  // Queues `names[from]` to `names[end - 1]` of `parent` before `at`, but those queued already;
  // then the last entries give way until at most `most` are left. Returns how many were added.
  std::size_t queue_ahead(std::deque<AheadEntry>::iterator at, const platform::SharedFolder& parent,
                          const std::vector<std::string>& names, std::size_t from, std::size_t end,
                          std::size_t most);

  std::mutex m_lock;
  std::condition_variable m_ready;
  std::deque<QueuedFile> m_files;
  std::condition_variable m_listed;        // a listing ahead is done
  std::deque<AheadEntry> m_folders_ahead;  // those of deeper folders first: the walk's order
  std::size_t m_waiting_ahead = 0;         // of them, those no worker has taken yet
  std::size_t m_most_ahead = 0;            // the most entries, as the walk last asked
  std::size_t m_ahead_each = 0;            // folders of one listing queued at a time
  bool m_closed = false;
  std::uint64_t m_commits_asked = 0;
};

}  // namespace quillmar
