#include "workers/file_queue.h"

#include <chrono>
#include <utility>

namespace quillmar {

namespace {

// How long a file worker waits for more files before it commits its waiting rewrites. Short
// gaps between folders do not cost a sync each.
constexpr std::chrono::milliseconds k_idle_before_commit{20};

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
  const auto ready = [&] { return !m_files.empty() || !m_folders_ahead.empty() || m_closed; };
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
    if (m_folders_ahead.empty()) break;
    const FolderAhead ahead = std::move(m_folders_ahead.front());
    m_folders_ahead.pop_front();
    guard.unlock();
    if (!control.stopping()) platform::read_ahead_folder(ahead.parent->get(), ahead.name);
    guard.lock();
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

void FileQueue::read_ahead(const platform::SharedFolder& parent,
                           const std::vector<std::string>& names, std::size_t listed,
                           std::size_t from, std::size_t end) {
  {
    const std::lock_guard guard(m_lock);
    // The parent's own waiting folders lead the line (those of the folders below it went with
    // them); the one listed now needs no reading ahead any more.
    auto at = m_folders_ahead.begin();
    while (at != m_folders_ahead.end() && at->parent == parent) {
      at = at->name == names[listed] ? m_folders_ahead.erase(at) : at + 1;
    }
    for (std::size_t i = from; i < end; ++i) {
      at = m_folders_ahead.insert(at, FolderAhead{parent, names[i]}) + 1;
    }
  }
  // One worker for each new folder, mostly one: waking them all would send most back to sleep,
  // and on few cores the walker would wait while they run.
  for (std::size_t i = from; i < end; ++i) m_ready.notify_one();
}

void FileQueue::drop_read_ahead(const platform::SharedFolder& parent) {
  const std::lock_guard guard(m_lock);
  std::erase_if(m_folders_ahead,
                [&](const FolderAhead& queued) { return queued.parent == parent; });
}

}  // namespace quillmar
