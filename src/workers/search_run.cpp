#include "workers/search_run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "files/descriptor_wait.h"
#include "platform/console.h"
#include "platform/error_text.h"
#include "platform/file_handle.h"
#include "platform/file_status.h"
#include "platform/folder_listing.h"
#include "platform/paths.h"
#include "platform/process_events.h"
#include "workers/report_text.h"
#include "workers/slow_storage.h"

namespace quillmar {

namespace {

// Descriptors left for everything but folders and waiting rewrites.
constexpr std::size_t k_reserved_descriptors = 32;
// How often the walk looks whether the files in flight are done, while descriptors are short.
constexpr std::chrono::milliseconds k_pause_for_files_in_flight{1};

}  // namespace

DescriptorBudget share_descriptors(std::size_t limit, std::size_t file_workers) {
  // A quarter of the limit for rewrites waiting in batches (each holds its file and its locked
  // temporary open), half for the folders of the walk (queued files keep their folder open),
  // the rest in reserve.
  const std::size_t usable = limit > k_reserved_descriptors ? limit - k_reserved_descriptors : 0;
  DescriptorBudget budget;
  const std::size_t per_file_worker = usable / 4 / std::max<std::size_t>(file_workers, 1);
  budget.batch_files =
      std::clamp<std::size_t>(per_file_worker > 4 ? (per_file_worker - 2) / 2 : 1, 1, 128);
  const std::size_t for_walk = usable / 2;
  budget.folders_kept_open = std::clamp<std::size_t>(for_walk / 4, 1, 64);
  budget.folders_ahead = std::clamp<std::size_t>(for_walk / 4, 1, 64);
  const std::size_t folders = budget.folders_kept_open + budget.folders_ahead;
  budget.output_window = std::clamp<std::size_t>(for_walk - std::min(for_walk, folders), 4, 512);
  return budget;
}

// What one thread needs to do files: its buffers and rewrite batch, and how its files went.
struct SearchRun::FileWork {
  explicit FileWork(SearchRun& run)
      : state(run.m_control, run.m_counters, run.m_budget.batch_files, *run.m_report),
        context{run.m_settings, run.m_matcher.get(), run.m_counters, run.m_control, *run.m_report} {
  }

  FileWorkerState state;
  const MatchContext context;
  SlowCount slow_files;
  SlowCount very_slow_files = very_slow_count();
  bool prepared = false;
  std::uint64_t commits_seen = 0;  // the walk's asks for commits this worker has answered
};

SearchRun::SearchRun(const SearchSettings& settings, RunCounters& counters, RunControl& control,
                     std::function<void()> on_finished)
    : m_settings(settings),
      m_counters(counters),
      m_control(control),
      m_on_finished(std::move(on_finished)),
      m_workers(
          m_counters.active_workers, [this] { run_file_worker(); }, [this] { leave_run(); }) {}

SearchRun::~SearchRun() {
  join();
}

void SearchRun::join() {
  m_workers.join();
}

void SearchRun::abandon() {
  if (m_report) m_report->run_abandoned();
}

void SearchRun::launch_mask_workers(std::string_view mask_text) {
  m_counters.files_found = 0;
  m_counters.total_coincidences = 0;
  if (!m_settings.ss.empty())
    m_matcher = std::make_unique<PhraseMatcher>(m_settings.ss, m_settings.sen);
  m_masks = std::make_unique<MaskSet>(split_masks(mask_text));

  const std::size_t file_workers = file_worker_count(m_settings.verb);
  m_budget = share_descriptors(platform::open_file_limit(), file_workers);
  // Lines for a terminal come out as soon as they are due; elsewhere they are gathered.
  m_output =
      std::make_unique<OrderedOutput>(m_budget.output_window, !platform::output_is_terminal());
  m_report = std::make_unique<RunReport>(m_settings.r, m_counters, m_control, *m_output);
  m_workers.set_size(file_workers, workers_at_start(m_settings.verb, file_workers));
  m_workers_when_slow = workers_when_slow(m_settings.verb, file_workers);
  // The walker is counted in before any worker starts, so no worker can find itself last
  // before the walk has begun.
  m_counters.active_workers += 1;
  int error = m_workers.add(m_workers.at_start());
  if (m_workers.started() > 0 && m_workers.start_other([this] { run_walker(); }, error)) return;
  // No thread to be had (the process limit is reached): this thread walks, and does the files
  // too when no file worker started. The run takes longer, and completes.
  if (m_workers.started() == 0) m_here = std::make_unique<FileWork>(*this);
  m_walking_here = true;
  run_walker();
}

void SearchRun::run_walker() {
  try {
    WalkSettings walk{m_settings.dir, m_settings.sub, m_budget.folders_kept_open};
    (void)TreeWalk(std::move(walk), *m_masks, *this).run();
  } catch (const std::bad_alloc&) {
    m_report->out_of_memory();
  }
  if (m_here) {
    try {
      do_queued_files_here();
    } catch (const std::bad_alloc&) {
      m_report->out_of_memory();
    }
    m_here.reset();  // its batch commits its last rewrites
  }
  const std::size_t left = m_queue.close();
  // Files still queued at the end of the walk are shared by more readers: the last large
  // files then come from the disk together, as many reads at once as the disk takes.
  if (left > 0 && !m_control.stopping()) {
    const std::size_t started = m_workers.started();
    m_workers.add_up_to(std::min(started + left, std::max(started, m_workers_when_slow)));
  }
  leave_run();
}

void SearchRun::start_extra_readers(bool very_slow) {
  if (m_control.stopping()) return;
  // Files far away mean folders far away too.
  if (very_slow) m_reading_folders_ahead.store(true);
  m_workers.add_up_to(very_slow ? SIZE_MAX : m_workers_when_slow);
}

void SearchRun::listed(const platform::FolderListing& listing,
                       std::chrono::steady_clock::duration elapsed) {
  if (!m_reading_folders_ahead && m_slow_listings.add(listing_was_slow(listing, elapsed))) {
    // Folders from the disk mean files from the disk too.
    m_reading_folders_ahead = true;
    start_extra_readers(false);
  }
  if (!m_workers.all_added() && m_very_slow_listings.add(listing_was_very_slow(elapsed))) {
    start_extra_readers(true);
  }
}

void SearchRun::listing_next(const platform::SharedFolder& parent,
                             const std::vector<std::string>& names, std::size_t child,
                             std::size_t& ahead) {
  if (!m_reading_folders_ahead) return;
  const std::size_t end = std::min(names.size(), child + 1 + k_folders_ahead);
  const std::size_t from = std::max(ahead, child + 1);
  m_queue.read_ahead(parent, names, from, end, m_budget.folders_ahead);
  if (from < end) ahead = end;
}

std::optional<platform::FolderListing> SearchRun::listed_ahead(const platform::SharedFolder& parent,
                                                               const std::string& name) {
  if (!m_reading_folders_ahead) return std::nullopt;
  return m_queue.take_listing(parent, name, m_control);
}

void SearchRun::leaving(const platform::SharedFolder& folder, std::size_t ahead) {
  // Folders listed ahead may have queued the folder's own folders, whatever the walk queued.
  if (ahead != 0 || m_reading_folders_ahead.load()) m_queue.drop_read_ahead(folder);
}

void SearchRun::cannot_list(const std::string& path, int error) {
  m_report->cannot_list(path, error);
}

bool SearchRun::stopping() {
  if (m_walking_here && m_between_files) m_between_files();
  return m_control.stopping();
}

void SearchRun::entered() {
  m_counters.folders_examined.fetch_add(1, std::memory_order_relaxed);
}

bool SearchRun::before_opening() {
  if (!m_counters.descriptors.seen.load()) return true;
  while (m_counters.files_in_flight.load() > 0) {
    if (m_control.stopping()) return false;
    std::this_thread::sleep_for(k_pause_for_files_in_flight);
  }
  return true;
}

bool SearchRun::wait_for_descriptors(std::size_t tries) {
  if (tries == 0) m_walk_wait.emplace(m_counters, m_control, 0);
  return m_walk_wait->again();
}

bool SearchRun::take_files(const platform::SharedFolder& folder, const std::string& folder_path,
                           const std::vector<std::string>& names) {
  std::vector<QueuedFile> ready;
  const auto hand_over = [&] {
    if (ready.empty()) return;
    m_counters.files_in_flight.fetch_add(ready.size());
    m_queue.push(ready);
    if (m_here) do_queued_files_here();  // no file worker: the walk does them itself
  };
  for (const std::string& name : names) {
    if (!m_output->has_room(m_sequence)) {
      hand_over();
      // The lines the output waits for may be those of rewrites waiting in a batch: they are
      // committed now rather than when their workers next find themselves idle.
      m_queue.ask_for_commits();
      if (!m_output->wait_for_room(m_sequence, m_control)) return false;
    }
    ready.push_back({{folder, name, platform::join_path(folder_path, name)}, m_sequence++});
  }
  hand_over();
  return true;
}

void SearchRun::do_file(QueuedFile& file, FileWork& work) {
  if (m_control.stopping()) {
    m_report->file_skipped(file.sequence);
    work.state.batch.commit_if_due();
    return;
  }
  FileOutcome outcome;
  try {
    // The buffers are made for the first file, so that a worker that never gets one takes no
    // memory; only a rewrite writes through one.
    if (!work.prepared && m_matcher) {
      prepare_buffers(work.state.buffers, m_matcher->length(), k_read_buffer_bytes,
                      m_settings.verb == Verb::replace ? k_write_buffer_bytes : 0);
    }
    work.prepared = true;
    const auto start = std::chrono::steady_clock::now();
    work.state.handed_to_batch = false;
    outcome = m_matcher ? match_file(file.job, file.sequence, work.context, work.state)
                        : list_file(file.job);
    if (!m_workers.all_added()) {
      const auto took = std::chrono::steady_clock::now() - start;
      if (work.slow_files.add(file_was_slow(took))) start_extra_readers(false);
      if (work.very_slow_files.add(file_was_very_slow(took))) start_extra_readers(true);
    }
  } catch (const std::bad_alloc&) {
    m_report->out_of_memory();
    // The batch ends a file it took; any other is handed over as passed over.
    outcome = FileOutcome();
    if (work.state.handed_to_batch) outcome.result = FileOutcome::Result::rewriting;
  }
  m_report->file_done(file.sequence, file.job.path, outcome);
  work.state.batch.commit_if_due();
}

void SearchRun::run_file_worker() {
  try {
    FileWork work(*this);
    while (std::optional<QueuedFile> file =
               m_queue.next(&work.state.batch, &work.commits_seen, m_control)) {
      do_file(*file, work);
    }
  } catch (const std::bad_alloc&) {  // the batch has committed its last rewrites by now
    m_report->out_of_memory();
    // Files still queued are handed over empty, so that the lines before them come out.
    while (std::optional<QueuedFile> file = m_queue.next(nullptr, nullptr, m_control))
      m_report->file_skipped(file->sequence);
  }
  leave_run();
}

void SearchRun::do_queued_files_here() {
  while (std::optional<QueuedFile> file = m_queue.take_ready()) {
    if (m_between_files) m_between_files();
    do_file(*file, *m_here);
  }
  // Nothing else would commit them while this thread walks on.
  m_here->state.batch.commit();
}

void SearchRun::leave_run() {
  if (m_counters.active_workers.fetch_sub(1) != 1) return;
  if (m_report) m_report->run_ended();
  if (m_on_finished) m_on_finished();
}

}  // namespace quillmar
