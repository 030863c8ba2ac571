// Runs over storage far away: a file system of our own that passes every operation through to
// a folder a few milliseconds late, as a network share does, and can leave a read unanswered.
// The run must list the same lines in the same order as over the folder itself, and a stop
// must end it although a read never returns.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_output.h"
#include "support/live_run.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"

namespace quillmar {
namespace {

using test::LiveRun;
using test::run_tool;
using test::TempFolder;
using test::ToolResult;

// The slow file system, mounted over `backing` at `mountpoint` for as long as this lives;
// skipped() says why when it cannot be.
class SlowMount {
 public:
  SlowMount(const std::string& backing, const std::string& mountpoint, const std::string& options)
      : m_mountpoint(mountpoint) {
    const std::string program = QUILLMAR_SLOWFS;
    if (program.empty()) {
      m_skipped = "the slow file system was not built (libfuse3 missing: libfuse3-dev fuse3)";
      return;
    }
    if (::geteuid() != 0) {
      m_skipped = "mounting a file system needs root";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      m_skipped = "no /dev/fuse here (a container without FUSE)";
      return;
    }
    struct stat before {};
    ::stat(mountpoint.c_str(), &before);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::execl(program.c_str(), program.c_str(), backing.c_str(), mountpoint.c_str(), "-f", "-o",
              options.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Mounted once the mount point is another device; the program may also fail and end.
    for (int i = 0; i < 400; ++i) {
      struct stat now {};
      if (::stat(mountpoint.c_str(), &now) == 0 && now.st_dev != before.st_dev) return;
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        m_skipped = "the slow file system could not mount here (FUSE refused)";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    m_skipped = "the slow file system did not mount";
  }
  ~SlowMount() {
    // Ending the file system's process aborts the connection: a request still waiting fails,
    // so nothing stays stuck in the kernel after the test.
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
    ::umount2(m_mountpoint.c_str(), MNT_DETACH);
  }
  SlowMount(const SlowMount&) = delete;
  SlowMount& operator=(const SlowMount&) = delete;

  [[nodiscard]] const std::string& skipped() const { return m_skipped; }

 private:
  std::string m_mountpoint;
  pid_t m_pid = -1;
  std::string m_skipped;
};

// A tree of 3 levels: 4 folders of 6 folders, each with a few files, some with the phrase.
void write_tree(const TempFolder& folder) {
  folder.write("tree/top.txt", "needle at the top\n");
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 6; ++j) {
      const std::string at = "tree/d" + std::to_string(i) + "/s" + std::to_string(j) + "/";
      for (int k = 0; k < 4; ++k) {
        const bool with = (i + j + k) % 3 == 0;
        folder.write(at + "f" + std::to_string(k) + ".txt",
                     std::string(with ? "a needle, and needle\n" : "nothing here\n") + at);
      }
    }
  }
}

// The lines of a run over `from` written as if it had run over `to`.
std::string moved(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

TEST(FarStorage, RunOverStorageFarAwayGivesTheSameLinesInTheSameOrder) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("mounts a FUSE file system for the tool");
  const TempFolder folder;
  write_tree(folder);
  const std::string mounted = folder.make_folder("mount");
  // Three milliseconds an operation: far enough that every reader starts and folders are
  // listed ahead of the walk.
  const SlowMount mount(folder.path() + "/tree", mounted, "delay_us=3000");
  if (!mount.skipped().empty()) GTEST_SKIP() << mount.skipped();

  const ToolResult near = run_tool({"find", "dir", folder.path() + "/tree", "ss", "needle"});
  const ToolResult far = run_tool({"find", "dir", mounted, "ss", "needle"});
  EXPECT_EQ(near.status, 0) << near.err;
  EXPECT_EQ(far.status, 0) << far.err;
  EXPECT_EQ(far.err, "");
  EXPECT_EQ(moved(far.out, mounted, folder.path() + "/tree"), near.out);
  EXPECT_NE(near.out.find(test::summary(33, 65)), std::string::npos) << near.out;

  // A replacement over it rewrites the same files, and lists them in the same order.
  const ToolResult replaced =
      run_tool({"replace", "dir", mounted, "ss", "needle", "sr", "pin"}, {"y", nullptr});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  const std::string lines = near.out.substr(0, near.out.find("\n\n"));
  EXPECT_NE(moved(replaced.out, mounted, folder.path() + "/tree").find(lines), std::string::npos)
      << replaced.out;
  EXPECT_EQ(test::read_file(folder.path() + "/tree/d0/s0/f0.txt"), "a pin, and pin\ntree/d0/s0/");
  const ToolResult after = run_tool({"find", "dir", folder.path() + "/tree", "ss", "needle"});
  EXPECT_NE(after.out.find(test::summary(0, 0)), std::string::npos) << after.out;
}

// A share that stops answering holds a read for minutes; a stop signal ends the run anyway,
// with the lines of the files done and the status of the stop.
TEST(FarStorage, StopEndsARunWhoseReadNeverReturns) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("mounts a FUSE file system and signals the tool");
  const TempFolder folder;
  folder.write("tree/a.txt", "needle\n");
  folder.write("tree/sub/hangs.txt", "needle\n");
  folder.write("tree/sub/z.txt", "needle\n");
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
    // A mount of its own each time: a read left waiting by the run before would hold the
    // file's pages, and a second reader waits for those in a way no signal ends.
    const std::string mounted = folder.make_folder("mount" + std::to_string(signal_number));
    const SlowMount mount(folder.path() + "/tree", mounted,
                          "delay_us=1000,hang=hangs.txt,hang_s=600");
    if (!mount.skipped().empty()) GTEST_SKIP() << mount.skipped();
    LiveRun run({"find", "dir", mounted, "ss", "needle"});
    // The run reaches the file whose read does not return. (Its lines are gathered for the
    // pipe, so none shows before the end.)
    bool reading = false;
    for (int i = 0; i < 2000 && !reading && !test::has_ended(run.pid()); ++i) {
      reading = test::has_open_file(
          run.pid(), [](const std::string& target) { return target.ends_with("/hangs.txt"); });
      if (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(reading) << "the run never opened the file whose read hangs";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run.signal(signal_number);
    // The read still hangs (for ten minutes): the run must end without it.
    const ToolResult result = run.finish();
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 128 + signal_number);
    EXPECT_NE(result.err.find("quillmar: ended without waiting for the storage"), std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find(test::shown_path(mounted, "a.txt")), std::string::npos);
    EXPECT_EQ(result.out.find("hangs.txt"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("file(s) found"), std::string::npos) << result.out;
  }
}

}  // namespace
}  // namespace quillmar
