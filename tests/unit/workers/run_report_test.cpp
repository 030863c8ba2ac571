// The run's reporter: which files get a line, what every notice says on standard error, and
// which of them mark the run as failed or not read in full.

#include "workers/run_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/captured_stream.h"
#include "workers/report_text.h"

namespace quillmar {
namespace {

using Result = FileOutcome::Result;

// A run's counters, control and gathered output around one reporter.
struct Reporting {
  // Members are built in their declared order, so counters, control and output exist before report
  // takes references to them.
  explicit Reporting(bool lines) : output(16, true), report(lines, counters, control, output) {}
  RunCounters counters;
  RunControl control;
  OrderedOutput output;
  RunReport report;
};

TEST(RunReport, LinesComeInOrderForFoundAndRewrittenFilesOnly) {
  struct Case {
    bool lines;
    std::string out;
  };
  const std::vector<Case> cases = {
      {true,
       "a size 10 coincidences 2\nc size 30 coincidences 1\n"
       "\n3 file(s) found. 7 coincidences.\n\nPress any key...\n"},
      {false, "\n3 file(s) found. 7 coincidences.\n\nPress any key...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines ? "with lines" : "summary only");
    const test::CapturedStream out(STDOUT_FILENO);
    Reporting run(c.lines);
    // Five files start in flight. Four file_done calls and one file_skipped bring the count to 0,
    // but files_examined counts only the four done.
    run.counters.files_in_flight = 5;
    // Handed over out of order: a rewrite ends after the files that follow it.
    run.report.file_done(1, "b", {Result::rewriting, 20, 4});
    run.report.file_done(2, "c", {Result::found, 30, 1});
    run.report.file_done(0, "a", {Result::found, 10, 2});
    run.report.file_skipped(4);
    run.report.file_done(3, "d", {Result::passed_over, 40, 0});
    // Its old content kept: counted as found, never listed as rewritten.
    run.report.rewrite_ended({1, "b", 20, 4, false});
    run.report.run_ended();
    EXPECT_EQ(out.text(), c.out);
    EXPECT_EQ(run.counters.files_examined, 4u);
    EXPECT_EQ(run.counters.files_in_flight, 0u);
  }
}

// A rewrite ending with true puts the file's line out at rewrite_ended, with the size and count it
// carries, and the summary counts it.
TEST(RunReport, RewrittenFileIsListedOnceItsContentIsInPlace) {
  const test::CapturedStream out(STDOUT_FILENO);
  Reporting run(true);
  run.counters.files_in_flight = 1;
  run.report.file_done(0, "f", {Result::rewriting, 7, 2});
  run.report.rewrite_ended({0, "f", 7, 2, true});
  run.report.run_ended();
  EXPECT_EQ(out.text(),
            "f size 7 coincidences 2\n\n1 file(s) found. 2 coincidences.\n\nPress any key...\n");
}

TEST(RunReport, EveryNoticeIsOneLineAndMarksWhatItMeans) {
  struct Case {
    std::string name;
    FileNotice notice;
    std::string err;
    bool read_failed;
    bool work_failed;
    bool stopping;
  };
  // Of these seven kinds, unreadable and out_of_memory set read_failed, not_rewritten sets
  // work_failed, and out_of_memory alone stops the run. When an error number is given, its system
  // text follows the reason; with no reason, as for unreadable, the text stands alone. Overlap is
  // written without the tool's prefix.
  const std::vector<Case> cases = {
      {"unreadable",
       {FileNotice::Kind::unreadable, "d/f", {}, EACCES},
       "quillmar: d/f: Permission denied\n",
       true,
       false,
       false},
      {"not rewritten, with the system's reason",
       {FileNotice::Kind::not_rewritten, "d/f", "cannot write the new content", ENOSPC},
       "quillmar: d/f: cannot write the new content: No space left on device\n",
       false,
       true,
       false},
      {"not rewritten, a reason of its own",
       {FileNotice::Kind::not_rewritten, "d/f", "read-only, left as it is"},
       "quillmar: d/f: read-only, left as it is\n",
       false,
       true,
       false},
      {"stopped",
       {FileNotice::Kind::stopped, "d/f", "stopped, left as it is"},
       "quillmar: d/f: stopped, left as it is\n",
       false,
       false,
       false},
      {"waiting for a lock",
       {FileNotice::Kind::waiting_for_lock, "d/f"},
       "quillmar: waiting for a lock held by another program: d/f\n",
       false,
       false,
       false},
      {"overlap", {FileNotice::Kind::overlap, "d/f"}, "Overflow! d/f\n", false, false, false},
      {"out of memory",
       {FileNotice::Kind::out_of_memory, {}},
       "quillmar: out of memory; the run stops\n",
       true,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture and a fresh reporter per case keep one notice's text and marks from reaching
    // the next.
    const test::CapturedStream err(STDERR_FILENO);
    Reporting run(true);
    run.report.notice(c.notice);
    EXPECT_EQ(err.text(), c.err);
    EXPECT_EQ(run.control.read_failed, c.read_failed);
    EXPECT_EQ(run.control.work_failed, c.work_failed);
    EXPECT_EQ(run.control.stopping(), c.stopping);
  }
}

// After out_of_memory(), the out_of_memory notice writes nothing more. Once the run is stopping,
// run_ended prints no summary, so standard output stays empty.
TEST(RunReport, OutOfMemoryIsSaidOnceAndStoppedRunHasNoSummary) {
  const test::CapturedStream out(STDOUT_FILENO);
  const test::CapturedStream err(STDERR_FILENO);
  Reporting run(true);
  run.counters.files_in_flight = 1;
  run.report.out_of_memory();
  run.report.notice({FileNotice::Kind::out_of_memory, {}});
  run.report.file_skipped(0);
  run.report.run_ended();
  EXPECT_EQ(err.text(), "quillmar: out of memory; the run stops\n");
  EXPECT_EQ(out.text(), "");
}

// say() adds k_message_prefix in front and a newline after; the 5000-byte message must come out
// whole, in one piece.
TEST(RunReport, LongMessageIsWrittenWhole) {
  const test::CapturedStream err(STDERR_FILENO);
  const std::string message(5000, 'm');
  say(message);
  EXPECT_EQ(err.text(), std::string(k_message_prefix) + message + "\n");
}

}  // namespace
}  // namespace quillmar
