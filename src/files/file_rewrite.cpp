#include "files/file_rewrite.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <thread>
#include <utility>

#include "files/descriptor_wait.h"
#include "files/old_file_keeping.h"
#include "files/shared_syncs.h"
#include "platform/file_attributes.h"
#include "platform/file_handle.h"
#include "platform/file_reading.h"
#include "platform/file_replacing.h"
#include "platform/file_status.h"
#include "platform/file_sync.h"
#include "platform/file_writing.h"
#include "platform/folder_listing.h"

namespace quillmar {

namespace {

// How long a rename refused for an open file is tried again: about a second.
constexpr int k_busy_rename_attempts = 20;
constexpr std::chrono::milliseconds k_busy_rename_pause{50};
// Not an errno value: the file changed after the run let go of it.
constexpr int k_changed_meanwhile = -1;

}  // namespace

RewriteBatch::RewriteBatch(const RunControl& control, FileReport& report, std::size_t max_files,
                           std::uint64_t max_bytes, RunCounters* counters)
    : m_control(control),
      m_report(report),
      m_counters(counters),
      m_max_files(max_files),
      m_max_bytes(max_bytes) {}

RewriteBatch::~RewriteBatch() {
  try {
    commit();
  } catch (...) {
    // Memory ran out while the last temporaries were put in place: those not in place yet go,
    // their files keep their old content, and the lines of these files do not come. The run
    // stops and says why.
    m_pending.clear();
    m_report.notice({FileNotice::Kind::out_of_memory, {}});
  }
}

void RewriteBatch::fail(const std::string& path, std::string_view what, int error) {
  m_report.notice({FileNotice::Kind::not_rewritten, path, what, error});
}

void RewriteBatch::finish(RewriteRequest& request, bool in_place) {
  m_report.rewrite_ended(
      {request.sequence, request.path, request.status.size, request.count, in_place});
}

bool RewriteBatch::keep_metadata(const Pending& pending, platform::NativeHandle temp_fd) {
  const std::string& path = pending.request.path;
  const platform::FileStatus& old = pending.request.status;
  // After the last write, which clears set-user-ID and set-group-ID and file capabilities:
  // owner first (a change of owner clears them too), then the attributes, then the mode (an
  // access ACL sets the group bits, and the mode is the last word on them).
  if (old.owner != pending.temp.status().owner || old.group != pending.temp.status().group) {
    if (const int error = platform::give_owner(temp_fd, old.owner, old.group)) {
      fail(path, "cannot keep the owner and group; left as it is", error);
      return false;
    }
  }
  const platform::AttributeCopy copied =
      platform::copy_attributes(pending.request.source.get(), temp_fd);
  if (copied.error != 0) {
    std::string what = "cannot keep the extended attributes";
    if (!copied.name.empty()) what += " (" + copied.name + ")";
    fail(path, what + "; left as it is", copied.error);
    return false;
  }
  const int mode_error = platform::give_mode(temp_fd, old.mode);
  const platform::StatusResult now = platform::status_of_handle(temp_fd);
  // The system drops set-group-ID in silence for a group the process is not in.
  if (mode_error != 0 || !now.status || now.status->mode != old.mode) {
    fail(path, "cannot keep the permissions; left as it is",
         mode_error != 0 ? mode_error : now.error);
    return false;
  }
  return true;
}

bool RewriteBatch::rewrite(RewriteRequest request, const PhraseMatcher& matcher,
                           std::string_view replacement, StreamBuffers& buffers) {
  Written written = Written::left;
  try {
    written = write_temporary(request, matcher, replacement, buffers);
  } catch (...) {
    // Memory running out: the file keeps its old content, and its end must still be told, once.
    finish(request, false);
    throw;
  }
  if (written == Written::handed_back) return false;
  if (written != Written::pending) {
    finish(request, written == Written::same);
    return true;
  }
  const auto written_at = std::chrono::steady_clock::now();
  if (m_pending.size() == 1) m_first_written = written_at;
  if (m_pending.size() >= m_max_files || m_bytes >= m_max_bytes ||
      batch_waited_long_enough(m_first_written, written_at)) {
    commit();
  }
  return true;
}

void RewriteBatch::commit_if_due() {
  if (!m_pending.empty() &&
      batch_waited_long_enough(m_first_written, std::chrono::steady_clock::now()))
    commit();
}

RewriteBatch::Written RewriteBatch::write_temporary(RewriteRequest& request,
                                                    const PhraseMatcher& matcher,
                                                    std::string_view replacement,
                                                    StreamBuffers& buffers) {
  // A file without a write bit is one its owner wants kept as it is, whoever runs the tool.
  if ((request.status.mode & 0222) == 0) {
    fail(request.path, "read-only, left as it is", 0);
    return Written::left;
  }
  const platform::InodeFlags flags = platform::inode_flags(request.source.get());
  if (flags.error != 0) {
    fail(request.path, "cannot read the inode flags", flags.error);
    return Written::left;
  }
  if (flags.locked) {
    fail(request.path, "immutable or append-only, left as it is", 0);
    return Written::left;
  }
  PendingTemporary temp;
  int created = temp.create(request.folder, request.name);
  if (created != 0 && platform::is_descriptor_shortage(created)) {
    if (request.may_hand_back) return Written::handed_back;
    commit();  // our own waiting rewrites hold descriptors too
    if (m_counters != nullptr) {
      DescriptorWait wait(*m_counters, m_control, 1);
      while (created != 0 && platform::is_descriptor_shortage(created) && wait.again()) {
        created = temp.create(request.folder, request.name);
      }
    }
  }
  if (created != 0) {
    fail(request.path, "cannot create a temporary file", created);
    return Written::left;
  }
  // From here on the temporary goes whenever `pending` does, unless it took the file's name.
  Pending pending{std::move(request), std::move(temp), false, {}};
  // The file is left as it is, and the request comes back to the caller.
  const auto give_up = [&] {
    request = std::move(pending.request);
    return Written::left;
  };
  const std::string& path = pending.request.path;

  // A second descriptor keeps the temporary, and its lock, until it is renamed or removed;
  // an unnamed temporary is named through it.
  int held = pending.temp.hold_open();
  if (held != 0 && platform::is_descriptor_shortage(held)) {
    if (pending.request.may_hand_back) {
      (void)give_up();
      return Written::handed_back;
    }
    commit();
    if (m_counters != nullptr) {
      DescriptorWait wait(*m_counters, m_control, 1);
      while (held != 0 && platform::is_descriptor_shortage(held) && wait.again()) {
        held = pending.temp.hold_open();
      }
    }
  }
  if (held != 0) {
    fail(path, "cannot create a temporary file", held);
    return give_up();
  }
  const platform::NativeHandle temp_fd = pending.temp.written();

  // Flags before the content: some (no copy-on-write) can only be given to an empty file.
  if (const int error = platform::give_inode_flags(temp_fd, flags)) {
    fail(path, "cannot keep the inode flags; left as it is", error);
    return give_up();
  }
  const platform::FileHandle& source = pending.request.source;
  const bool keep_holes = platform::has_holes(source.get(), pending.request.status.size);
  if (const int error = platform::rewind(source.get())) {
    fail(path, "cannot read the file", error);
    return give_up();
  }
  // Decided before the first byte is read: a change from then on is what must be seen.
  pending.check_content = change_may_go_unseen(pending.request.status);
  const RewriteOutcome out = rewrite_occurrences(
      source.get(), pending.request.status.size, temp_fd, matcher, replacement, buffers,
      &m_control.stop_requested, keep_holes, pending.check_content ? &pending.content : nullptr);
  if (out.overlap_seen) m_report.notice({FileNotice::Kind::overlap, path});
  if (out.stopped) {
    // Abandoned: the file keeps its old content, and is named so that nobody takes it for done.
    m_report.notice({FileNotice::Kind::stopped, path, "stopped, left as it is"});
    return give_up();
  }
  if (out.read_error != 0) {
    fail(path, "cannot read the file", out.read_error);
    return give_up();
  }
  if (out.write_error != 0) {
    fail(path, "cannot write the new content", out.write_error);
    return give_up();
  }
  const platform::StatusResult now = platform::status_of_handle(source.get());
  if (out.bytes_read != pending.request.status.size || !now.status ||
      !now.status->same_content_as(pending.request.status)) {
    fail(path, "the file changed while it was read; left as it is", 0);
    return give_up();
  }
  if (out.identical) {
    // Nothing would change: the file is left untouched, and holds its new content already.
    (void)give_up();
    return Written::same;
  }
  if (!keep_metadata(pending, temp_fd)) {
    return give_up();
  }
  if (const int error = pending.temp.close_written()) {
    fail(path, "cannot write the new content", error);
    return give_up();
  }
  m_bytes += pending.request.status.size;
  m_pending.push_back(std::move(pending));
  return Written::pending;
}

// A system that cannot replace a name whose file is open (Windows without POSIX renames)
// refuses while this run still holds the old file: it is let go, and the rename, which never
// half happens, is tried again for a moment while another program (a virus scanner, an
// editor) may still hold the file. Returns 0, errno, or k_changed_meanwhile when the file
// changed once it was let go.
int RewriteBatch::rename_once_let_go(Pending& p, platform::NativeHandle folder_fd) {
  (void)p.request.source.close();
  int error = EBUSY;
  for (int attempt = 0; attempt < k_busy_rename_attempts && error == EBUSY; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(k_busy_rename_pause);
    const platform::StatusResult now = platform::status_at(folder_fd, p.request.name);
    if (!now.status || !now.status->same_content_as(p.request.status)) return k_changed_meanwhile;
    error = p.temp.commit(p.request.name);
  }
  return error;
}

bool RewriteBatch::put_in_place(Pending& p, const std::set<std::uint64_t>& failed_devices) {
  const std::string& path = p.request.path;
  const platform::NativeHandle folder_fd = p.request.folder->get();
  // Every way out but the rename leaves the temporary to go with `p`.
  if (failed_devices.count(p.temp.status().device) != 0) {
    fail(path, "cannot bring the new content to disk", EIO);
    return false;
  }
  // Another run of this tool waits here for this file until its rename below is done.
  const platform::ReplacementGuard guard(p.request.status);
  if (!guard.held()) {
    fail(path, "cannot put the new content in place", EBUSY);
    return false;
  }
  // Another program may have written or replaced the file since it was read, or changed its
  // mode, owner or attributes, which the new file was given as they were then. The change
  // time shows any of these, so the file is taken over only as it is just before the
  // rename; a changed one is left to the change. Where the change time may not have moved,
  // the mode, owner and group are compared as well, and the content read again.
  const platform::StatusResult named = platform::status_at(folder_fd, p.request.name);
  const platform::StatusResult held = platform::status_of_handle(p.request.source.get());
  if (!named.status || !named.status->same_content_as(p.request.status) || !held.status ||
      !held.status->same_content_as(p.request.status)) {
    fail(path, "the file changed while it was rewritten; left as it is", 0);
    return false;
  }
  if (p.check_content) {
    ContentDigest now;
    if (const int error = digest_file(p.request.source.get(), now)) {
      fail(path, "cannot read the file", error);
      return false;
    }
    if (!(now == p.content)) {
      fail(path, "the file changed while it was rewritten; left as it is", 0);
      return false;
    }
  }
  if (const int error = p.temp.prepare_name()) {
    if (error == PendingTemporary::k_name_taken_over) {
      fail(path, "the new content was replaced by another program; left as it is", 0);
    } else {
      fail(path, "cannot put the new content in place", error);
    }
    return false;
  }
  int error = p.temp.commit(p.request.name);
  if (error == EBUSY) error = rename_once_let_go(p, folder_fd);
  if (error == k_changed_meanwhile) {
    fail(path, "the file changed while it was rewritten; left as it is", 0);
    return false;
  }
  if (error != 0) {
    fail(path, "cannot put the new content in place", error);
    return false;
  }
  return true;
}

void RewriteBatch::commit() {
  if (m_pending.empty()) return;
  // Every old file is kept for undo, and that is on disk, before any of them is replaced: kept
  // before the syncs, which then bring a journal on the same file system to disk too.
  OldFileKeeping* const journal = m_control.undo_journal;
  if (journal != nullptr) keep_for_undo(*journal);
  // One sync per file system brings every temporary's content to disk before any of them
  // takes a file's name, so a power cut never leaves a name on an incomplete file.
  const std::uint64_t ticket = take_sync_ticket();
  std::set<std::uint64_t> synced;
  std::set<std::uint64_t> failed_devices;
  std::set<std::uint64_t> per_file;  // file systems this process cannot flush as a whole
  for (const Pending& p : m_pending) {
    if (!synced.insert(p.temp.status().device).second) continue;
    const int error = sync_covering(p.temp.status().device, p.request.folder->get(), ticket);
    if (error == ENOTSUP) {
      per_file.insert(p.temp.status().device);
    } else if (error != 0) {
      failed_devices.insert(p.temp.status().device);
    }
  }
  for (const Pending& p : m_pending) {
    if (per_file.count(p.temp.status().device) == 0) continue;
    if (platform::flush_file(p.temp.kept()) != 0) failed_devices.insert(p.temp.status().device);
  }
  if (journal != nullptr) make_undo_durable(*journal, synced, failed_devices, per_file);
  for (Pending& p : m_pending) {
    const bool kept = journal == nullptr || p.journal_entry != 0;
    const bool in_place = kept && put_in_place(p, failed_devices);
    if (journal != nullptr && kept) {
      journal->settle(p.journal_entry, in_place, p.request.folder->get(), p.request.name);
    }
    finish(p.request, in_place);
  }
  // Removes the temporaries that were not put in place, then closes the sources, which
  // releases their locks.
  m_pending.clear();
  m_bytes = 0;
}

}  // namespace quillmar
