#pragma once

#include <atomic>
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

#include "files/file_matcher.h"
#include "files/phrase_matcher.h"
#include "files/result_list.h"
#include "state/run_control.h"
#include "state/run_counters.h"
#include "state/search_settings.h"
#include "state/thread_handle_list.h"
#include "workers/ordered_output.h"

namespace quillmar {

// Cuts the mask text at every ',' and ';'. Nothing is trimmed and empty masks are kept:
// "a,,b" gives "a", "", "b"; "" gives one empty mask.
[[nodiscard]] std::vector<std::string> split_masks(std::string_view mask_text);

// How the process's open-file limit is shared, so that no folder or file fails to open for
// want of a descriptor: folders kept open by one walk, files one mask may have listed but not
// yet printed (they keep their folder open; this also bounds the memory of waiting lines), and
// rewrites one file worker may keep waiting for their sync.
struct DescriptorBudget {
  std::size_t folders_kept_open = 64;
  std::size_t output_window = 512;
  std::size_t batch_files = 128;
};
[[nodiscard]] DescriptorBudget share_descriptors(std::size_t limit, std::size_t mask_workers,
                                                 std::size_t file_workers);

// One search run. Mask workers walk the tree (one mask at a time each, each mask's folders in
// a fixed order) and hand every matching file to the file workers, which use every core;
// each mask's result lines still come out in the order of its walk. The last worker to end
// prints the run summary (unless the run was stopped) and calls `on_finished`.
class SearchRun {
 public:
  SearchRun(const SearchSettings& settings, RunCounters& counters, RunControl& control,
            ResultList& results, std::function<void()> on_finished);
  ~SearchRun();
  SearchRun(const SearchRun&) = delete;
  SearchRun& operator=(const SearchRun&) = delete;

  // Resets the results and counters, splits the masks and starts the workers; returns at once.
  void launch_mask_workers(std::string_view mask_text);
  // Waits for every worker thread to end.
  void join();

 private:
  struct QueuedFile {
    FileJob job;
    OrderedOutput* output;
    std::uint64_t sequence;
  };
  struct Folder;

  void run_mask_worker();
  void run_file_worker();
  void walk_mask(const std::string& mask);
  [[nodiscard]] bool scan_directory(Folder& folder, const std::string& mask, OrderedOutput& output,
                                    std::uint64_t& sequence);
  [[nodiscard]] bool walk_subfolders(Folder& root, const std::string& mask, OrderedOutput& output,
                                     std::uint64_t& sequence);
  [[nodiscard]] std::optional<QueuedFile> next_file(FileWorkerState& state);
  void leave_run();

  const SearchSettings& m_settings;
  RunCounters& m_counters;
  RunControl& m_control;
  ResultList& m_results;
  std::function<void()> m_on_finished;
  std::unique_ptr<PhraseMatcher> m_matcher;

  DescriptorBudget m_budget;
  std::vector<std::string> m_masks;
  std::atomic<std::size_t> m_next_mask{0};
  std::atomic<std::size_t> m_walkers_left{0};

  std::mutex m_queue_lock;
  std::condition_variable m_queue_ready;
  std::deque<QueuedFile> m_queue;
  bool m_queue_closed = false;

  ThreadHandleList m_threads;
};

}  // namespace quillmar
