#pragma once

#include <chrono>
#include <cstddef>

#include "platform/folder_listing.h"
#include "state/search_settings.h"

// When a run takes its files to come from slow storage (a cold disk, a share), and how it then
// works harder: more readers, and the folders ahead of the walk read ahead. A run from memory
// pays for none of it.
namespace quillmar {

// How many folders after the one being listed are read ahead once listings are slow.
inline constexpr std::size_t k_folders_ahead = 16;

// Counts judged files or listings in rounds of a few dozen: true at the end of a round in which
// many were slow, the sign that they come from the disk.
class SlowCount {
 public:
  [[nodiscard]] bool add(bool slow);

 private:
  unsigned m_judged = 0;
  unsigned m_slow = 0;
};

// True when a file's search took long enough to have waited for the storage.
[[nodiscard]] bool file_was_slow(std::chrono::steady_clock::duration elapsed);
// True when a listing took long enough, for its number of entries, to have waited for it.
[[nodiscard]] bool listing_was_slow(const platform::FolderListing& listing,
                                    std::chrono::steady_clock::duration elapsed);

// The most file workers a run may have, and how many of them start with it; the others start
// when the storage is seen to be slow, or to share the last files.
[[nodiscard]] std::size_t file_worker_count(Verb verb);
[[nodiscard]] std::size_t workers_at_start(Verb verb, std::size_t file_workers);

}  // namespace quillmar
