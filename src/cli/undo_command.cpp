/*
 * Runs the undo command and returns its exit status. It refuses to start when any command-line
 * word was ignored. Otherwise UndoRun finds the newest run, and the offer is written to standard
 * output, and also to standard error when asked. One key is read, and only on Y does put_back
 * restore the files. Each file put back is named on standard output, and a summary with the counts
 * comes last.
 */
#include "cli/undo_command.h"

#include <string>

#include "platform/console.h"
#include "platform/error_text.h"
#include "undo/journal_folder.h"
#include "undo/undo_run.h"
#include "workers/report_text.h"
#include "workers/run_report.h"

namespace quillmar {

namespace {

// 1 means something stayed as it was: nothing to undo, a declined question, or a file left as it
// is. 2 means the command could not do its work.
constexpr int k_undo_status_left = 1;
constexpr int k_undo_status_trouble = 2;

// What undo would take back, ending with its question.
std::string offer_text(const UndoRun& undo) {
  const RunHeader& h = undo.record().header;
  std::string text = "The last replace run:\n\n";
  text += "Search dir " + h.root + "\n";
  text += "Mask " + h.mask + "\n";
  text += "Phrase in file to search \"" + h.phrase + "\"\n";
  text += "Replace with \"" + h.replacement + "\"\n";
  text += "When " + utc_time_text(h.time) + "\n";
  text += "Files replaced " + std::to_string(undo.files()) + "\n\n";
  text += "Kept for undo: " + keeping_rules_text() + "\n\n";
  text += "Do undo? (Y)";
  return text;
}

}  // namespace

int run_undo_command(platform::ProcessEvents& events, const CommandLine& command,
                     bool echo_on_error) {
  if (command.words_ignored()) {
    for (const CommandWarning& warning : command.warnings) {
      say(warning.message);
    }
    // A word that was meant for something must not be passed over by a command that rewrites.
    (void)platform::write_output("Wrong parameter...\n");
    return k_undo_status_trouble;
  }
  UndoRun undo;
  switch (undo.find()) {
    case UndoRun::Found::run:
      break;
    case UndoRun::Found::nothing:
      say("nothing to undo");
      return k_undo_status_left;
    case UndoRun::Found::busy:
      say("another undo is at work; nothing was put back");
      return k_undo_status_trouble;
    case UndoRun::Found::under_way:
      say("the last replace run is still under way; nothing was put back");
      return k_undo_status_trouble;
    case UndoRun::Found::failed:
      say_about(undo.journal_path(), undo.why());
      return k_undo_status_trouble;
  }
  const std::string offer = offer_text(undo);
  // When the offer cannot be written, no key is read, because the user cannot see what they would
  // confirm.
  if (const int error = platform::write_output(offer)) {
    say("write error: " + platform::error_text(error));
    return k_undo_status_trouble;
  }
  if (echo_on_error) platform::write_error(offer);
  const int key = events.read_key();
  // A stop signal while waiting for the key ends the command with the platform's stop status,
  // before anything is put back.
  if (events.stop_signal() != 0) return platform::stop_exit_status(events.stop_signal());
  (void)platform::write_output("\n");  // a failure shows again below
  if (echo_on_error) platform::write_error("\n");
  // Only y or Y confirms; any other key, Enter among them, leaves every file as it is.
  if (key != 'y' && key != 'Y') {
    say("not confirmed; nothing was put back");
    return k_undo_status_left;
  }
  // Keeps the first write failure; after it no more lines are written, but put_back still goes on
  // restoring files.
  int output_error = 0;
  const UndoRun::Outcome outcome = undo.put_back(
      [&](const std::string& path) {
        if (output_error == 0)
          output_error = platform::write_output(path_for_output(path) + " put back\n");
      },
      [](const std::string& path, const std::string& why) { say_about(path, why); });
  std::string summary = "\nFiles put back " + std::to_string(outcome.put_back) + "\n";
  if (outcome.left != 0) {
    summary += "Files left as they are " + std::to_string(outcome.left) + "\n";
  }
  if (output_error == 0) output_error = platform::write_output(summary);
  if (output_error != 0) {
    say("write error: " + platform::error_text(output_error));
  }
  // A file left as it is outranks a write failure: with 3 put back, 1 left and a failed write, the
  // status is 1, not 2.
  if (outcome.left != 0) return k_undo_status_left;
  return output_error != 0 ? k_undo_status_trouble : 0;
}

}  // namespace quillmar
