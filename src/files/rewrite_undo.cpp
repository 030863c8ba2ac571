// The part of a rewrite batch that keeps old files for undo, beside the rewrite itself.

#include <cstdint>
#include <set>

#include "files/file_rewrite.h"
#include "files/old_file_keeping.h"

namespace quillmar {

void RewriteBatch::keep_for_undo(OldFileKeeping& journal) {
  for (Pending& p : m_pending) {
    p.journal_entry = journal.keep({p.request.folder, p.request.name, p.request.path,
                                    p.request.source.get(), p.request.status, p.temp.kept()},
                                   m_report);
  }
}

void RewriteBatch::make_undo_durable(OldFileKeeping& journal, const std::set<std::uint64_t>& synced,
                                     const std::set<std::uint64_t>& failed,
                                     const std::set<std::uint64_t>& per_file) {
  std::set<std::uint64_t> whole;  // file systems brought to disk as a whole since the keeping
  for (const std::uint64_t device : synced) {
    if (failed.count(device) == 0 && per_file.count(device) == 0) whole.insert(device);
  }
  const int error = journal.make_durable(whole);
  if (error == 0) return;
  // Kept, but not surely on disk: a replacement now might not be taken back after a power cut.
  for (Pending& p : m_pending) {
    if (p.journal_entry == 0) continue;
    fail(p.request.path, "cannot keep the old content for undo; left as it is", error);
    journal.settle(p.journal_entry, false, p.request.folder->get(), p.request.name);
    p.journal_entry = 0;
  }
}

}  // namespace quillmar
