#include "workers/search_run.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "files/report_text.h"
#include "platform/console.h"
#include "platform/folder_listing.h"
#include "platform/name_mask.h"
#include "platform/process_events.h"

namespace quillmar {

namespace {

// Mask workers at most; further masks wait for a free one.
constexpr std::size_t k_max_mask_workers = 4;
constexpr std::size_t k_max_file_workers = 64;
// How long a file worker waits for more files before it commits its waiting rewrites.
constexpr std::chrono::milliseconds k_idle_before_commit{20};
// Descriptors left for everything but folders and waiting rewrites.
constexpr std::size_t k_reserved_descriptors = 32;

// One file worker per core for a search, which is bound by the processor. A rewrite waits on
// the disk much of the time, so twice as many keep the cores busy meanwhile.
std::size_t file_worker_count(Verb verb) {
  const std::size_t cores = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  const std::size_t wanted = verb == Verb::replace ? std::max<std::size_t>(2 * cores, 4) : cores;
  return std::min(wanted, k_max_file_workers);
}

}  // namespace

DescriptorBudget share_descriptors(std::size_t limit, std::size_t mask_workers,
                                   std::size_t file_workers) {
  // A quarter of the limit for rewrites waiting in batches (each holds its file and its locked
  // temporary open), half for the folders of the walks (queued files keep their folder open),
  // the rest in reserve.
  const std::size_t usable = limit > k_reserved_descriptors ? limit - k_reserved_descriptors : 0;
  DescriptorBudget budget;
  const std::size_t per_file_worker = usable / 4 / std::max<std::size_t>(file_workers, 1);
  budget.batch_files =
      std::clamp<std::size_t>(per_file_worker > 4 ? (per_file_worker - 2) / 2 : 1, 1, 128);
  const std::size_t per_mask_worker = usable / 2 / std::max<std::size_t>(mask_workers, 1);
  budget.folders_kept_open = std::clamp<std::size_t>(per_mask_worker / 4, 1, 64);
  budget.output_window = std::clamp<std::size_t>(
      per_mask_worker - std::min(per_mask_worker, budget.folders_kept_open), 4, 512);
  return budget;
}

std::vector<std::string> split_masks(std::string_view mask_text) {
  std::vector<std::string> masks;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= mask_text.size(); ++i) {
    if (i == mask_text.size() || mask_text[i] == ',' || mask_text[i] == ';') {
      masks.emplace_back(mask_text.substr(start, i - start));
      start = i + 1;
    }
  }
  return masks;
}

// A listed folder whose matching files are still to be handed out.
struct SearchRun::Folder {
  std::string path;
  platform::FolderListing listing;
  std::size_t next_child = 0;
};

SearchRun::SearchRun(const SearchSettings& settings, RunCounters& counters, RunControl& control,
                     ResultList& results, std::function<void()> on_finished)
    : m_settings(settings),
      m_counters(counters),
      m_control(control),
      m_results(results),
      m_on_finished(std::move(on_finished)) {}

SearchRun::~SearchRun() {
  join();
}

void SearchRun::join() {
  m_threads.join_all();
}

void SearchRun::launch_mask_workers(std::string_view mask_text) {
  m_results.clear();
  m_counters.files_found = 0;
  m_counters.total_coincidences = 0;
  if (!m_settings.ss.empty())
    m_matcher = std::make_unique<PhraseMatcher>(m_settings.ss, m_settings.sen);
  m_masks = split_masks(mask_text);

  const std::size_t mask_workers = std::min(m_masks.size(), k_max_mask_workers);
  const std::size_t file_workers = file_worker_count(m_settings.verb);
  m_budget = share_descriptors(platform::open_file_limit(), mask_workers, file_workers);
  m_walkers_left = mask_workers;
  // Every worker is counted in before any starts, so none can find itself last too early.
  m_counters.active_workers += static_cast<std::int64_t>(mask_workers + file_workers);
  for (std::size_t i = 0; i < mask_workers; ++i) {
    m_threads.threads.emplace_back([this] { run_mask_worker(); });
  }
  for (std::size_t i = 0; i < file_workers; ++i) {
    m_threads.threads.emplace_back([this] { run_file_worker(); });
  }
}

void SearchRun::run_mask_worker() {
  for (;;) {
    const std::size_t index = m_next_mask.fetch_add(1);
    if (index >= m_masks.size() || m_control.stopping()) break;
    walk_mask(m_masks[index]);
  }
  if (m_walkers_left.fetch_sub(1) == 1) {
    const std::lock_guard guard(m_queue_lock);
    m_queue_closed = true;
  }
  m_queue_ready.notify_all();
  leave_run();
}

void SearchRun::walk_mask(const std::string& mask) {
  OrderedOutput output(m_budget.output_window);
  std::uint64_t sequence = 0;
  // An empty search directory is the root folder; paths then begin with "/".
  Folder root{m_settings.dir,
              platform::list_start_folder(m_settings.dir.empty() ? "/" : m_settings.dir)};
  if (scan_directory(root, mask, output, sequence) && m_settings.sub) {
    (void)walk_subfolders(root, mask, output, sequence);
  }
  // The lines refer to this output: wait until every one of them has been handed in.
  output.wait_until_delivered(sequence);
}

bool SearchRun::scan_directory(Folder& folder, const std::string& mask, OrderedOutput& output,
                               std::uint64_t& sequence) {
  if (folder.listing.files.empty()) return true;  // also a folder that cannot be listed
  if (!folder.listing.folder) {
    platform::OpenResult reopened = platform::open_folder(folder.path);
    if (!reopened.handle.valid()) return true;  // gone meanwhile: nothing to hand out
    folder.listing.folder =
        std::make_shared<const platform::FileHandle>(std::move(reopened.handle));
  }
  // The folder's files go to the queue together, which wakes the file workers once per
  // folder rather than once per file.
  std::vector<QueuedFile> ready;
  const auto hand_over = [&] {
    if (ready.empty()) return;
    {
      const std::lock_guard guard(m_queue_lock);
      for (QueuedFile& file : ready) m_queue.push_back(std::move(file));
    }
    if (ready.size() == 1) {
      m_queue_ready.notify_one();
    } else {
      m_queue_ready.notify_all();
    }
    ready.clear();
  };
  for (const std::string& name : folder.listing.files) {
    if (!platform::name_matches_mask(name, mask)) continue;
    if (!output.has_room(sequence)) {
      hand_over();
      if (!output.wait_for_room(sequence, m_control)) return false;
    }
    ready.push_back({{folder.listing.folder, name, folder.path + "/" + name}, &output, sequence++});
  }
  hand_over();
  // The folder's files are queued; the descriptor lives on in their jobs only.
  folder.listing.files.clear();
  folder.listing.folder.reset();
  return true;
}

bool SearchRun::walk_subfolders(Folder& root, const std::string& mask, OrderedOutput& output,
                                std::uint64_t& sequence) {
  // Depth first, each folder's own files after everything below it. The stack is explicit, so
  // a deep tree cannot exhaust the thread's stack; a folder whose path is too long for the
  // system cannot be listed, which ends the descent there.
  std::vector<Folder> stack;
  stack.push_back(std::move(root));
  while (!stack.empty()) {
    if (m_control.stopping()) return false;
    Folder& top = stack.back();
    if (top.next_child < top.listing.folders.size()) {
      const std::string& name = top.listing.folders[top.next_child++];
      std::string path = top.path + "/" + name;
      platform::FolderListing listing = platform::list_folder(path);
      // Deep down, folders waiting for their turn give their descriptors back and open again
      // when their files are handed out, so a deep tree cannot run out of descriptors.
      if (stack.size() >= m_budget.folders_kept_open) listing.folder.reset();
      stack.push_back(Folder{std::move(path), std::move(listing)});
      continue;
    }
    Folder done = std::move(stack.back());
    stack.pop_back();
    if (!stack.empty() && !scan_directory(done, mask, output, sequence)) return false;
  }
  return true;
}

std::optional<SearchRun::QueuedFile> SearchRun::next_file(FileWorkerState& state) {
  std::unique_lock guard(m_queue_lock);
  const auto ready = [&] { return !m_queue.empty() || m_queue_closed; };
  if (!ready() && !state.batch.empty() &&
      !m_queue_ready.wait_for(guard, k_idle_before_commit, ready)) {
    // Idle for a while: bring waiting rewrites to an end, so that no file stays locked while
    // this thread has nothing to do (another run may be waiting for it). Short gaps between
    // folders do not cost a sync each.
    guard.unlock();
    state.batch.commit();
    guard.lock();
  }
  m_queue_ready.wait(guard, ready);
  if (m_queue.empty()) return std::nullopt;
  QueuedFile file = std::move(m_queue.front());
  m_queue.pop_front();
  return file;
}

void SearchRun::run_file_worker() {
  {
    FileWorkerState state(m_control, m_budget.batch_files);
    if (m_matcher) prepare_buffers(state.buffers, m_matcher->length());
    const MatchContext context{m_settings, m_matcher.get(), m_counters, m_results, m_control};
    while (std::optional<QueuedFile> file = next_file(state)) {
      std::string line;
      if (!m_control.stopping()) {
        line = m_matcher ? match_file(file->job, context, state) : list_file(file->job, context);
      }
      file->output->deliver(file->sequence, std::move(line), m_control);
    }
  }  // the state's batch commits its last rewrites here
  leave_run();
}

void SearchRun::leave_run() {
  if (m_counters.active_workers.fetch_sub(1) != 1) return;
  if (!m_control.stopping()) {
    m_control.note_output_error(platform::write_output(
        format_summary(m_counters.files_found, m_counters.total_coincidences)));
  }
  if (m_on_finished) m_on_finished();
}

}  // namespace quillmar
