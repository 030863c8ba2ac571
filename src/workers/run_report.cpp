/*
 * Turns what the walk and the file workers report into counters, ordered result lines and messages
 * on standard error. Every line reaches the ordered output through hand_in, which afterwards
 * lowers files_in_flight. A file that goes to a rewrite is counted in file_done, but it is handed
 * in only by rewrite_ended. Failures set flags on the run control: an unreadable file or folder
 * sets read_failed, and a file that was not rewritten sets work_failed. Running out of memory sets
 * read_failed and also asks the run to stop.
 */
#include "workers/run_report.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/console.h"
#include "platform/error_text.h"
#include "workers/report_text.h"

namespace quillmar {

void say(std::string_view message) {
  // A short message is put together on the stack: "out of memory" must not need memory.
  std::array<char, 512> line;
  // Counts the prefix and the line end: a 510-byte message needs 10 + 510 + 1 = 521 bytes, more
  // than 512, and so it takes the allocating path.
  if (k_message_prefix.size() + message.size() + 1 > line.size()) {
    platform::write_error(format_message(message));
    return;
  }
  char* end = std::copy(k_message_prefix.begin(), k_message_prefix.end(), line.data());
  end = std::copy(message.begin(), message.end(), end);
  *end++ = '\n';
  platform::write_error(std::string_view(line.data(), static_cast<std::size_t>(end - line.data())));
}

void say_about(std::string_view path, std::string_view reason) {
  platform::write_error(format_file_error(path, reason));
}

RunReport::RunReport(bool lines, RunCounters& counters, RunControl& control, OrderedOutput& output)
    : m_lines(lines), m_counters(counters), m_control(control), m_output(output) {}

void RunReport::hand_in(std::uint64_t sequence, std::string line) {
  m_output.deliver(sequence, std::move(line), m_control);
  // The file let go of all it held: a wait for descriptors may go on.
  m_counters.files_in_flight.fetch_sub(1);
}

void RunReport::file_done(std::uint64_t sequence, std::string_view path,
                          const FileOutcome& outcome) {
  m_counters.files_examined.fetch_add(1, std::memory_order_relaxed);
  // A file passed over still fills its sequence slot, with empty text, so the lines after it are
  // not held back.
  if (outcome.result == FileOutcome::Result::passed_over) {
    hand_in(sequence, {});
    return;
  }
  m_counters.files_found.fetch_add(1, std::memory_order_relaxed);
  m_counters.total_coincidences.fetch_add(outcome.count, std::memory_order_relaxed);
  // The counts of a file being rewritten are added now, before its rewrite ends, however that
  // rewrite turns out.
  if (outcome.result == FileOutcome::Result::rewriting) return;  // shown once it ends
  hand_in(sequence,
          m_lines ? format_result_line(path, outcome.size, outcome.count) : std::string());
}

void RunReport::file_skipped(std::uint64_t sequence) {
  hand_in(sequence, {});
}

void RunReport::rewrite_ended(const RewriteEnd& end) {
  // Only a file that holds its new content is listed as rewritten.
  hand_in(end.sequence, end.in_place && m_lines ? format_result_line(end.path, end.size, end.count)
                                                : std::string());
}

void RunReport::notice(const FileNotice& notice) {
  using Kind = FileNotice::Kind;
  switch (notice.kind) {
    case Kind::unreadable:
      say_about(notice.path, platform::error_text(notice.error));
      m_control.read_failed.store(true);
      return;
    case Kind::not_rewritten: {
      std::string reason(notice.what);
      // An error of 0 adds no system text, so the reason is only what.
      if (notice.error != 0) reason += ": " + platform::error_text(notice.error);
      say_about(notice.path, reason);
      m_control.work_failed.store(true);
      return;
    }
    case Kind::stopped:
      say_about(notice.path, notice.what);
      return;
    case Kind::waiting_for_lock:
      say("waiting for a lock held by another program: " + path_for_error(notice.path));
      return;
    case Kind::overlap:
      // Unlike the other notices, this line is written without the tool's prefix.
      platform::write_error("Overflow! " + path_for_error(notice.path) + "\n");
      return;
    case Kind::out_of_memory:
      out_of_memory();
      return;
  }
}

void RunReport::cannot_list(std::string_view path, int error) {
  // Reported as an unreadable path, so a folder that cannot be listed also sets read_failed.
  notice({FileNotice::Kind::unreadable, path, {}, error});
}

void RunReport::out_of_memory() {
  // exchange lets only the first thread that runs out of memory write the message, while every
  // call sets the flags.
  if (!m_out_of_memory_said.exchange(true)) say("out of memory; the run stops");
  m_control.read_failed.store(true);
  m_control.stop_requested.store(true);
}

void RunReport::run_ended() {
  // Flushing first puts the gathered lines before the summary. A stopped run gets no summary, and
  // a failure to write the summary is noted on the control.
  m_output.flush(m_control);
  if (m_control.stopping()) return;
  m_control.note_output_error(platform::write_output(
      format_summary(m_counters.files_found, m_counters.total_coincidences)));
}

void RunReport::run_abandoned() {
  m_output.abandon(m_control);
}

}  // namespace quillmar
