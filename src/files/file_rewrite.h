#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/content_digest.h"
#include "files/file_outcome.h"
#include "files/pending_temporary.h"
#include "files/phrase_matcher.h"
#include "files/stream_search.h"
#include "platform/file_handle.h"
#include "platform/file_status.h"
#include "platform/folder_listing.h"
#include "state/run_control.h"
#include "state/run_counters.h"

namespace quillmar {

class OldFileKeeping;

// A file to rewrite: opened, locked and measured by the caller.
struct RewriteRequest {
  platform::SharedFolder folder;
  std::string name;  // inside folder
  std::string path;  // as printed
  platform::FileHandle source;
  platform::FileStatus status;  // taken when the file was first read
  std::uint64_t sequence = 0;   // the file's number in the run's output
  std::uint64_t count = 0;      // the coincidences in it
  // When descriptors run short before anything is written: true hands the request back (the
  // caller tries again once it is alone), false waits for descriptors as long as others come
  // back.
  bool may_hand_back = false;
};

// Rewrites files through temporaries in their folders, so that at every instant each file is
// either its old content or its complete new content. The temporary has no name while it is
// written (where the file system allows), so a killed run leaves nothing behind; it gets the
// old file's owner, group, extended attributes (ACLs too), mode and inode flags, and keeps the
// holes of a sparse file. A written temporary waits in the batch; commit() brings all waiting
// temporaries to disk with one sync per file system and only then names each and renames it
// over its file. A read-only file, one whose owner, attributes or flags cannot be kept, and one
// that changed in any way since it was read are left as they are: a change shows in the
// file's status (identity, size, times, mode, owner, group), and where its timestamps are too
// coarse to show every change) its content is compared with the bytes read, right before the
// rename. A failure leaves the file as it was, removes the temporary, and tells the report the
// file and the reason; so does a rewrite abandoned because the run stops. Every request ends
// in one rewrite_ended() of the report, so that only files that hold their new content are
// listed. When files to rewrite come slowly, a batch is committed
// once its first temporary has waited a while, so that its sync and renames overlap the rest
// of the run.
class RewriteBatch {
 public:
  // Without `counters`, a rewrite that finds no descriptor free does not wait for one.
  RewriteBatch(const RunControl& control, FileReport& report, std::size_t max_files = 128,
               std::uint64_t max_bytes = 64ull << 20, RunCounters* counters = nullptr);
  ~RewriteBatch();
  RewriteBatch(const RewriteBatch&) = delete;
  RewriteBatch& operator=(const RewriteBatch&) = delete;

  // Writes the new content of the file; the file keeps its old content until commit(). From
  // the call on, the batch ends the request with one rewrite_ended(), also when this throws;
  // but false when it handed the request back for want of descriptors (see may_hand_back),
  // with nothing written, said or ended.
  [[nodiscard]] bool rewrite(RewriteRequest request, const PhraseMatcher& matcher,
                             std::string_view replacement, StreamBuffers& buffers);
  void commit();
  // Commits the batch when its first temporary has waited long enough.
  void commit_if_due();
  [[nodiscard]] bool empty() const { return m_pending.empty(); }

 private:
  struct Pending {
    // Declared before the temporary, so that a temporary that goes is removed before the
    // source, and with it the file's lock, is let go.
    RewriteRequest request;
    PendingTemporary temp;
    // Set where the file's timestamps could hide a change made while it was rewritten: the
    // bytes read are then compared with the file again right before the rename.
    bool check_content = false;
    ContentDigest content;
    // The undo journal's entry of the old file, once kept; 0 while it is not.
    std::uint64_t journal_entry = 0;
  };

  void fail(const std::string& path, std::string_view what, int error);
  enum class Written {
    left,         // the file is left as it is (reported where that is a failure)
    same,         // the new content would equal the old: nothing to write
    pending,      // the temporary waits in the batch
    handed_back,  // descriptors ran short, and the request may be handed back
  };
  Written write_temporary(RewriteRequest& request, const PhraseMatcher& matcher,
                          std::string_view replacement, StreamBuffers& buffers);
  // Puts one written temporary in place of its file; false when the file is left as it is.
  bool put_in_place(Pending& pending, const std::set<std::uint64_t>& failed_devices);
  void finish(RewriteRequest& request, bool in_place);
  // Gives the written temporary the old file's owner, group, extended attributes and mode (its
  // inode flags it got at creation); false, with the failure reported, when some of it cannot
  // be kept.
  bool keep_metadata(const Pending& pending, platform::NativeHandle temp_fd);
  int rename_once_let_go(Pending& pending, platform::NativeHandle folder_fd);
  // Keeps the old file of every waiting temporary in the undo journal; a file that could not
  // be kept is reported and keeps journal_entry 0.
  void keep_for_undo(OldFileKeeping& journal);
  // Brings what keep_for_undo wrote to disk, unless the syncs of the batch's file systems (all
  // of `synced` but those `failed` or flushed file by file) did; where that fails, no file
  // kept is put in place.
  void make_undo_durable(OldFileKeeping& journal, const std::set<std::uint64_t>& synced,
                         const std::set<std::uint64_t>& failed,
                         const std::set<std::uint64_t>& per_file);

  const RunControl& m_control;
  FileReport& m_report;
  RunCounters* m_counters;
  std::size_t m_max_files;
  std::uint64_t m_max_bytes;
  std::uint64_t m_bytes = 0;
  std::chrono::steady_clock::time_point m_first_written;  // of the batch's first temporary
  std::vector<Pending> m_pending;
};

}  // namespace quillmar
