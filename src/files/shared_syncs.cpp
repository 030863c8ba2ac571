#include "files/shared_syncs.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "platform/file_sync.h"

namespace quillmar {

namespace {

// How long a written temporary waits for more before its batch is committed, at the least and
// in syncs of the time the last one took. Waiting for a full batch saves syncs, but when files
// to rewrite come slowly it leaves every sync and rename to the end of the run; committing
// along the way lets them overlap the search. A batch that fills sooner is committed when
// full, and a slow disk, whose syncs take long, gets fewer of them.
constexpr std::chrono::milliseconds k_least_batch_wait{20};
constexpr int k_batch_wait_in_syncs = 4;

// Shares file-system syncs between the batches of all file workers. Each batch takes a ticket
// once its temporaries are written; a sync that began after that ticket was taken covers them,
// so batches that end at the same moment wait for one sync instead of each making its own.
struct SyncCoordinator {
  std::atomic<std::uint64_t> tickets{0};
  std::mutex lock;
  std::map<std::uint64_t, std::uint64_t> covered;  // device -> tickets covered by its last sync
  std::atomic<std::chrono::steady_clock::duration::rep> last_sync_took{0};
};

SyncCoordinator g_syncs;

}  // namespace

std::uint64_t take_sync_ticket() {
  return ++g_syncs.tickets;
}

int sync_covering(std::uint64_t device, platform::NativeHandle folder_fd, std::uint64_t ticket) {
  const std::lock_guard guard(g_syncs.lock);
  const auto done = g_syncs.covered.find(device);
  if (done != g_syncs.covered.end() && done->second >= ticket) return 0;
  const std::uint64_t covers = g_syncs.tickets.load();
  const auto started = std::chrono::steady_clock::now();
  const int error = platform::sync_file_system(folder_fd);
  g_syncs.last_sync_took.store((std::chrono::steady_clock::now() - started).count());
  if (error == 0) g_syncs.covered[device] = std::max(g_syncs.covered[device], covers);
  return error;
}

bool batch_waited_long_enough(std::chrono::steady_clock::time_point first,
                              std::chrono::steady_clock::time_point now) {
  const std::chrono::steady_clock::duration last_sync{g_syncs.last_sync_took.load()};
  return now - first >= std::max<std::chrono::steady_clock::duration>(
                            k_least_batch_wait, k_batch_wait_in_syncs * last_sync);
}

}  // namespace quillmar
