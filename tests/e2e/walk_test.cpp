// The walk in a hostile or starved world: folders swapped for links while a run is under way,
// folders reached twice through a bind mount, too few descriptors, too little memory. Nothing
// outside the tree is ever touched, nothing is done twice, and nothing is skipped in silence.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/close_range.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/folder_listing.h"
#include "support/expected_output.h"
#include "support/run_tool.h"
#include "support/system_checks.h"
#include "support/temp_folder.h"

namespace quillmar {
namespace {

using test::drop_to_nobody;
using test::k_nobody;
using test::k_nogroup;

namespace fs = std::filesystem;
using test::read_file;
using test::result_line;
using test::run_tool;
using test::summary;
using test::TempFolder;
using test::ToolOptions;
using test::ToolResult;

// A process of another user that swaps folders of the tree for links to a folder outside it,
// and back, as fast as it can, until it is stopped.
class FolderSwapper {
 public:
  FolderSwapper(const std::string& parent, int folders, const std::string& link_target) {
    m_pid = ::fork();
    if (m_pid != 0) return;
    if (!drop_to_nobody()) ::_exit(126);
    for (;;) {
      for (int k = 0; k < folders; ++k) {
        const std::string name = parent + "/d" + std::to_string(k);
        const std::string aside = name + ".aside";
        if (::rename(name.c_str(), aside.c_str()) != 0) continue;
        (void)!::symlink(link_target.c_str(), name.c_str());
        (void)!::unlink(name.c_str());
        (void)!::rename(aside.c_str(), name.c_str());
      }
    }
  }
  ~FolderSwapper() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
  }
  FolderSwapper(const FolderSwapper&) = delete;
  FolderSwapper& operator=(const FolderSwapper&) = delete;

 private:
  pid_t m_pid = -1;
};

TEST(Walk, FolderSwappedForALinkDuringARunIsNeverFollowed) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs Linux links and another user");
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a root run attacked by another user";
  const TempFolder top;
  ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
  const std::string tree = top.make_folder("tree");
  const std::string attack = top.make_folder("tree/attack");
  constexpr int k_folders = 30;
  for (int k = 0; k < k_folders; ++k) {
    for (int f = 0; f < 5; ++f) {
      top.write("tree/attack/d" + std::to_string(k) + "/inner/f" + std::to_string(f) + ".txt",
                "secret");
    }
  }
  // The attacker owns the folders it swaps; the files outside belong to root.
  for (const auto& entry : fs::recursive_directory_iterator(attack)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), k_nobody, k_nobody), 0);
  }
  ASSERT_EQ(::chown(attack.c_str(), k_nobody, k_nobody), 0);
  std::vector<std::string> outside;
  for (int f = 0; f < 5; ++f) {
    outside.push_back(top.write("outside/inner/f" + std::to_string(f) + ".txt", "secret, outside"));
  }
  std::vector<struct stat> before(outside.size());
  for (std::size_t i = 0; i < outside.size(); ++i) ::stat(outside[i].c_str(), &before[i]);

  {
    // From tree/attack, "../../outside" is the folder outside the tree.
    const FolderSwapper swapper(attack, k_folders, "../../outside");
    for (int round = 0; round < 40; ++round) {
      const ToolResult result =
          run_tool({"replace", "dir", tree, "ss", "secret", "sr", "public"}, {"y", nullptr});
      ASSERT_EQ(result.signal, 0);
      EXPECT_NE(result.status, 1) << result.err;  // a rewrite is never refused here
      EXPECT_EQ(result.out.find(top.path() + "/outside"), std::string::npos);
      const ToolResult found = run_tool({"find", "dir", tree, "ss", "secret"});
      // Files inside hold 6 bytes; the ones outside 15, whatever path they would be shown at.
      EXPECT_EQ(found.out.find(" size 15 "), std::string::npos)
          << "a file outside the tree was searched: " << found.out;
    }
  }
  for (std::size_t i = 0; i < outside.size(); ++i) {
    SCOPED_TRACE(outside[i]);
    struct stat now {};
    ASSERT_EQ(::stat(outside[i].c_str(), &now), 0);
    EXPECT_EQ(read_file(outside[i]), "secret, outside");
    EXPECT_EQ(now.st_ino, before[i].st_ino);
    EXPECT_EQ(now.st_uid, 0u);
  }
}

// A bind mount that is taken away again when the test ends.
class BindMount {
 public:
  BindMount(const std::string& from, const std::string& to) : m_to(to) {
    m_mounted = ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() {
    if (m_mounted) ::umount2(m_to.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  [[nodiscard]] bool mounted() const { return m_mounted; }

 private:
  std::string m_to;
  bool m_mounted = false;
};

TEST(Walk, AFolderReachedTwiceIsWalkedOnce) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs bind mounts");
  const TempFolder tree;
  const std::string file = tree.write("a/f.txt", "1.2");
  tree.make_folder("b/again");
  tree.make_folder("c/loop");
  // The same folder a second time below, and the whole tree inside itself.
  const BindMount again(tree.path() + "/a", tree.path() + "/b/again");
  const BindMount loop(tree.path(), tree.path() + "/c/loop");
  if (!again.mounted() || !loop.mounted())
    GTEST_SKIP() << "bind mounts need root and a mount namespace that allows them";

  const ToolResult found = run_tool({"find", "dir", tree.path(), "ss", "1.2"});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out, result_line(file, 3, 1) + summary(1, 1));
  const ToolResult replaced =
      run_tool({"replace", "dir", tree.path(), "ss", "1.2", "sr", "1.2.1"}, {"y", nullptr});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_NE(replaced.out.find(result_line(file, 3, 1) + summary(1, 1)), std::string::npos)
      << replaced.out;
  EXPECT_EQ(read_file(file), "1.2.1");
}

TEST(Walk, SeveralMasksPrintOneOrderEveryRun) {
  const TempFolder tree;
  const std::string& d = tree.path();
  // The walk order: a folder's files in byte order, after everything below it.
  const std::vector<std::string> order = {"a.c",         "b.txt",   "y.txt",     "x/y/w/v.c",
                                          "x/y/w/v.txt", "x/y/z.c", "x/y/z.txt", "x/a.txt",
                                          "x/b.c",       "y/c.c"};
  for (const std::string& name : order) tree.write(name, "hit");
  tree.write("x/skip.h", "hit");
  std::string expected;
  for (const std::string& name : order) expected += result_line(test::shown_path(d, name), 3, 1);
  expected += summary(order.size(), order.size());
  for (const std::string masks : {"*.txt;*.c", "*.c,*.txt", "*.c;*.txt;*.c;?.*;*.txt"}) {
    SCOPED_TRACE(masks);
    for (int run = 0; run < 5; ++run) {
      const ToolResult result = run_tool({"find", "dir", d, "mask", masks, "ss", "hit"});
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.out, expected);
    }
  }
}

TEST(Walk, AFolderOfMoreFilesThanOnePieceIsSearchedWholeInOrder) {
  // The folder's files are held a piece at a time; every piece must come, in order, once.
  if (test::tool_under_test().is_windows_tool) {
    GTEST_SKIP() << "Wine takes a third of a millisecond per file of a folder this large and "
                    "ran this test for over ten minutes; the pieces are shown under Wine by the "
                    "listing's own tests";
  }
  const TempFolder tree;
  const std::string& d = tree.path();
  const std::size_t files = 2 * platform::k_files_per_piece + 3;
  // The start folder's own files come first, then each folder's after everything below it.
  std::string expected = result_line(test::shown_path(d, "top"), 3, 1) +
                         result_line(test::shown_path(d, "big/sub/inner"), 3, 1);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < files; ++i) names.push_back("f" + std::to_string(i));
  std::sort(names.begin(), names.end());
  std::size_t hits = 1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A hit at each end of every piece and a few between.
    const std::size_t in_piece = i % platform::k_files_per_piece;
    const bool hit = in_piece == 0 || in_piece + 1 == platform::k_files_per_piece ||
                     i % 4099 == 0 || i + 1 == names.size();
    tree.write("big/" + names[i], hit ? "hit" : "");
    if (hit) {
      expected += result_line(test::shown_path(d, "big/" + names[i]), 3, 1);
      ++hits;
    }
  }
  tree.write("big/sub/inner", "hit");
  tree.write("top", "hit");
  expected += summary(hits + 1, hits + 1);
  const ToolResult result = run_tool({"find", "dir", d, "ss", "hit"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, expected);
}

// Sets both limits of a resource in the child, before the tool starts.
ToolOptions with_limit(int resource, rlim_t value, std::string input = {}) {
  ToolOptions options;
  options.input = std::move(input);
  options.in_child = [resource, value] {
    const rlimit limit{value, value};
    if (::setrlimit(static_cast<__rlimit_resource>(resource), &limit) != 0) ::_exit(126);
  };
  return options;
}

// Empties the system's caches of file data, folders and inodes, so that the next run reads the
// tree from the disk; false with the reason when that cannot be done here.
bool read_from_disk_next(const std::string& folder, std::string& why_not) {
  struct statfs where {};
  if (::statfs(folder.c_str(), &where) != 0 || where.f_type == 0x01021994 /* tmpfs */ ||
      where.f_type == 0x858458f6 /* ramfs */) {
    why_not = "the temporary folder is held in memory, so no run reads it from a disk";
    return false;
  }
  ::sync();
  std::ofstream caches("/proc/sys/vm/drop_caches");
  if (!(caches << "3" << std::flush)) {
    why_not = "emptying the system's caches needs root and a writable /proc/sys/vm/drop_caches";
    return false;
  }
  return true;
}

TEST(Walk, ATreeReadFromTheDiskComesOutAsFromMemory) {
  // A walk that waits for the disk reads folders ahead of itself and takes more readers; what
  // it prints, and in what order, must not change. With few descriptors the folders held for
  // reading ahead must still go back as the walk gives its own back.
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs the system's caches emptied");
  const TempFolder tree;
  const std::string& d = tree.path();
  std::size_t files = 0;
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 6; ++b) {
      for (int c = 0; c < 6; ++c) {
        const std::string folder =
            "a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" + std::to_string(c) + "/";
        tree.write(folder + "hit.txt", "a hit");
        tree.write(folder + "other.txt", "none");
        ++files;
      }
      tree.write("a" + std::to_string(a) + "/b" + std::to_string(b) + ".txt", "hit");
      ++files;
    }
  }
  std::string deep = "deep";
  for (int level = 0; level < 12; ++level) {
    deep += "/d" + std::to_string(level);
    tree.write(deep + "/hit.txt", "hit");
    tree.write(deep + "/x/hit.txt", "hit");
    files += 2;
  }
  const ToolResult in_memory = run_tool({"find", "dir", d, "ss", "hit"});
  ASSERT_EQ(in_memory.status, 0) << in_memory.err;
  ASSERT_NE(in_memory.out.find(summary(files, files)), std::string::npos) << in_memory.out;

  for (const rlim_t descriptors : {rlim_t{0}, rlim_t{64}}) {
    SCOPED_TRACE("descriptors " + std::to_string(descriptors));
    std::string why_not;
    if (!read_from_disk_next(d, why_not)) GTEST_SKIP() << why_not;
    const ToolResult from_disk =
        descriptors == 0
            ? run_tool({"find", "dir", d, "ss", "hit"})
            : run_tool({"find", "dir", d, "ss", "hit"}, with_limit(RLIMIT_NOFILE, descriptors));
    EXPECT_EQ(from_disk.status, 0);
    EXPECT_EQ(from_disk.err, "");
    EXPECT_EQ(from_disk.out, in_memory.out);
  }
}

struct SmallTree {
  explicit SmallTree(const TempFolder& tree) {
    for (int folder = 0; folder < 4; ++folder) {
      for (int file = 0; file < 8; ++file) {
        const std::string name =
            "p" + std::to_string(folder) + "/q/f" + std::to_string(file) + ".txt";
        paths.push_back(tree.write(name, "one hit here"));
      }
    }
  }
  std::vector<std::string> paths;
};

TEST(Walk, TooFewDescriptorsAreWaitedOutOrReported) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a Linux resource limit");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' runtimes need descriptors of their own (the undefined-behaviour check probes
  // memory through a pipe) and report false faults without them.
  GTEST_SKIP() << "a sanitizer's runtime cannot work without descriptors";
#endif
  for (const rlim_t descriptors : {5u, 6u, 7u, 8u, 10u, 12u, 16u, 24u}) {
    SCOPED_TRACE("descriptors " + std::to_string(descriptors));
    const TempFolder tree;
    const SmallTree files(tree);
    const ToolResult found =
        run_tool({"find", "dir", tree.path(), "ss", "hit"}, with_limit(RLIMIT_NOFILE, descriptors));
    ASSERT_EQ(found.signal, 0);
    if (found.status == 0) {
      EXPECT_EQ(found.err, "");
      EXPECT_NE(found.out.find(summary(files.paths.size(), files.paths.size())), std::string::npos)
          << found.out;
    } else {
      EXPECT_EQ(found.status, 2);
      EXPECT_NE(found.err, "") << "a run that missed files must say so";
    }

    const ToolResult replaced = run_tool({"replace", "dir", tree.path(), "ss", "hit", "sr", "HIT"},
                                         with_limit(RLIMIT_NOFILE, descriptors, "y"));
    ASSERT_EQ(replaced.signal, 0);
    std::size_t rewritten = 0;
    for (const std::string& path : files.paths) {
      const std::string now = read_file(path);
      EXPECT_TRUE(now == "one hit here" || now == "one HIT here") << path << ": " << now;
      rewritten += now == "one HIT here" ? 1 : 0;
    }
    if (replaced.status == 0) {
      EXPECT_EQ(rewritten, files.paths.size());
      // The undo journal holds descriptors of its own through the run: where they would leave
      // the run too few, it goes on without and says so first.
      if (replaced.err.starts_with("quillmar: no undo for this run: ")) {
        EXPECT_NE(replaced.err.find(": Too many open files\n"), std::string::npos) << replaced.err;
      } else {
        EXPECT_EQ(replaced.err, "");
      }
    } else {
      EXPECT_TRUE(replaced.status == 1 || replaced.status == 2) << replaced.status;
      EXPECT_NE(replaced.err, "") << "a run that left files must say so";
    }
  }
}

// A run with room for one file at a time does every file, one at a time: a replace of 100
// files in 10 folders with 12 descriptors rewrites them all. With 7, where no file fits beside
// the standard streams, the run's own two and the folders it walks, the run names what it could
// not open, and the wait for descriptors is paid once, not once per file: ten times the files
// take far less than ten times as long.
TEST(Walk, FewDescriptorsAreSharedOneFileAtATime) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a Linux resource limit");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime cannot work without descriptors";
#endif
  // Descriptors the test process may have inherited would count against the limit.
  const auto limited = [](rlim_t descriptors, std::string input) {
    ToolOptions options = with_limit(RLIMIT_NOFILE, descriptors, std::move(input));
    const std::function<void()> set_limit = options.in_child;
    options.in_child = [set_limit] {
      (void)::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);  // older kernels: as it is
      set_limit();
    };
    return options;
  };
  const auto make_tree = [](const TempFolder& tree, int folders) {
    std::vector<std::string> paths;
    for (int folder = 0; folder < folders; ++folder) {
      for (int file = 0; file < 10; ++file) {
        paths.push_back(tree.write(
            "d" + std::to_string(folder) + "/f" + std::to_string(file) + ".txt", "one hit here"));
      }
    }
    return paths;
  };

  const TempFolder tree;
  const std::vector<std::string> paths = make_tree(tree, 10);
  const ToolResult found = run_tool({"find", "dir", tree.path(), "ss", "hit"}, limited(12, ""));
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.err, "");
  EXPECT_NE(found.out.find(summary(100, 100)), std::string::npos) << found.out;
  const ToolResult replaced =
      run_tool({"replace", "dir", tree.path(), "ss", "hit", "sr", "HIT"}, limited(12, "y"));
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(replaced.err, "");
  for (const std::string& path : paths) EXPECT_EQ(read_file(path), "one HIT here") << path;

  std::vector<double> seconds;
  for (const int folders : {1, 10}) {
    SCOPED_TRACE(std::to_string(folders) + " folders");
    const TempFolder small;
    const std::vector<std::string> files = make_tree(small, folders);
    const auto start = std::chrono::steady_clock::now();
    const ToolResult result = run_tool({"find", "dir", small.path(), "ss", "hit"}, limited(7, ""));
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ASSERT_EQ(result.signal, 0);
    if (result.status == 0) {
      EXPECT_EQ(result.err, "");
      continue;
    }
    EXPECT_EQ(result.status, 2);
    // Every file is either listed or named as not opened, itself or its folder.
    for (const std::string& path : files) {
      const std::string folder = path.substr(0, path.rfind('/'));
      const bool listed = result.out.find(path + " size ") != std::string::npos;
      const bool named = result.err.find(path + ": Too many open files") != std::string::npos ||
                         result.err.find(folder + ": Too many open files") != std::string::npos;
      EXPECT_TRUE(listed != named) << path << "\n" << result.out << result.err;
    }
  }
  RecordProperty("seconds_10_files", std::to_string(seconds[0]));
  RecordProperty("seconds_100_files", std::to_string(seconds[1]));
  EXPECT_LT(seconds[1], 5 * seconds[0] + 1) << "the wait for descriptors is paid per file";
}

// Threads count against the user's process limit. Where the system gives fewer threads, the
// run has fewer workers; where it gives none at all, the thread that started the run does the
// whole of it. Either way every file is done.
TEST(Walk, ThreadsThatCannotStartMeanFewerWorkers) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a Linux resource limit");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The leak checker stops the world with a thread of its own at exit, which the limit forbids.
  GTEST_SKIP() << "a sanitizer's runtime needs threads of its own";
#endif
  // Root has no process limit.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as a user with a process limit";
  const TempFolder tree;
  ASSERT_EQ(::chmod(tree.path().c_str(), 0755), 0);
  const SmallTree files(tree);
  for (const rlim_t processes : {1u, 2u, 3u, 4u, 8u}) {
    for (const char* verb : {"find", "replace"}) {
      SCOPED_TRACE(test::concat({"processes ", std::to_string(processes), ", ", verb}));
      // The tree is nobody's, so that nobody may rewrite it.
      for (const std::string& path : files.paths) std::ofstream(path, std::ios::binary) << "hit";
      ASSERT_EQ(::chown(tree.path().c_str(), k_nobody, k_nogroup), 0);
      for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.path())) {
        ASSERT_EQ(::chown(entry.path().c_str(), k_nobody, k_nogroup), 0);
      }
      ToolOptions options;
      options.input = "y";
      options.in_child = [processes] {
        const rlimit limit{processes, processes};
        if (!drop_to_nobody() || ::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(126);
      };
      const std::vector<std::string> words =
          std::string(verb) == "find"
              ? std::vector<std::string>{"find", "dir", tree.path(), "ss", "hit"}
              : std::vector<std::string>{"replace", "dir", tree.path(), "ss", "hit", "sr", "HIT"};
      const ToolResult result = run_tool(words, options);
      ASSERT_EQ(result.signal, 0) << result.err;
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
      EXPECT_NE(result.out.find(summary(files.paths.size(), files.paths.size())), std::string::npos)
          << result.out;
      if (std::string(verb) == "replace") {
        for (const std::string& path : files.paths) EXPECT_EQ(read_file(path), "HIT") << path;
      }
    }
  }
}

TEST(Walk, RunningOutOfMemoryEndsCleanly) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a Linux resource limit");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#else
  const TempFolder tree;
  const SmallTree files(tree);
  for (rlim_t kib = 16000; kib <= 96000; kib += 4000) {
    SCOPED_TRACE("address space KiB " + std::to_string(kib));
    for (const char* verb : {"find", "replace"}) {
      SCOPED_TRACE(verb);
      const ToolResult result = run_tool({verb, "dir", tree.path(), "ss", "hit", "sr", "HIT"},
                                         with_limit(RLIMIT_AS, kib * 1024, "y"));
      ASSERT_EQ(result.signal, 0) << result.err;  // never an abort
      EXPECT_TRUE(result.status == 0 || result.status == 1 || result.status == 2)
          << result.status << " " << result.err;
      if (result.status == 2) {
        EXPECT_NE(result.err, "");
      }
    }
    for (const std::string& path : files.paths) {
      const std::string now = read_file(path);
      EXPECT_TRUE(now == "one hit here" || now == "one HIT here") << path << ": " << now;
    }
    // Nothing beside the files: no temporary is left by a run that ran out of memory.
    for (const auto& entry : fs::recursive_directory_iterator(tree.path())) {
      if (entry.is_regular_file()) {
        EXPECT_NE(std::find(files.paths.begin(), files.paths.end(), entry.path().string()),
                  files.paths.end())
            << "left behind: " << entry.path();
      }
    }
  }
#endif
}

}  // namespace
}  // namespace quillmar
