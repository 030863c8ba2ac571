#pragma once

#include <cstdint>
#include <string>

#include "files/file_outcome.h"
#include "files/file_rewrite.h"
#include "files/phrase_matcher.h"
#include "files/stream_search.h"
#include "platform/folder_listing.h"
#include "state/run_control.h"
#include "state/run_counters.h"
#include "state/search_settings.h"

namespace quillmar {

// One listed file to process.
struct FileJob {
  platform::SharedFolder folder;
  std::string name;  // inside folder
  std::string path;  // folder path, separator and name, as printed
};

// What every file of a run shares.
struct MatchContext {
  const SearchSettings& settings;
  const PhraseMatcher* matcher;  // null when the phrase is empty
  RunCounters& counters;         // for the shares of a descriptor shortage
  const RunControl& control;
  FileReport& report;
};

// What one processing thread keeps from file to file.
struct FileWorkerState {
  FileWorkerState(const RunControl& control, RunCounters& counters, std::size_t batch_files,
                  FileReport& report)
      : batch(control, report, batch_files, 64ull << 20, &counters) {}
  StreamBuffers buffers;
  RewriteBatch batch;
  // Set by match_file once the current file went to the batch, whatever happens after.
  bool handed_to_batch = false;
};

// Counts the phrase in the file and, in a replacement run, hands a file that holds it to the
// worker's rewrite batch, which tells the file's end (under `sequence`) to the report once the
// new content is in place or the old one kept. A file shorter than the phrase and a file that
// vanished or was swapped for a link since the listing are passed over in silence; a file that
// cannot be opened or read is passed over and told to the report as unreadable.
[[nodiscard]] FileOutcome match_file(const FileJob& job, std::uint64_t sequence,
                                     const MatchContext& context, FileWorkerState& state);

// A file without opening it (a run without a phrase): found, with its size, unless it vanished
// or was replaced by something else since the listing.
[[nodiscard]] FileOutcome list_file(const FileJob& job);

}  // namespace quillmar
