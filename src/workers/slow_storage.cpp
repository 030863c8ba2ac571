#include "workers/slow_storage.h"

#include <algorithm>
#include <thread>

namespace quillmar {

namespace {

// Readers a search may have at most: as many as storage far away rewards (a share with a
// round trip of a millisecond serves 64 operations at once about 64 times as fast as one).
// A thread waiting for a read uses no core, and its buffer takes only the pages it filled.
constexpr std::size_t k_max_file_workers = 64;
// Readers a search adds while files come from a local disk rather than from memory: a disk
// takes many reads at once.
constexpr std::size_t k_extra_readers = 14;
// A file whose search takes this long most likely waited for the disk: a small file in memory
// takes a few microseconds, one read from a disk a few hundred. A large file counts as slow
// too, which costs nothing: more readers do not slow a search of large files. When a quarter
// of a worker's last files (or of the walker's last listings) were slow, the extra readers
// start.
constexpr std::chrono::microseconds k_slow_file{100};
// A file that takes this long waited for several round trips of storage far away (an open,
// a read and a close of a small file over a network): a local disk, even cold, serves a small
// file in a fraction of it.
constexpr std::chrono::microseconds k_very_slow_file{2000};
// A listing that takes this long did the same (an open, a read or two and a close).
constexpr std::chrono::microseconds k_very_slow_listing{2000};
// A folder of a few entries in memory is listed in about 10 microseconds, one from the disk
// in 80 or more; each entry adds about a third of a microsecond in memory (measured: 1,000
// entries in 280 to 340 microseconds). A listing that took longer than this, and this for
// each entry, is taken for one that waited for the disk. The walker lists one folder at a
// time, so a folder from the disk holds the whole walk up, and the readers wait for files:
// once many listings are slow, the folders ahead of the walk are read ahead.
constexpr std::chrono::microseconds k_slow_listing{40};
constexpr std::chrono::nanoseconds k_listing_per_entry{1000};

std::size_t core_count() {
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

}  // namespace

bool SlowCount::add(bool slow) {
  if (slow) ++m_slow;
  if (++m_judged < m_per_round) return false;
  const bool many = m_slow >= m_slow_in_round;
  m_judged = 0;
  m_slow = 0;
  return many;
}

bool file_was_slow(std::chrono::steady_clock::duration elapsed) {
  return elapsed >= k_slow_file;
}

bool listing_was_slow(const platform::FolderListing& listing,
                      std::chrono::steady_clock::duration elapsed) {
  const std::size_t entries = listing.file_count + listing.folders.size();
  return elapsed >= k_slow_listing + entries * k_listing_per_entry;
}

bool file_was_very_slow(std::chrono::steady_clock::duration elapsed) {
  return elapsed >= k_very_slow_file;
}

bool listing_was_very_slow(std::chrono::steady_clock::duration elapsed) {
  return elapsed >= k_very_slow_listing;
}

// One file worker per core for a search, which is bound by the processor, plus the readers
// that start once the storage is seen to be slow. A rewrite waits on the disk much of the
// time, so twice as many keep the cores busy meanwhile.
std::size_t file_worker_count(Verb verb) {
  const std::size_t wanted =
      verb == Verb::replace ? std::max<std::size_t>(2 * core_count(), 4) : k_max_file_workers;
  return std::min(wanted, k_max_file_workers);
}

std::size_t workers_when_slow(Verb verb, std::size_t file_workers) {
  if (verb == Verb::replace) return file_workers;
  return std::min(core_count() + k_extra_readers, file_workers);
}

// A thread costs its start and its end even when it never gets a file, a good part of a
// short run: a search starts with one worker per core.
std::size_t workers_at_start(Verb verb, std::size_t file_workers) {
  return verb == Verb::replace ? file_workers : std::min(core_count(), file_workers);
}

}  // namespace quillmar
