#include "cli/run_watch.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/error_text.h"
#include "state/run_counters.h"
#include "workers/report_text.h"
#include "workers/run_report.h"
#include "workers/search_run.h"

namespace quillmar {

namespace {

// The status line of a long run: shown once the run has gone on this long, then redrawn at
// most this often.
constexpr auto k_progress_delay = std::chrono::seconds(1);
constexpr auto k_progress_interval = std::chrono::milliseconds(100);

// How long a stopped run may go without a file done before it ends without waiting. A run
// stops between files and within a read, so it ends at once; a run that makes no progress for
// this long waits for storage that does not answer (a hung share: a read there may block for
// minutes, and only the end of the process frees it).
constexpr auto k_stop_grace = std::chrono::milliseconds(700);

}  // namespace

void say_stopped_by_key(std::uint64_t files_done) {
  say("stopped by a key after " + std::to_string(files_done) + " file(s)");
}

int exit_status(const RunControl& control, const Stop& stop, bool words_ignored) {
  if (control.output_failed) {
    say("write error: " + platform::error_text(control.output_error.load()));
  }
  if (control.work_failed) return k_status_failed;
  if (stop.signal_number != 0) return platform::stop_exit_status(stop.signal_number);
  if (stop.by_key) return platform::stop_exit_status(SIGINT);
  if (control.output_lost) return platform::closed_output_exit_status();
  if (control.output_failed || words_ignored) return k_status_trouble;
  return control.read_failed ? k_status_trouble : 0;
}

namespace {

// Ends the process for a stopped run whose files in progress wait for storage that does not
// answer: the lines of every file done are written, then why the run did not wait. A file in
// progress keeps its old content or has its complete new one, as after any sudden end.
[[noreturn]] void end_without_waiting(SearchRun& run, const RunCounters& counters,
                                      const RunControl& control, const Stop& stop,
                                      bool words_ignored) {
  run.abandon();
  platform::clear_status();
  if (stop.by_key) {
    say_stopped_by_key(counters.files_examined.load());
  }
  say("ended without waiting for the storage, which did not answer within a second; files in "
      "progress hold their old or their new content");
  std::_Exit(exit_status(control, stop, words_ignored));
}

std::string progress_text(const RunCounters& counters) {
  std::string text = std::to_string(counters.folders_examined.load());
  text += " folders, ";
  text += std::to_string(counters.files_examined.load());
  text += " files examined; ";
  text += std::to_string(counters.files_found.load());
  text += " files found, ";
  text += std::to_string(counters.total_coincidences.load());
  text += " coincidences";
  return message_text(text);
}

}  // namespace

Stop run_search(platform::ProcessEvents& events, const Console& console, RunControl& control,
                const SearchSettings& settings, bool words_ignored) {
  using Clock = std::chrono::steady_clock;
  RunCounters counters;
  SearchRun run(settings, counters, control, [&events] { events.signal_run_finished(); });
  Stop stop;
  bool watch_keys = true;
  // What a key, a stop signal or the end of input means for the run; true once it is over.
  const auto take = [&](platform::WaitOutcome outcome) {
    switch (outcome) {
      case platform::WaitOutcome::run_finished:
        return true;
      case platform::WaitOutcome::key:
        if (counters.active_workers.load() == 0) {
          // Every worker is done and the summary is on its way: a key now is the answer to
          // its prompt, not a stop of a run that has ended.
          stop.final_key = true;
          return true;
        }
        if (stop.signal_number == 0) stop.by_key = true;
        control.stop_requested = true;
        watch_keys = false;
        return false;
      case platform::WaitOutcome::stop_signal:
        stop.signal_number = events.stop_signal();
        stop.by_key = false;
        control.stop_requested = true;
        watch_keys = false;
        return false;
      case platform::WaitOutcome::end_of_input:
        watch_keys = false;  // no more keys will come; the run goes to its end
        return false;
      case platform::WaitOutcome::timeout:
        return false;  // time to redraw the status line
    }
    return false;
  };
  // Where the run has no thread of its own and this thread does the files, keys and stop
  // signals are looked at between files.
  run.watch_between_files([&] {
    if (!control.stopping()) (void)take(events.wait(watch_keys, 0));
  });
  try {
    run.launch_mask_workers(settings.mask);
    const auto started = Clock::now();
    auto drawn = started - k_progress_interval;
    // Since when a stopped run has not moved, and where it stood then.
    std::optional<Clock::time_point> still_since;
    std::array<std::uint64_t, 3> still_at{};
    // Drawn under the console's lock only while the summary is still to come.
    const auto still_running = [&] {
      return counters.active_workers.load() > 0 && !control.stopping();
    };
    for (bool finished = false; !finished;) {
      int timeout_ms = -1;
      if (console.shows_progress()) {
        const auto now = Clock::now();
        auto next = started + k_progress_delay;
        if (now >= next) {
          if (now - drawn >= k_progress_interval) {
            platform::show_status(progress_text(counters), still_running);
            drawn = now;
          }
          next = drawn + k_progress_interval;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
        timeout_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
      }
      if (control.stopping()) {
        const auto now = Clock::now();
        // Folders listed, files examined and files whose rewrite ended: each tells a thread
        // that got on.
        const std::array<std::uint64_t, 3> at = {counters.folders_examined.load(),
                                                 counters.files_examined.load(),
                                                 counters.files_in_flight.load()};
        if (!still_since || at != still_at) {
          still_since = now;
          still_at = at;
        }
        if (now - *still_since >= k_stop_grace) {
          end_without_waiting(run, counters, control, stop, words_ignored);
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*still_since + k_stop_grace - now);
        const int grace_ms = static_cast<int>(left.count());
        timeout_ms = timeout_ms < 0 ? grace_ms : std::min(timeout_ms, grace_ms);
      }
      finished = take(events.wait(watch_keys, timeout_ms));
    }
  } catch (...) {
    control.stop_requested = true;  // the workers stop between files before `run` is joined
    throw;
  }
  run.join();
  platform::clear_status();
  stop.files_done = counters.files_examined.load();
  return stop;
}

}  // namespace quillmar
