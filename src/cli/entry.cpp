#include "cli/entry.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/run_watch.h"
#include "cli/undo_command.h"
#include "platform/command_words.h"
#include "platform/console.h"
#include "platform/error_text.h"
#include "platform/folder_listing.h"
#include "platform/paths.h"
#include "platform/process_events.h"
#include "state/run_control.h"
#include "state/run_counters.h"
#include "undo/undo_journal.h"
#include "workers/report_text.h"
#include "workers/run_report.h"
#include "workers/search_run.h"

namespace quillmar {

namespace {

// The C++ runtime sets aside a reserve for exceptions as the program loads, to throw with when
// memory is out. Without that reserve, the first allocation to fail would abort the tool instead
// of throwing. An allocation larger than the reserve, tried first, tells that case.
constexpr std::size_t k_exception_reserve_probe = 128 * 1024;

void write_output(RunControl& control, std::string_view text) {
  control.note_output_error(platform::write_output(text));
}

// The wait for the final key, where someone can see the prompt; then the exit status.
int end_with_key(platform::ProcessEvents& events, const Console& console, RunControl& control,
                 bool words_ignored) {
  Stop stop;
  if (console.waits_for_key() && !control.output_lost && !control.output_failed) {
    (void)events.read_key();  // any key, or the end of input, ends the wait
    stop.signal_number = events.stop_signal();
  }
  return exit_status(control, stop, words_ignored);
}

// No walk enters the folder where replacements keep the old files for undo: a search would
// list them, and a replacement rewrite them.
void keep_journal_out_of_walks() {
  if (const auto identity = journal_identity())
    keep_out_of_walks(identity->first, identity->second);
}

// Says why a replacement must not start, if it must not: true then. It is checked before the
// question, so that nobody confirms a run that cannot do what it says.
bool refuse_replacement(const SearchSettings& settings) {
  if (settings.dir.empty()) {
    // A forgotten dir must never rewrite every file of the machine.
    say("no dir given; a replacement does not start from the root by default: give dir " +
        platform::root_folder() + " to mean it");
    return true;
  }
  if (settings.ss.empty()) {
    say("no ss given; a replacement needs a phrase");
    return true;
  }
  // Opening it is the check: the walk lists it, and a folder of very many entries is not read
  // twice for the question.
  const platform::OpenResult start = platform::open_start_folder(settings.dir);
  if (!start.handle.valid()) {
    say_about(settings.dir, platform::error_text(start.error));
    return true;
  }
  return false;
}

int run_command(platform::ProcessEvents& events, const CommandLine& command) {
  Console console;
  console.keys = events.input_is_terminal();
  console.output = platform::output_is_terminal();
  console.error = platform::error_is_terminal();
  console.redraws = platform::terminal_redraws_lines();
  RunControl control;
  const Stop none;

  switch (command.outcome) {
    case CommandOutcome::usage:
      write_output(control, usage_text());
      return end_with_key(events, console, control, false);
    case CommandOutcome::empty_verb:
      return end_with_key(events, console, control, false);
    case CommandOutcome::wrong_parameter:
      write_output(control, "Wrong parameter...\n");
      say("'" + path_for_error(command.wrong_verb) +
          "' is not find, replace or undo; see quillmar --help");
      write_output(control, "Press any key...\n");
      return end_with_key(events, console, control, true);
    case CommandOutcome::help:
      write_output(control, help_text());
      return exit_status(control, none, false);
    case CommandOutcome::version:
      write_output(control, version_text());
      return exit_status(control, none, false);
    case CommandOutcome::undo:
      return run_undo_command(events, command, console.echo_on_error());
    case CommandOutcome::run:
      break;
  }

  for (const CommandWarning& warning : command.warnings) {
    say(warning.message);
  }
  const bool words_ignored = command.words_ignored();
  const SearchSettings& settings = command.settings;
  std::unique_ptr<UndoJournal> journal;  // where a replace run keeps what it replaces
  if (settings.verb == Verb::replace) {
    if (words_ignored) {
      // A word passed over may have been meant as the phrase, the replacement or the folder:
      // a typo must never become a rewrite.
      write_output(control, "Wrong parameter...\n");
      return exit_status(control, none, true);
    }
    if (refuse_replacement(settings)) return k_status_trouble;
    if (OpenFailure why; !(journal = UndoJournal::open(settings, why))) {
      say("no undo for this run: " + path_for_error(why.path) + ": " +
          platform::error_text(why.error));
    }
    keep_journal_out_of_walks();
    control.undo_journal = journal.get();
    const std::string echo = parameter_echo(settings);
    write_output(control, echo);
    if (control.output_lost || control.output_failed) return exit_status(control, none, false);
    if (console.echo_on_error()) platform::write_error(echo);
    const int key = events.read_key();
    if (events.stop_signal() != 0) return platform::stop_exit_status(events.stop_signal());
    // The answer ends the question's line, so the run's first line is a line of its own.
    write_output(control, "\n");
    if (console.echo_on_error()) platform::write_error("\n");
    if (key != 'y' && key != 'Y') {
      // A declined or unanswered question must not pass for a run that found nothing to do:
      // in a scheduled job a forgotten `echo y |` would otherwise go unnoticed.
      say("not confirmed; nothing was rewritten");
      const int status = exit_status(control, none, false);
      return status != 0 ? status : k_status_failed;
    }
    if (control.output_lost || control.output_failed) return exit_status(control, none, false);
    events.begin_answer_tail(key);
  } else {
    keep_journal_out_of_walks();  // a search never lists the old files kept for undo
    if (settings.dir.empty()) {
      say("no dir given: searching the whole file system from " + platform::root_folder());
    }
  }
  const Stop stop = run_search(events, console, control, settings, words_ignored);
  if (journal != nullptr) {
    journal->close();
    // For the person at the terminal; a script or scheduled job gets no message on a run that
    // went well (some shells take any line there for a failure).
    if (const std::uint64_t placed = journal->files_placed(); placed != 0 && console.error) {
      say("to put the " + std::to_string(placed) + " replaced file(s) back: quillmar undo");
    }
  }
  if (stop.by_key) {
    say_stopped_by_key(stop.files_done);
  }
  if (stop.by_key || stop.signal_number != 0 || stop.final_key) {
    return exit_status(control, stop, words_ignored);
  }
  return end_with_key(events, console, control, words_ignored);
}

// Whether a failing allocation can still be met as an exception: memory use only grows from
// the load to here, so if the reserve could not be made then, this fails too.
bool exceptions_can_be_thrown() {
  void* volatile probe = std::malloc(k_exception_reserve_probe);  // volatile: kept as written
  const bool made = probe != nullptr;
  std::free(probe);
  return made;
}

}  // namespace

int run_main(int argc, char** argv) {
  const platform::MissingStreams missing = platform::open_missing_standard_streams();
  if (missing.output) {
    // Whoever closed it could never learn what a run did: nothing is started. Without standard
    // error the status alone tells (a closed standard error does not stop a run).
    say("standard output is closed; nothing is done");
    return k_status_trouble;
  }
  escape_paths_shown(platform::output_is_terminal(), platform::error_is_terminal());
  platform::raise_open_file_limit();
  if (!exceptions_can_be_thrown()) {
    say("out of memory");
    return k_status_trouble;
  }
  try {
    platform::ProcessEvents events;
    const std::vector<std::string> given = platform::command_words(argc, argv);
    const std::vector<std::string_view> words(given.begin(), given.end());
    return run_command(events, parse_command_line(words));
  } catch (const std::bad_alloc&) {
    // Reached after the run's threads were joined and the terminal was given back.
    say("out of memory");
    return k_status_trouble;
  } catch (const std::exception& error) {
    // Any other failure the main thread meets (a thread the system would not start) ends the
    // tool the same way, with its reason, instead of an abort.
    say(error.what());
    return k_status_trouble;
  }
}

}  // namespace quillmar
