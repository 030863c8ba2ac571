#include "workers/file_queue.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace quillmar {

namespace {

// How long a file worker waits for more files before it commits its waiting rewrites. Short
// gaps between folders do not cost a sync each.
constexpr std::chrono::milliseconds k_idle_before_commit{20};
// A folder listed ahead is kept only when it holds at most this many files; a larger one is
// listed again by the walk, in pieces. The listings kept stay within a few MiB.
constexpr std::size_t k_files_listed_ahead = 2048;
// How often the walk, waiting for a listing ahead, looks whether the run is stopping.
constexpr std::chrono::milliseconds k_stop_look{50};

}  // namespace

void FileQueue::push(std::vector<QueuedFile>& files) {
  if (files.empty()) return;
  {
    const std::lock_guard guard(m_lock);
    for (QueuedFile& file : files) m_files.push_back(std::move(file));
  }
  if (files.size() == 1) {
    m_ready.notify_one();
  } else {
    m_ready.notify_all();
  }
  files.clear();
}

std::optional<QueuedFile> FileQueue::next(RewriteBatch* batch, std::uint64_t* commits_seen,
                                          const RunControl& control) {
  std::unique_lock guard(m_lock);
  const auto ready = [&] { return !m_files.empty() || m_waiting_ahead > 0 || m_closed; };
  for (;;) {
    if (batch != nullptr && !batch->empty()) {
      const auto asked = [&] {
        return commits_seen != nullptr && *commits_seen != m_commits_asked;
      };
      bool commit = asked();
      if (!commit && !ready()) {
        commit =
            !m_ready.wait_for(guard, k_idle_before_commit, [&] { return ready() || asked(); }) ||
            asked();
      }
      if (commits_seen != nullptr) *commits_seen = m_commits_asked;
      if (commit) {
        guard.unlock();
        batch->commit();
        guard.lock();
      }
    }
    m_ready.wait(guard, ready);
    if (m_waiting_ahead == 0) break;
    list_one_ahead(guard, control);
  }
  if (m_files.empty()) return std::nullopt;
  QueuedFile file = std::move(m_files.front());
  m_files.pop_front();
  return file;
}

std::optional<QueuedFile> FileQueue::take_ready() {
  const std::lock_guard guard(m_lock);
  if (m_files.empty()) return std::nullopt;
  QueuedFile file = std::move(m_files.front());
  m_files.pop_front();
  return file;
}

void FileQueue::ask_for_commits() {
  {
    const std::lock_guard guard(m_lock);
    ++m_commits_asked;
  }
  m_ready.notify_all();
}

std::size_t FileQueue::close() {
  std::size_t left = 0;
  {
    const std::lock_guard guard(m_lock);
    m_closed = true;
    left = m_files.size();
  }
  m_ready.notify_all();
  return left;
}

void FileQueue::list_one_ahead(std::unique_lock<std::mutex>& guard, const RunControl& control) {
  const auto waiting =
      std::find_if(m_folders_ahead.begin(), m_folders_ahead.end(),
                   [](const AheadEntry& e) { return e->state == FolderAhead::State::waiting; });
  const AheadEntry entry = *waiting;
  entry->state = FolderAhead::State::listing;
  --m_waiting_ahead;
  guard.unlock();
  platform::FolderListing listing;
  if (!control.stopping()) {
    listing = platform::list_subfolder(entry->parent->get(), entry->name, k_files_listed_ahead);
  }
  // Only a whole listing without trouble is kept: the walk lists any other folder itself, and
  // so says what went wrong there, once.
  const bool keep = listing.folder && listing.error == 0 && !listing.more_files();
  if (!keep) listing = {};
  guard.lock();
  if (!keep) {
    entry->state = FolderAhead::State::failed;
    std::erase(m_folders_ahead, entry);
    m_listed.notify_all();
    return;
  }
  entry->listing = std::move(listing);
  entry->state = FolderAhead::State::listed;
  m_listed.notify_all();
  // Its first folders are listed ahead too, right after it: the walk goes there next. So the
  // listings in flight reach down the tree rather than one level at a time.
  const auto at = std::find(m_folders_ahead.begin(), m_folders_ahead.end(), entry);
  if (at == m_folders_ahead.end()) return;  // dropped meanwhile: the walk has left its parent
  const std::vector<std::string>& folders = entry->listing.folders;
  queue_ahead(at + 1, entry->listing.folder, folders, 0, std::min(folders.size(), m_ahead_each),
              m_most_ahead);
}

std::size_t FileQueue::queue_ahead(std::deque<AheadEntry>::iterator at,
                                   const platform::SharedFolder& parent,
                                   const std::vector<std::string>& names, std::size_t from,
                                   std::size_t end, std::size_t most) {
  std::size_t added = 0;
  for (std::size_t i = from; i < end; ++i) {
    const bool queued = std::any_of(
        m_folders_ahead.begin(), m_folders_ahead.end(),
        [&](const AheadEntry& e) { return e->parent == parent && e->name == names[i]; });
    if (queued) continue;
    auto entry = std::make_shared<FolderAhead>();
    entry->parent = parent;
    entry->name = names[i];
    at = m_folders_ahead.insert(at, std::move(entry)) + 1;
    ++m_waiting_ahead;
    ++added;
  }
  // The folders the walk reaches last give way.
  while (m_folders_ahead.size() > most) {
    if (m_folders_ahead.back()->state == FolderAhead::State::waiting) --m_waiting_ahead;
    m_folders_ahead.pop_back();
  }
  // One worker for each new folder, mostly one: waking them all would send most back to sleep,
  // and on few cores the walker would wait while they run.
  for (std::size_t i = 0; i < added; ++i) m_ready.notify_one();
  return added;
}

void FileQueue::read_ahead(const platform::SharedFolder& parent,
                           const std::vector<std::string>& names, std::size_t from, std::size_t end,
                           std::size_t most) {
  if (from >= end) return;
  const std::lock_guard guard(m_lock);
  m_most_ahead = most;
  m_ahead_each = std::max(m_ahead_each, end - from);
  // After the parent's folders queued already (with what was queued below them), else first:
  // the walk is in this folder now, and everything queued after it comes later.
  auto at = m_folders_ahead.begin();
  for (auto i = m_folders_ahead.begin(); i != m_folders_ahead.end(); ++i) {
    if ((*i)->parent == parent) at = i + 1;
  }
  (void)queue_ahead(at, parent, names, from, end, most);
}

std::optional<platform::FolderListing> FileQueue::take_listing(const platform::SharedFolder& parent,
                                                               const std::string& name,
                                                               const RunControl& control) {
  std::unique_lock guard(m_lock);
  const auto found =
      std::find_if(m_folders_ahead.begin(), m_folders_ahead.end(),
                   [&](const AheadEntry& e) { return e->parent == parent && e->name == name; });
  if (found == m_folders_ahead.end()) return std::nullopt;
  const AheadEntry entry = *found;
  if (entry->state == FolderAhead::State::waiting) {
    // Nobody came to it: the walk lists it now itself.
    m_folders_ahead.erase(found);
    --m_waiting_ahead;
    return std::nullopt;
  }
  while (entry->state == FolderAhead::State::listing) {
    if (control.stopping()) return std::nullopt;
    (void)m_listed.wait_for(guard, k_stop_look);
  }
  std::erase(m_folders_ahead, entry);
  if (entry->state != FolderAhead::State::listed) return std::nullopt;
  return std::move(entry->listing);
}

void FileQueue::drop_read_ahead(const platform::SharedFolder& parent) {
  const std::lock_guard guard(m_lock);
  std::erase_if(m_folders_ahead, [&](const AheadEntry& queued) {
    if (queued->parent != parent) return false;
    if (queued->state == FolderAhead::State::waiting) --m_waiting_ahead;
    return true;
  });
}

}  // namespace quillmar
