#pragma once

// Taking back the newest replace run of the undo journal.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/file_handle.h"
#include "undo/journal_folder.h"
#include "undo/journal_record.h"

namespace quillmar {

// Finds the newest run of the journal and puts back what it replaced. It holds the journal's
// lock from find() on, so two undos never act at once.
class UndoRun {
 public:
  enum class Found {
    run,        // a run to offer
    nothing,    // the journal holds no run
    busy,       // another undo holds the journal
    under_way,  // the newest run is a replace still going on
    failed,     // the journal cannot be read; see why()
  };
  [[nodiscard]] Found find();
  [[nodiscard]] const std::string& why() const { return m_why; }
  [[nodiscard]] const RunRecord& record() const { return m_record; }
  // The files the run replaced (as far as its record tells: a killed run may not have
  // replaced the last of them).
  [[nodiscard]] std::uint64_t files() const { return m_files; }
  // The journal's folder, for messages.
  [[nodiscard]] const std::string& journal_path() const { return m_journal.path; }

  struct Outcome {
    std::uint64_t put_back = 0;
    std::uint64_t left = 0;  // changed since the run, or could not be put back
  };
  // Puts back every file still as the run left it, in the byte order of their paths, calling
  // `put_back` with the path of each, and `left` with the path and the reason for each left as it
  // is; then drops the run from the journal, so that the next undo offers the run before it. A file
  // that holds its old content already (the run never replaced it, or an undo cut short put it
  // back) counts as neither.
  Outcome put_back(
      const std::function<void(const std::string& path)>& put_back,
      const std::function<void(const std::string& path, const std::string& why)>& left);

 private:
  JournalFolder m_journal;
  platform::FileHandle m_lock;
  std::string m_run_name;
  platform::FileHandle m_run;
  RunRecord m_record;
  std::uint64_t m_files = 0;
  std::string m_why;
};

// "2026-12-14 03:43:31 UTC" for seconds since 1970.
[[nodiscard]] std::string utc_time_text(std::int64_t seconds);

}  // namespace quillmar
