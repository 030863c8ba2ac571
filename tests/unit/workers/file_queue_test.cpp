// The queue between the walk and the file workers: the walk's order, its end, and the commits
// of waiting rewrites that it asks of an idle worker.

#include "workers/file_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "files/phrase_matcher.h"
#include "files/stream_search.h"
#include "platform/file_reading.h"
#include "platform/file_status.h"
#include "support/temp_folder.h"

namespace quillmar {
namespace {

std::vector<QueuedFile> files_numbered(std::uint64_t first, std::uint64_t count) {
  std::vector<QueuedFile> files;
  for (std::uint64_t i = first; i < first + count; ++i) {
    files.push_back({{nullptr, "f" + std::to_string(i), "d/f" + std::to_string(i)}, i});
  }
  return files;
}

// Takes what is queued until the queue ends; the sequence numbers in the order they came.
std::vector<std::uint64_t> drain(FileQueue& queue, const RunControl& control) {
  std::vector<std::uint64_t> taken;
  while (std::optional<QueuedFile> file = queue.next(nullptr, nullptr, control)) {
    taken.push_back(file->sequence);
  }
  return taken;
}

TEST(FileQueue, FilesComeInTheWalksOrderUntilTheQueueIsClosed) {
  FileQueue queue;
  RunControl control;
  std::vector<QueuedFile> first = files_numbered(0, 3);
  queue.push(first);
  EXPECT_TRUE(first.empty());
  ASSERT_EQ(queue.take_ready()->sequence, 0u);
  std::vector<QueuedFile> second = files_numbered(3, 2);
  queue.push(second);
  EXPECT_EQ(queue.close(), 4u);
  EXPECT_EQ(drain(queue, control), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_FALSE(queue.take_ready());
}

TEST(FileQueue, WaitingWorkersWakeForFilesAndForTheEnd) {
  FileQueue queue;
  RunControl control;
  std::vector<std::uint64_t> taken_by[2];
  std::thread workers[2];
  for (int i = 0; i < 2; ++i) {
    workers[i] = std::thread([&, i] { taken_by[i] = drain(queue, control); });
  }
  for (std::uint64_t folder = 0; folder < 50; ++folder) {
    std::vector<QueuedFile> files = files_numbered(folder * 4, 4);
    queue.push(files);
  }
  queue.close();
  for (std::thread& worker : workers) worker.join();
  // Each worker takes files in the walk's order, and every file is taken once.
  std::vector<bool> seen(200, false);
  for (const std::vector<std::uint64_t>& taken : taken_by) {
    for (std::size_t i = 1; i < taken.size(); ++i) EXPECT_LT(taken[i - 1], taken[i]);
    for (const std::uint64_t sequence : taken) {
      ASSERT_LT(sequence, seen.size());
      EXPECT_FALSE(seen[sequence]) << sequence;
      seen[sequence] = true;
    }
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 200);
}

// Folders listed ahead by a worker are kept for the walk in place of its own listing; one that
// failed, one nobody came to, and one past the most kept are listed by the walk itself.
TEST(FileQueue, FoldersListedAheadAreKeptForTheWalk) {
  const test::TempFolder folder;
  folder.write("a/one.txt", "1");
  folder.write("a/two.txt", "2");
  folder.make_folder("a/below");
  folder.make_folder("b");
  folder.make_folder("c");
  folder.make_folder("d");
  const platform::SharedFolder parent = platform::list_start_folder(folder.path()).folder;
  ASSERT_TRUE(parent);
  const std::vector<std::string> names = {"a", "missing", "b", "c", "d"};
  RunControl control;
  FileQueue queue;
  // At most five kept: once "a" is listed, its own folder "below" is queued right after it,
  // and "d", the farthest ahead, gives way.
  queue.read_ahead(parent, names, 0, names.size(), 5);
  // A worker lists the folders ahead before it takes the file after them.
  std::vector<QueuedFile> file = files_numbered(0, 1);
  queue.push(file);
  ASSERT_EQ(queue.next(nullptr, nullptr, control)->sequence, 0u);

  const std::optional<platform::FolderListing> a = queue.take_listing(parent, "a", control);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->files, (std::vector<std::string>{"one.txt", "two.txt"}));
  EXPECT_EQ(a->folders, std::vector<std::string>{"below"});
  ASSERT_TRUE(a->folder);
  EXPECT_FALSE(queue.take_listing(parent, "a", control));  // taken once
  EXPECT_TRUE(queue.take_listing(a->folder, "below", control));
  EXPECT_FALSE(queue.take_listing(parent, "missing", control));
  EXPECT_TRUE(queue.take_listing(parent, "c", control));
  EXPECT_FALSE(queue.take_listing(parent, "d", control));
  EXPECT_TRUE(queue.take_listing(parent, "b", control));

  // A folder that no worker came to yet is the walk's own again, and no worker lists it.
  queue.read_ahead(parent, {"e"}, 0, 1, 5);
  EXPECT_FALSE(queue.take_listing(parent, "e", control));
  std::vector<QueuedFile> last = files_numbered(1, 1);
  queue.push(last);
  EXPECT_EQ(queue.close(), 1u);
  EXPECT_EQ(drain(queue, control), std::vector<std::uint64_t>{1});
}

// A worker holding a written rewrite commits it when it finds nothing to do, and when the
// walk asks, rather than keeping the file locked until its next file comes.
TEST(FileQueue, IdleWorkerCommitsItsWaitingRewrite) {
  struct Report final : FileReport {
    void notice(const FileNotice&) override {}
    void rewrite_ended(const RewriteEnd& end) override { in_place += end.in_place ? 1 : 0; }
    std::atomic<int> in_place{0};
  };
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked by the walk" : "idle");
    const test::TempFolder folder;
    const std::string path = folder.write("f.txt", "an old line");
    RunControl control;
    Report report;
    RewriteBatch batch(control, report);
    RewriteRequest request;
    request.folder = platform::list_start_folder(folder.path()).folder;
    ASSERT_TRUE(request.folder);
    request.name = "f.txt";
    request.path = path;
    request.source = platform::open_for_reading_at(request.folder->get(), "f.txt").handle;
    ASSERT_TRUE(request.source.valid());
    request.status = *platform::status_of_handle(request.source.get()).status;
    const PhraseMatcher matcher("old", true);
    StreamBuffers buffers;
    prepare_buffers(buffers, matcher.length());
    ASSERT_TRUE(batch.rewrite(std::move(request), matcher, "new", buffers));
    ASSERT_FALSE(batch.empty());

    FileQueue queue;
    std::uint64_t commits_seen = 0;
    if (asked) {
      // Files are waiting, so the worker is not idle: only the ask makes it commit first.
      std::vector<QueuedFile> files = files_numbered(0, 1);
      queue.push(files);
      queue.ask_for_commits();
    } else {
      std::thread closer([&] {
        // The commit comes first; a worker that never commits is let go at last, and fails below.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (report.in_place == 0 && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::yield();
        }
        queue.close();
      });
      EXPECT_FALSE(queue.next(&batch, &commits_seen, control));
      closer.join();
    }
    if (asked) {
      EXPECT_TRUE(queue.next(&batch, &commits_seen, control));
    }
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(report.in_place, 1);
    EXPECT_EQ(test::read_file(path), "an new line");
  }
}

}  // namespace
}  // namespace quillmar
