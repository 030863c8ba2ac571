// The temporary that a rewrite writes beside its file: its creation, its name, the record of the
// temporaries this process holds, and its removal unless it took the file's place.

#include "files/pending_temporary.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include "platform/file_handle.h"
#include "platform/file_lock.h"
#include "platform/file_replacing.h"
#include "platform/file_status.h"
#include "platform/file_writing.h"
#include "platform/temporary_file.h"

namespace quillmar {

namespace {

// The inodes of the temporaries this process has created and not yet renamed or removed.
struct TemporaryRegistry {
  std::mutex lock;
  std::set<std::pair<std::uint64_t, std::uint64_t>> inodes;
};

TemporaryRegistry g_temporaries;
std::atomic<std::uint64_t> g_temp_counter{0};

std::string unique_suffix() {
  std::string suffix = std::to_string(platform::process_id());
  suffix.push_back('.');
  suffix.append(std::to_string(++g_temp_counter));
  return suffix;
}

// Takes the first free name a temporary may have beside the file `name`: name + "_", then
// name + "_" with a unique suffix, and a short unique name once the long one proves too long
// for the file system. `take` tries one name and returns 0 or errno; a name that is taken
// (EEXIST) is never touched and the next one is tried. Returns 0 with `taken` set, or errno.
template <typename Take>
int take_free_name(const std::string& name, Take take, std::string& taken) {
  bool too_long = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate;
    if (too_long) {
      candidate = ".quillmar." + unique_suffix() + ".tmp";
    } else {
      candidate = name + "_";
      if (attempt > 0) candidate += "." + unique_suffix();
    }
    const int error = take(candidate);
    if (error == ENAMETOOLONG && !too_long) {
      too_long = true;
      --attempt;  // the short name gets the same attempt
      continue;
    }
    if (error == EEXIST) continue;
    if (error == 0) taken = std::move(candidate);
    return error;
  }
  return EEXIST;
}

// Records the temporary as ours before anyone can reach it by a name; the caller holds the
// registry's lock.
int register_temporary(const platform::FileHandle& handle, platform::FileStatus& status) {
  const platform::StatusResult st = platform::status_of_handle(handle.get());
  if (!st.status) return st.error;
  status = *st.status;
  g_temporaries.inodes.emplace(status.device, status.inode);
  return 0;
}

void forget_temporary(const platform::FileStatus& status) {
  const std::lock_guard guard(g_temporaries.lock);
  g_temporaries.inodes.erase({status.device, status.inode});
}

// True while `name` still stands for the temporary with this status. Another program (a second
// run that took the temporary for a file of the tree) may have put its own file there; that
// file is not ours to rename or remove.
bool still_names_temporary(platform::NativeHandle folder_fd, const std::string& name,
                           const platform::FileStatus& temporary) {
  const platform::StatusResult now = platform::status_at(folder_fd, name);
  return now.status && now.status->device == temporary.device &&
         now.status->inode == temporary.inode;
}

}  // namespace

bool is_own_temporary(const platform::FileStatus& status) {
  const std::lock_guard guard(g_temporaries.lock);
  return g_temporaries.inodes.count({status.device, status.inode}) != 0;
}

PendingTemporary::PendingTemporary(PendingTemporary&& other) noexcept
    : m_folder(std::move(other.m_folder)),
      m_beside(std::move(other.m_beside)),
      m_name(std::move(other.m_name)),
      m_status(other.m_status),
      m_written(std::move(other.m_written)),
      m_kept(std::move(other.m_kept)),
      m_committed(other.m_committed) {
  other.m_name.clear();
  other.m_committed = false;
}

PendingTemporary& PendingTemporary::operator=(PendingTemporary&& other) noexcept {
  if (this != &other) {
    if (!m_committed) discard();
    m_folder = std::move(other.m_folder);
    m_beside = std::move(other.m_beside);
    m_name = std::move(other.m_name);
    m_status = other.m_status;
    m_written = std::move(other.m_written);
    m_kept = std::move(other.m_kept);
    m_committed = other.m_committed;
    other.m_name.clear();
    other.m_committed = false;
  }
  return *this;
}

PendingTemporary::~PendingTemporary() {
  if (!m_committed) discard();
}

void PendingTemporary::discard() {
  if (!holds()) return;
  // An unnamed temporary goes with its last descriptor.
  if (!m_name.empty() && still_names_temporary(m_folder->get(), m_name, m_status)) {
    (void)platform::remove_at(m_folder->get(), m_name);  // best effort
  }
  forget_temporary(m_status);
  // Only now, so that a run that waits for the lock finds the name gone.
  (void)m_written.close();  // a temporary that goes needs no checked close
  (void)m_kept.close();
  m_name.clear();
}

int PendingTemporary::create(platform::SharedFolder folder, const std::string& beside) {
  discard();
  m_committed = false;
  m_folder = std::move(folder);
  m_beside = beside;
  const platform::NativeHandle folder_fd = m_folder->get();
  {
    const std::lock_guard guard(g_temporaries.lock);
    platform::OpenResult unnamed = platform::create_unnamed_at(folder_fd);
    if (unnamed.handle.valid()) {
      if (const int error = register_temporary(unnamed.handle, m_status)) return error;
      m_written = std::move(unnamed.handle);
    } else if (!platform::unnamed_unsupported(unnamed.error)) {
      return unnamed.error;
    } else {
      platform::OpenResult opened;
      const auto create_named = [&](const std::string& candidate) {
        opened = platform::create_exclusive_at(folder_fd, candidate);
        return opened.handle.valid() ? 0 : opened.error;
      };
      std::string name;
      if (const int error = take_free_name(beside, create_named, name)) return error;
      // Registered before the lock is released: a worker that opens this name and then checks
      // the registry under the same lock always finds it.
      if (const int error = register_temporary(opened.handle, m_status)) {
        (void)platform::remove_at(folder_fd, name);  // the error is the one to report
        return error;
      }
      m_name = std::move(name);
      m_written = std::move(opened.handle);
    }
  }
  // While it has a name (from its creation where the file system has no unnamed files, else
  // from the instant before the rename), another run that listed it as a file of the tree waits
  // for this lock, then finds the name gone, so it never reads a half-written temporary nor
  // puts its own file in its place. Only a run that opened a named temporary in the moment since
  // its creation can hold the lock now; it lets go at once (the file is empty), and the checks
  // before the rename cover that rare case.
  (void)platform::lock_exclusive(m_written.get(), false);
  return 0;
}

int PendingTemporary::hold_open() {
  platform::OpenResult duplicate = platform::duplicate(m_written.get());
  if (!duplicate.handle.valid()) return duplicate.error;
  m_kept = std::move(duplicate.handle);
  return 0;
}

int PendingTemporary::close_written() {
  return m_written.close();
}

int PendingTemporary::prepare_name() {
  const platform::NativeHandle folder_fd = m_folder->get();
  if (m_name.empty()) {
    const auto link = [&](const std::string& candidate) {
      return platform::name_unnamed_at(kept(), folder_fd, candidate);
    };
    return take_free_name(m_beside, link, m_name);
  }
  if (!still_names_temporary(folder_fd, m_name, m_status)) {
    m_name.clear();
    forget_temporary(m_status);
    return k_name_taken_over;
  }
  return 0;
}

int PendingTemporary::commit(const std::string& target) {
  const int error = platform::rename_at(m_folder->get(), m_name, target);
  if (error != 0) return error;
  m_committed = true;
  forget_temporary(m_status);
  return 0;
}

}  // namespace quillmar
