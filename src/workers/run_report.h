#pragma once

// What a run tells its user: the counters, the result lines in the walk's order, and every
// message on standard error, all formed and written here.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/file_outcome.h"
#include "state/run_control.h"
#include "state/run_counters.h"
#include "workers/ordered_output.h"

namespace quillmar {

// Writes one message of the tool to standard error, as a line of its own after the tool's name.
void say(std::string_view message);
// The same about one path: "<path>: <reason>", the path escaped as paths on standard error are.
void say_about(std::string_view path, std::string_view reason);

// Where everything a run has to tell ends: the walk and the file work hand over what happened,
// and this keeps the counters, forms each file's line (when the run shows lines) and hands it
// to the ordered output, writes every message, and marks what failed. Every file of the walk
// is handed over exactly once, by file_done() or file_skipped(), or, for a file that went to a
// rewrite, by its rewrite_ended(): the lines after it wait for it.
class RunReport final : public FileReport {
 public:
  // `lines`: whether each file with the phrase gets a line, or only the summary is shown.
  RunReport(bool lines, RunCounters& counters, RunControl& control, OrderedOutput& output);

  // A file was examined; a file that went to a rewrite is counted now and shown at its end.
  void file_done(std::uint64_t sequence, std::string_view path, const FileOutcome& outcome);
  // A file the run did not get to (it stops): its place in the output is handed in empty.
  void file_skipped(std::uint64_t sequence);
  void rewrite_ended(const RewriteEnd& end) override;
  void notice(const FileNotice& notice) override;
  // A folder of the walk that could not be listed: the run was not read in full.
  void cannot_list(std::string_view path, int error);
  // Memory ran out: said once, and the run stops between files.
  void out_of_memory();
  // Once every file was handed over: writes what is left of the lines, then the summary
  // unless the run was stopped.
  void run_ended();
  // A stopped run that ends without waiting for files still in progress: writes the lines of
  // every file done, past those that never came.
  void run_abandoned();

 private:
  void hand_in(std::uint64_t sequence, std::string line);

  const bool m_lines;
  RunCounters& m_counters;
  RunControl& m_control;
  OrderedOutput& m_output;
  std::atomic<bool> m_out_of_memory_said{false};
};

}  // namespace quillmar
