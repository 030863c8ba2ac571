#include "cli/entry.h"

#include <csignal>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "platform/console.h"
#include "platform/process_events.h"
#include "state/run_control.h"
#include "state/run_counters.h"
#include "workers/search_run.h"

namespace quillmar {

namespace {

constexpr int k_status_failed = 1;

int signal_status(int signal_number) {
  return 128 + signal_number;
}

// The wait for the final key: on a terminal one key press, elsewhere none.
int final_key(platform::ProcessEvents& events, int status) {
  if (!events.input_is_terminal()) return status;
  (void)events.read_key();
  return events.stop_signal() != 0 ? signal_status(events.stop_signal()) : status;
}

// Runs the search until it ends, a key is pressed or a stop signal arrives.
int run_search(platform::ProcessEvents& events, const SearchSettings& settings) {
  RunControl control;
  RunCounters counters;
  SearchRun run(settings, counters, control, [&events] { events.signal_run_finished(); });
  run.launch_mask_workers(settings.mask);

  int status = -1;  // set when the run is stopped early
  bool watch_keys = true;
  for (bool finished = false; !finished;) {
    switch (events.wait(watch_keys)) {
      case platform::WaitOutcome::run_finished:
        finished = true;
        break;
      case platform::WaitOutcome::key:
        if (status < 0) status = 0;
        control.stop_requested = true;
        watch_keys = false;
        break;
      case platform::WaitOutcome::stop_signal:
        status = signal_status(events.stop_signal());
        control.stop_requested = true;
        watch_keys = false;
        break;
      case platform::WaitOutcome::end_of_input:
        watch_keys = false;  // no more keys will come; the run goes to its end
        break;
    }
  }
  run.join();
  const bool stopped = status >= 0;
  if (control.work_failed) {
    status = k_status_failed;
  } else if ((control.read_failed || control.output_failed) && !stopped) {
    status = 2;
  }
  if (control.output_lost && !stopped) status = signal_status(SIGPIPE);
  if (stopped) return status;
  return final_key(events, status < 0 ? 0 : status);
}

}  // namespace

int run_main(int argc, char** argv) {
  platform::raise_open_file_limit();
  platform::ProcessEvents events;
  std::vector<std::string_view> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  const CommandLine command = parse_command_line(words);

  switch (command.outcome) {
    case CommandOutcome::usage:
      (void)platform::write_output(usage_text());
      return final_key(events, 0);
    case CommandOutcome::empty_verb:
      return final_key(events, 0);
    case CommandOutcome::wrong_parameter:
      (void)platform::write_output("Wrong parameter...\n");
      (void)platform::write_output("Press any key...\n");
      return final_key(events, 0);
    case CommandOutcome::run:
      break;
  }
  const SearchSettings& settings = command.settings;
  if (settings.verb == Verb::replace) {
    (void)platform::write_output(parameter_echo(settings));
    const int key = events.read_key();
    if (events.stop_signal() != 0) return signal_status(events.stop_signal());
    if (key != 'y' && key != 'Y') return final_key(events, 0);  // declined: nothing more
  }
  return run_search(events, settings);
}

}  // namespace quillmar
