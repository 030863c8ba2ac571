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
#include <vector>

#include "files/descriptor_wait.h"
#include "files/file_matcher.h"
#include "files/phrase_matcher.h"
#include "platform/folder_listing.h"
#include "state/run_control.h"
#include "state/run_counters.h"
#include "state/search_settings.h"
#include "workers/file_queue.h"
#include "workers/mask_set.h"
#include "workers/ordered_output.h"
#include "workers/run_report.h"
#include "workers/slow_storage.h"
#include "workers/tree_walk.h"
#include "workers/worker_pool.h"

namespace quillmar {

// How the process's open-file limit is shared, so that no folder or file fails to open for
// want of a descriptor: folders the walk keeps open, folders listed ahead of the walk, files
// listed but not yet printed (they keep their folder open; this also bounds the memory of
// waiting lines), and rewrites one file worker may keep waiting for their sync.
struct DescriptorBudget {
  std::size_t folders_kept_open = 64;
  std::size_t folders_ahead = 64;
  std::size_t output_window = 512;
  std::size_t batch_files = 128;
};
[[nodiscard]] DescriptorBudget share_descriptors(std::size_t limit, std::size_t file_workers);

// One search run. One walker thread walks the tree once (TreeWalk) and hands each matching
// file to the file workers, which use every core; the result lines still come out in the order
// of the walk. While listings and files are seen to come from the disk, more readers start and
// the folders ahead of the walk are read ahead. The last worker to end prints the run summary
// (unless the run was stopped) and calls `on_finished`.
class SearchRun : private WalkSink {
 public:
  SearchRun(const SearchSettings& settings, RunCounters& counters, RunControl& control,
            std::function<void()> on_finished);
  ~SearchRun() override;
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
  // For a stopped run whose threads wait for storage that does not answer, and which the
  // process ends without them: writes the lines of every file done. Nothing of the run may be
  // used after it but the process's end.
  void abandon();

 private:
  struct FileWork;

  void run_walker();
  // Does one queued file with the work of the thread that took it.
  void do_file(QueuedFile& file, FileWork& work);
  // Does every file in the queue on this thread, then commits its rewrites.
  void do_queued_files_here();
  void run_file_worker();
  // Starts more readers: the storage was seen to be slow (a disk), or very slow (far away).
  void start_extra_readers(bool very_slow);
  // What the walk hands on and asks (WalkSink). The matching files of a folder go to the
  // queue together, which wakes the file workers once per folder rather than once per file.
  bool take_files(const platform::SharedFolder& folder, const std::string& folder_path,
                  const std::vector<std::string>& names) override;
  void cannot_list(const std::string& path, int error) override;
  [[nodiscard]] bool stopping() override;
  void entered() override;
  // Once descriptors ran short, waits until no file is in flight, so that a folder the walk
  // opens never takes the descriptor a file needs; false once the run stops.
  [[nodiscard]] bool before_opening() override;
  [[nodiscard]] bool wait_for_descriptors(std::size_t tries) override;
  // Queues the folders after `names[child]` for reading ahead, in the order the walk will
  // list them, while the disk is seen to be slow.
  void listing_next(const platform::SharedFolder& parent, const std::vector<std::string>& names,
                    std::size_t child, std::size_t& ahead) override;
  [[nodiscard]] std::optional<platform::FolderListing> listed_ahead(
      const platform::SharedFolder& parent, const std::string& name) override;
  // Drops the folders of `folder` still waiting to be read ahead.
  void leaving(const platform::SharedFolder& folder, std::size_t ahead) override;
  // Counts a listing that took `elapsed`: many slow ones mean the folders come from the disk,
  // and from then on the folders ahead of the walk are read ahead.
  void listed(const platform::FolderListing& listing,
              std::chrono::steady_clock::duration elapsed) override;
  void leave_run();

  const SearchSettings& m_settings;
  RunCounters& m_counters;
  RunControl& m_control;
  std::function<void()> m_on_finished;
  std::unique_ptr<PhraseMatcher> m_matcher;
  std::unique_ptr<MaskSet> m_masks;
  std::unique_ptr<OrderedOutput> m_output;
  std::unique_ptr<RunReport> m_report;

  DescriptorBudget m_budget;
  std::uint64_t m_sequence = 0;               // the walker's next file number
  std::optional<DescriptorWait> m_walk_wait;  // the walker's wait for a descriptor

  FileQueue m_queue;
  // Set by the walker, or by a worker that finds the storage very slow.
  std::atomic<bool> m_reading_folders_ahead{false};
  // How the walker's listings went.
  SlowCount m_slow_listings;
  SlowCount m_very_slow_listings = very_slow_count();
  std::size_t m_workers_when_slow = 0;  // how many work once the storage is seen to be slow

  // The file work of the thread that launched the run, where no file worker could start.
  std::unique_ptr<FileWork> m_here;
  bool m_walking_here = false;  // the walk runs on the thread that launched the run
  std::function<void()> m_between_files;

  // Last, so that its threads are joined before anything they use goes.
  WorkerPool m_workers;
};

}  // namespace quillmar
