#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "files/file_matcher.h"
#include "files/phrase_matcher.h"
#include "platform/folder_listing.h"
#include "state/run_control.h"
#include "state/run_counters.h"
#include "state/search_settings.h"
#include "state/thread_handle_list.h"
#include "workers/mask_set.h"
#include "workers/ordered_output.h"

namespace quillmar {

// How the process's open-file limit is shared, so that no folder or file fails to open for
// want of a descriptor: folders the walk keeps open, files listed but not yet printed (they
// keep their folder open; this also bounds the memory of waiting lines), and rewrites one file
// worker may keep waiting for their sync.
struct DescriptorBudget {
  std::size_t folders_kept_open = 64;
  std::size_t output_window = 512;
  std::size_t batch_files = 128;
};
[[nodiscard]] DescriptorBudget share_descriptors(std::size_t limit, std::size_t file_workers);

// One search run. One walker lists the tree once, in a fixed order, testing every file name
// against all masks, and hands each matching file to the file workers, which use every core;
// the result lines still come out in the order of the walk. Every folder is reached from its
// parent's open descriptor, one name at a time, never through a link, and no folder is
// walked twice. The last worker to end prints the run summary (unless the run was stopped)
// and calls `on_finished`.
class SearchRun {
 public:
  SearchRun(const SearchSettings& settings, RunCounters& counters, RunControl& control,
            std::function<void()> on_finished);
  ~SearchRun();
  SearchRun(const SearchRun&) = delete;
  SearchRun& operator=(const SearchRun&) = delete;

  // Resets the counters, splits the masks and starts the workers; returns at once. Where the
  // system gives no thread, this thread does the run and returns at its end, calling
  // `between_files` (when set) before each file so that its caller can still see stops.
  void launch_mask_workers(std::string_view mask_text);
  void watch_between_files(std::function<void()> between_files) {
    m_between_files = std::move(between_files);
  }
  // Waits for every worker thread to end.
  void join();

 private:
  struct QueuedFile {
    FileJob job;
    std::uint64_t sequence;
  };
  struct Folder;
  // A folder the walker will list soon, for a file worker to read ahead while the disk is slow.
  struct FolderAhead {
    platform::SharedFolder parent;  // also tells whose folder it is: held, it stays unique
    std::string name;
  };
  // Counts judged files or listings in rounds of a few dozen: true at the end of a round in
  // which many were slow, the sign that they come from the disk.
  class SlowCount {
   public:
    [[nodiscard]] bool add(bool slow);

   private:
    unsigned m_judged = 0;
    unsigned m_slow = 0;
  };
  struct FolderId {
    std::uint64_t device;
    std::uint64_t inode;
    bool operator==(const FolderId&) const = default;
  };
  struct FolderIdHash {
    std::size_t operator()(const FolderId& id) const {
      return std::hash<std::uint64_t>()(id.inode * 31 + id.device);
    }
  };

  struct FileWork;

  void run_walker();
  // Does one queued file with the work of the thread that took it.
  void do_file(QueuedFile& file, FileWork& work);
  // Does every file in the queue on this thread, then commits its rewrites.
  void do_queued_files_here();
  void walk();
  void run_file_worker();
  // Starts the extra readers: the disk was seen to be slow.
  void start_extra_readers();
  // Starts up to `count` more file workers, never more than the run's number in all; the
  // error of the last one the system would not start, 0 when all started.
  int add_file_workers(std::size_t count);
  [[nodiscard]] std::size_t started_workers();
  // Queues the next folders of `folder` (the top of the walk, about to list its folder
  // number `child`) for reading ahead, in the order the walk will list them.
  void queue_folders_ahead(Folder& folder, std::size_t child);
  // Drops the folders of `folder` still waiting to be read ahead: it is done, or its
  // descriptor goes back.
  void forget_folders_ahead(Folder& folder);
  // Counts a listing that took `elapsed`: many slow ones mean the folders come from the disk,
  // and from then on the folders ahead of the walk are read ahead.
  void judge_listing(const platform::FolderListing& listing,
                     std::chrono::steady_clock::duration elapsed);
  // Hands the folder's files to the file workers, piece by piece in a folder of very many;
  // false once the run stops.
  [[nodiscard]] bool scan_directory(Folder& folder);
  [[nodiscard]] bool scan_files(Folder& folder);
  [[nodiscard]] bool walk_subfolders(Folder& root);
  [[nodiscard]] bool ensure_open(std::vector<Folder>& stack, std::size_t index);
  // Once descriptors ran short, waits until no file is in flight, so that a folder the walk
  // opens never takes the descriptor a file needs (see DescriptorShortage); false once the run
  // stops.
  [[nodiscard]] bool wait_for_files_in_flight();
  void release_spare_folders(std::vector<Folder>& stack);
  [[nodiscard]] bool first_visit(const platform::FolderListing& listing);
  void report(const std::string& path, int error);
  // The next queued file, or nothing once the walk is over and the queue empty. While it waits
  // idle, the rewrites waiting in `batch` (if any) are committed.
  [[nodiscard]] std::optional<QueuedFile> next_file(RewriteBatch* batch);
  // Ends the queue: workers take what is left, then end. Returns how many files are left.
  std::size_t close_queue();
  void leave_run();

  const SearchSettings& m_settings;
  RunCounters& m_counters;
  RunControl& m_control;
  std::function<void()> m_on_finished;
  std::unique_ptr<PhraseMatcher> m_matcher;
  std::unique_ptr<MaskSet> m_masks;
  std::unique_ptr<OrderedOutput> m_output;

  DescriptorBudget m_budget;
  std::uint64_t m_sequence = 0;  // the walker's next file number
  std::unordered_set<FolderId, FolderIdHash> m_walked;

  std::mutex m_queue_lock;
  std::condition_variable m_queue_ready;
  std::deque<QueuedFile> m_queue;
  bool m_queue_closed = false;
  // Folders to read ahead, those of deeper folders of the walk first: the walk's own order.
  std::deque<FolderAhead> m_folders_ahead;
  std::size_t m_file_workers = 0;  // the most the run may start
  std::mutex m_start_lock;         // workers are started by the walker and by workers too
  std::size_t m_started_workers = 0;
  std::atomic<bool> m_all_active{false};  // no more workers will be started
  // The walker's own: how its listings went.
  bool m_reading_folders_ahead = false;
  SlowCount m_slow_listings;

  // The file work of the thread that launched the run, where no file worker could start.
  std::unique_ptr<FileWork> m_here;
  bool m_walking_here = false;  // the walk runs on the thread that launched the run
  std::function<void()> m_between_files;

  ThreadHandleList m_threads;
};

}  // namespace quillmar
