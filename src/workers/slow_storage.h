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

// Counts judged files or listings in rounds (of a few dozen by default): true at the end of a
// round in which many were slow, the sign that they come from the storage rather than memory.
class SlowCount {
 public:
  SlowCount() = default;
  // Rounds of `per_round` judgements, of which `slow_in_round` must be slow.
  SlowCount(unsigned per_round, unsigned slow_in_round)
      : m_per_round(per_round), m_slow_in_round(slow_in_round) {}
  [[nodiscard]] bool add(bool slow);

 private:
  unsigned m_per_round = 32;
  unsigned m_slow_in_round = 8;
  unsigned m_judged = 0;
  unsigned m_slow = 0;
};

// Judges whether storage is very slow: a round of 8, half of them very slow. A file or a
// listing that takes milliseconds is never one from memory, so few tell.
[[nodiscard]] inline SlowCount very_slow_count() {
  return SlowCount(8, 4);
}

// True when a file's search took long enough to have waited for the storage.
[[nodiscard]] bool file_was_slow(std::chrono::steady_clock::duration elapsed);
// True when it took as long as storage far away takes (a network share, a mounted bucket),
// where each operation is a round trip: many more operations in flight pay there.
[[nodiscard]] bool file_was_very_slow(std::chrono::steady_clock::duration elapsed);
// True when a listing took long enough, for its number of entries, to have waited for it.
[[nodiscard]] bool listing_was_slow(const platform::FolderListing& listing,
                                    std::chrono::steady_clock::duration elapsed);
// True when it took as long as a listing of storage far away takes.
[[nodiscard]] bool listing_was_very_slow(std::chrono::steady_clock::duration elapsed);

// The most file workers a run may have, how many of them start with it, and how many work
// once the storage is seen to be slow; the others start when it is seen to be very slow, or
// to share the last files.
[[nodiscard]] std::size_t file_worker_count(Verb verb);
[[nodiscard]] std::size_t workers_at_start(Verb verb, std::size_t file_workers);
[[nodiscard]] std::size_t workers_when_slow(Verb verb, std::size_t file_workers);

}  // namespace quillmar
