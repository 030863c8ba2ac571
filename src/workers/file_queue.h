#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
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
// is slow, the folders just ahead of the walk to read ahead: those first, since the walk, and
// so every file after it, may be waiting for them. A worker idle for a moment commits the
// rewrites waiting in its batch, so that no file stays locked while nothing is done (another
// run may be waiting for it); so does every worker, once, each time the walk asks.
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

  // Queues `names[from]` to `names[end - 1]` of `parent` for reading ahead, ahead of what was
  // queued for folders below `parent`, and drops `names[listed]`, which is being listed now.
  void read_ahead(const platform::SharedFolder& parent, const std::vector<std::string>& names,
                  std::size_t listed, std::size_t from, std::size_t end);
  // Drops the folders of `parent` still waiting to be read ahead.
  void drop_read_ahead(const platform::SharedFolder& parent);

 private:
  struct FolderAhead {
    platform::SharedFolder parent;  // also tells whose folder it is: held, it stays unique
    std::string name;
  };

  std::mutex m_lock;
  std::condition_variable m_ready;
  std::deque<QueuedFile> m_files;
  std::deque<FolderAhead> m_folders_ahead;  // those of deeper folders first: the walk's order
  bool m_closed = false;
  std::uint64_t m_commits_asked = 0;
};

}  // namespace quillmar
