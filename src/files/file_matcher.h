#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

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
  RunCounters& counters;
  RunControl& control;
};

// What one processing thread keeps from file to file.
struct FileWorkerState {
  FileWorkerState(RunControl& control, RunCounters& counters, std::size_t batch_files,
                  RewriteDone rewrite_done)
      : batch(control, batch_files, 64ull << 20, std::move(rewrite_done), &counters) {}
  StreamBuffers buffers;
  RewriteBatch batch;
  // Set by match_file once the current file went to the batch, whatever happens after.
  bool handed_to_batch = false;
};

// Counts the phrase in the file and, when it occurs, counts the file and (in a replacement run)
// rewrites it. Returns the result line to print, or an empty text; nothing when the file went
// to the worker's rewrite batch, which hands in its line (under `sequence`) once the new
// content is in place, or an empty text once it is not. A file shorter than the
// phrase and a file that vanished or was swapped for a link since the listing are passed over
// in silence; a file that cannot be opened or read is named on standard error and marks the
// run as not read in full.
[[nodiscard]] std::optional<std::string> match_file(const FileJob& job, std::uint64_t sequence,
                                                    const MatchContext& context,
                                                    FileWorkerState& state);

// Reports a file without opening it (a run without a phrase): its size, zero coincidences.
[[nodiscard]] std::string list_file(const FileJob& job, const MatchContext& context);

}  // namespace quillmar
