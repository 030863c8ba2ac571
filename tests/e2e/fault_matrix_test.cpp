// Replace runs under faults: no room, a file-size limit, folders and files the user may not
// touch, files that change under the run, hostile names and trees, and a run that is killed or
// interrupted. Whatever happens, every file is its old content or its complete new content.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/expected_output.h"
#include "support/file_sets.h"
#include "support/live_run.h"
#include "support/run_tool.h"
#include "support/scratch_folder.h"
#include "support/state_home.h"
#include "support/system_checks.h"
#include "support/temp_folder.h"
#include "unit/files/naive_oracle.h"

namespace quillmar {
namespace {

using test::FileSet;
using test::Spread;
using test::write_file_set;

using test::k_nobody;
using test::lines_of;

using test::concat;
using test::ScratchFolder;

using test::result_line;
using test::summary;

using test::HeldLock;
using test::list_names;
using test::LiveRun;
using test::read_file;
using test::run_tool;
using test::TempFolder;
using test::ToolOptions;
using test::ToolResult;

using test::k_prompt_end;
using test::output_after_prompt;
using test::replace_words;

// What the replacement runs of these tests replace, and by what.
const std::string k_phrase(test::k_set_phrase);
const std::string k_replacement(test::k_set_replacement);

struct WholeCount {
  std::size_t old_files = 0;
  std::size_t new_files = 0;
  std::size_t names_left = 0;  // temporaries left beside the files
};

// What a run may leave beside the files. `none`: nothing. `named_in_the_instant`: a Linux
// temporary has no name while it is written and gets one only once it is complete, in the
// instant before the rename that gives it the file's name (Linux has no call that names an
// unnamed file over an existing name); a kill in that instant leaves the complete new content
// under the temporary's name beside the old file, at most one per file worker of the run.
// `any_temporary`: a Windows temporary is named while it is written, so a kill may leave one
// of any content beside a file.
enum class Leftovers { none, named_in_the_instant, any_temporary };

// Every file must be its old or its new content, and anything else in the folders a
// temporary beside one of them, as `allowed` says.
WholeCount expect_every_file_whole(const std::string& root, const FileSet& set, Leftovers allowed) {
  WholeCount count;
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < set.paths.size(); ++i) {
    const std::string now = read_file(set.paths[i]);
    if (now == set.old_contents[i]) {
      ++count.old_files;
    } else if (now == set.new_contents[i]) {
      ++count.new_files;
    } else {
      ADD_FAILURE() << set.paths[i] << " is neither old nor new (" << now.size() << " bytes)";
    }
    index[set.paths[i]] = i;
  }
  for (const std::string part : {"part0", "part1", "part2"}) {
    const std::string dir = concat({root, "/", part});
    for (const std::string& name : lines_of(list_names(dir))) {
      const std::string path = concat({dir, "/", name});
      if (index.count(path) != 0) continue;
      ++count.names_left;
      const std::size_t mark = path.rfind(".txt_");
      const auto file =
          mark == std::string::npos ? index.end() : index.find(path.substr(0, mark + 4));
      bool expected = file != index.end() && allowed != Leftovers::none;
      if (expected && allowed == Leftovers::named_in_the_instant) {
        expected = read_file(path) == set.new_contents[file->second] &&
                   read_file(file->first) == set.old_contents[file->second];
      }
      EXPECT_TRUE(expected) << "left behind: " << path;
    }
  }
  if (allowed == Leftovers::named_in_the_instant) {
    const std::size_t cores = std::max(std::thread::hardware_concurrency(), 1u);
    EXPECT_LE(count.names_left, std::min<std::size_t>(std::max<std::size_t>(2 * cores, 4), 64));
  }
  return count;
}

// Killed at random moments over many small files, on the disk (a few rounds: there the kill
// can also meet the sync of the new contents) and on a tmpfs (many rounds, cheap): every file
// is whole, and beside the files there is nothing but what the temporaries may leave.
TEST(FaultMatrix, KillNineLeavesEveryFileOldOrNew) {
  // A Windows program under Wine is the Linux process started, so SIGKILL ends it at once, as
  // a crash or TerminateProcess would.
  const bool windows = test::tool_under_test().is_windows_tool;
  if (!windows) QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs signals by number");
  const Leftovers killed_leaves =
      windows ? Leftovers::any_temporary : Leftovers::named_in_the_instant;
  std::mt19937 random(std::random_device{}());
  int rounds_killed = 0;
  int rounds_cut_midway = 0;
  std::size_t names_left = 0;
  for (const bool on_tmpfs : {false, true}) {
    if (on_tmpfs && !ScratchFolder(true).on_tmpfs()) {
      GTEST_SKIP() << "disk rounds passed; the tmpfs rounds need a tmpfs mount, not allowed here";
    }
    const int rounds = on_tmpfs ? 30 : 8;
    std::chrono::microseconds whole_run{0};
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(concat({on_tmpfs ? "tmpfs" : "disk", " round ", std::to_string(round)}));
      const ScratchFolder folder(on_tmpfs);
      const FileSet set = write_file_set(folder.path(), 300, 20 * 1024, Spread::three_folders);
      const auto start = std::chrono::steady_clock::now();
      LiveRun run(replace_words(folder.path(), k_phrase, k_replacement));
      run.send("y");
      if (round == 0) {
        // The first run goes to its end; its length sets the range of the moments to kill at.
        const ToolResult result = run.finish();
        whole_run = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(expect_every_file_whole(folder.path(), set, Leftovers::none).new_files,
                  set.paths.size());
        continue;
      }
      std::uniform_int_distribution<std::int64_t> moment(0, whole_run.count());
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      run.signal(SIGKILL);
      (void)run.finish();
      ++rounds_killed;
      const WholeCount count = expect_every_file_whole(folder.path(), set, killed_leaves);
      names_left += count.names_left;
      if (count.old_files > 0 && count.new_files > 0) ++rounds_cut_midway;
      if (HasFailure()) return;
    }
  }
  RecordProperty("rounds_killed", rounds_killed);
  RecordProperty("rounds_cut_midway", rounds_cut_midway);
  RecordProperty("names_left_in_the_instant", static_cast<int>(names_left));
}

TEST(FaultMatrix, StopSignalEndsTheRunBetweenFiles) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs signals by number");
  struct Case {
    int signal_number;
    int status;
  };
  for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
    SCOPED_TRACE(c.signal_number);
    const ScratchFolder folder(true);
    const FileSet set = write_file_set(folder.path(), 60, 4096, Spread::three_folders);
    // A lock on one file keeps the run from ending before the signal is there.
    HeldLock lock(set.paths[30]);
    LiveRun run(replace_words(folder.path(), k_phrase, k_replacement));
    ASSERT_TRUE(run.wait_for_output(k_prompt_end));
    run.send("y");
    ASSERT_TRUE(lock.wait_for_opener(run.pid()));
    // The run must stop although the lock is still held: its holder may never let go.
    run.signal(c.signal_number);
    const ToolResult result = run.finish();
    lock.release();
    EXPECT_EQ(result.status, c.status);
    // Only the notice of the wait for the lock may be there, if the signal came late, and the
    // names of rewrites the stop abandoned, which keep their old content.
    for (const std::string& line : lines_of(result.err)) {
      const std::size_t stopped = line.rfind(": stopped, left as it is");
      if (stopped != std::string::npos) {
        const std::string path = line.substr(std::strlen("quillmar: "), stopped - 10);
        const auto at = std::find(set.paths.begin(), set.paths.end(), path);
        ASSERT_NE(at, set.paths.end()) << line;
        EXPECT_EQ(read_file(path), set.old_contents[at - set.paths.begin()]) << line;
        continue;
      }
      EXPECT_NE(line.find("waiting for a lock held by another program"), std::string::npos) << line;
    }
    (void)expect_every_file_whole(folder.path(), set, Leftovers::none);
    // Every file the run rewrote before it stopped is listed.
    const std::string out = output_after_prompt(result.out);
    for (std::size_t i = 0; i < set.paths.size(); ++i) {
      if (read_file(set.paths[i]) != set.new_contents[i]) continue;
      EXPECT_NE(out.find(concat({set.paths[i], " size "})), std::string::npos)
          << set.paths[i] << " was rewritten but not listed";
    }
  }
}

// A stop at any moment of a run of large and small files: the lines on standard output are
// exactly the files that hold their new content, every other file keeps its old one, and a
// rewrite abandoned half way is named on standard error.
TEST(FaultMatrix, StopAtAnyMomentListsExactlyTheRewrittenFiles) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs signals by number");
  std::mt19937 random(std::random_device{}());
  constexpr int k_rounds = 16;
  std::chrono::microseconds whole_run{0};
  int rounds_cut_midway = 0;
  for (int round = 0; round < k_rounds; ++round) {
    SCOPED_TRACE(concat({"round ", std::to_string(round)}));
    const ScratchFolder folder(true);
    FileSet set = write_file_set(folder.path(), 90, 4096, Spread::three_folders);
    // Large files among the small ones, each of them long enough for a stop to fall inside.
    const FileSet large =
        write_file_set(folder.path() + "/part1/large", 3, 6 << 20, Spread::three_folders);
    for (std::size_t i = 0; i < large.paths.size(); ++i) {
      set.paths.push_back(large.paths[i]);
      set.old_contents.push_back(large.old_contents[i]);
      set.new_contents.push_back(large.new_contents[i]);
    }
    LiveRun run(replace_words(folder.path(), k_phrase, k_replacement));
    ASSERT_TRUE(run.wait_for_output(k_prompt_end));
    const auto start = std::chrono::steady_clock::now();
    run.send("y");
    if (round == 0) {
      // The first run goes to its end; its length sets the range of the moments to stop at.
      const ToolResult result = run.finish();
      whole_run = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - start);
      EXPECT_EQ(result.status, 0) << result.err;
      continue;
    }
    std::uniform_int_distribution<std::int64_t> moment(0, whole_run.count());
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    run.signal(SIGINT);
    const ToolResult result = run.finish();
    EXPECT_TRUE(result.status == 130 || result.status == 0) << result.status;
    std::set<std::string> listed;
    for (const std::string& line : lines_of(output_after_prompt(result.out))) {
      const std::size_t size_at = line.rfind(" size ");
      if (size_at != std::string::npos) listed.insert(line.substr(0, size_at));
    }
    std::set<std::string> stopped;
    for (const std::string& line : lines_of(result.err)) {
      const std::size_t reason_at = line.rfind(": stopped, left as it is");
      ASSERT_NE(reason_at, std::string::npos) << line;
      stopped.insert(line.substr(std::strlen("quillmar: "), reason_at - std::strlen("quillmar: ")));
    }
    std::size_t old_files = 0;
    for (std::size_t i = 0; i < set.paths.size(); ++i) {
      const std::string now = read_file(set.paths[i]);
      const bool is_new = now == set.new_contents[i];
      EXPECT_TRUE(is_new || now == set.old_contents[i]) << set.paths[i] << " is neither";
      EXPECT_EQ(listed.count(set.paths[i]) != 0, is_new)
          << set.paths[i]
          << (is_new ? " holds its new content, not listed"
                     : " was listed but keeps its old content");
      if (stopped.count(set.paths[i]) != 0) {
        EXPECT_FALSE(is_new) << set.paths[i] << " named as stopped, but rewritten";
      }
      if (!is_new) ++old_files;
    }
    if (old_files > 0 && old_files < set.paths.size()) ++rounds_cut_midway;
    if (HasFailure()) return;
  }
  RecordProperty("rounds_cut_midway", rounds_cut_midway);
}

// The file that a run has listed changes before the run reads it; the run must work on what
// is there when it reads, or pass over what is gone.
TEST(FaultMatrix, FileChangedBetweenListingAndReading) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a Linux lock (flock) and /proc to hold the run");
  struct Case {
    std::string name;
    std::function<void(const TempFolder&, const std::string& path)> change;
    std::string expected;  // the content at the end; "<missing>" when there is no file
    bool reported;
  };
  const std::string outside_content = "old outside";
  const TempFolder outside;
  const std::string outside_file = outside.write("target.txt", outside_content);
  const std::vector<Case> cases = {
      {"vanishes", [](const TempFolder&, const std::string& p) { ::unlink(p.c_str()); },
       "<missing>", false},
      {"shrinks",
       [](const TempFolder&, const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 9), 0); },
       "new new o", true},
      {"shrinks below the phrase",
       [](const TempFolder&, const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 2), 0); },
       "ol", false},
      {"grows",
       [](const TempFolder&, const std::string& p) {
         std::ofstream(p, std::ios::app) << " and old more";
       },
       "new new new new new and new more", true},
      {"is replaced by an editor's save",
       [](const TempFolder& f, const std::string& p) {
         const std::string saved = f.write("saved.tmp", "saved old text");
         ASSERT_EQ(::rename(saved.c_str(), p.c_str()), 0);
       },
       "saved new text", true},
      {"is replaced by a link",
       [&outside_file](const TempFolder&, const std::string& p) {
         ASSERT_EQ(::unlink(p.c_str()), 0);
         ASSERT_EQ(::symlink(outside_file.c_str(), p.c_str()), 0);
       },
       outside_content, false},
      {"is replaced by a FIFO",
       [](const TempFolder&, const std::string& p) {
         ASSERT_EQ(::unlink(p.c_str()), 0);
         ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
       },
       "<fifo>", false},
      {"is replaced by a folder",
       [](const TempFolder&, const std::string& p) {
         ASSERT_EQ(::unlink(p.c_str()), 0);
         ASSERT_EQ(::mkdir(p.c_str(), 0755), 0);
       },
       "<folder>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder folder;
    const std::string path = folder.write("m.txt", "old old old old old");
    HeldLock lock(path);
    LiveRun run(replace_words(folder.path(), "old", "new"));
    run.send("y");
    ASSERT_TRUE(lock.wait_for_opener(run.pid()));
    c.change(folder, path);
    lock.release();
    const ToolResult result = run.finish();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (c.expected == "<fifo>") {
      EXPECT_TRUE(exists && S_ISFIFO(st.st_mode));
    } else if (c.expected == "<folder>") {
      EXPECT_TRUE(exists && S_ISDIR(st.st_mode));
    } else {
      EXPECT_EQ(read_file(path), c.expected);
    }
    const std::uint64_t count = c.reported ? test::naive_count(read_file(path), "new", true) : 0;
    const std::string out = output_after_prompt(result.out);
    if (c.reported) {
      EXPECT_EQ(out.rfind(concat({path, " size "}), 0), 0u) << out;
      EXPECT_EQ(out.substr(out.find('\n') + 1), summary(1, count)) << out;
    } else {
      EXPECT_EQ(out, summary(0, 0));
    }
    EXPECT_EQ(list_names(folder.path()), exists ? "m.txt\n" : "");
    EXPECT_EQ(read_file(outside_file), outside_content);
  }
}

// Room runs out while the new content of big.txt in `full` is written: the file keeps its old
// content, nothing of the rewrite is left, the run goes on with small.txt beside `full` (on
// another device, so that the full one cannot refuse it too) and ends with status 1.
void expect_refused_rewrite(const std::string& dir, std::size_t big_bytes, ToolOptions options) {
  std::string big(big_bytes, '.');
  for (std::size_t at = 0; at + 3 <= big.size(); at += 10) big.replace(at, 3, "old");
  const std::string big_path = concat({dir, "/full/big.txt"});
  const std::string small_path = concat({dir, "/small.txt"});
  std::ofstream(big_path, std::ios::binary) << big;
  std::ofstream(small_path, std::ios::binary) << "an old word";
  options.input = "y";
  const ToolResult result =
      run_tool({"replace", "dir", dir, "ss", "old", "sr", "much newer"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(read_file(big_path), big);
  EXPECT_EQ(read_file(small_path), "an much newer word");
  EXPECT_EQ(list_names(dir), "full\nsmall.txt\n");
  EXPECT_EQ(list_names(concat({dir, "/full"})), "big.txt\n");
  const std::vector<std::string> errors = lines_of(result.err);
  ASSERT_EQ(errors.size(), 1u) << result.err;
  EXPECT_EQ(errors[0].rfind(concat({"quillmar: ", big_path, ": "}), 0), 0u) << result.err;
  const std::uint64_t big_count = test::naive_count(big, "old", true);
  // The big file was found, but only a file that holds its new content is listed.
  EXPECT_EQ(output_after_prompt(result.out),
            result_line(small_path, 11, 1) + summary(2, big_count + 1));
}

TEST(FaultMatrix, NoRoomOnTheDevice) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a tmpfs mount");
  const TempFolder folder;
  const std::string full = folder.make_folder("full");
  if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    const std::string& path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{full};
  expect_refused_rewrite(folder.path(), 40 * 1024, {});
}

TEST(FaultMatrix, FileSizeLimit) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a Linux resource limit");
  const TempFolder folder;
  folder.make_folder("full");
  ToolOptions options;
  options.in_child = [] {
    const rlimit limit{1000, 1000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  };
  expect_refused_rewrite(folder.path(), 900, options);
}

// What an unprivileged user may not do: create a file in a read-only folder, list a closed
// folder, read a closed file. The run as root sets the scene, the tool runs as nobody.
TEST(FaultMatrix, UnprivilegedUserMeetsClosedFoldersAndFiles) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs the tool run as another user");
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  const TempFolder folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const std::string open_file = folder.write("open/f.txt", "old open");
  const std::string read_only_file = folder.write("readonly/f.txt", "old in a read-only dir");
  const std::string unlisted_file = folder.write("unlisted/f.txt", "old unlisted");
  const std::string closed_file = folder.write("open/closed.txt", "old closed");
  for (const char* dir : {"open", "readonly", "unlisted"}) {
    ASSERT_EQ(::chmod(concat({folder.path(), "/", dir}).c_str(), 0777), 0);
  }
  for (const std::string& file : {open_file, read_only_file, unlisted_file}) {
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  }
  // A file the user owns: one of another owner is never rewritten by it.
  ASSERT_EQ(::chown(open_file.c_str(), k_nobody, k_nobody), 0);
  ASSERT_EQ(::chmod(closed_file.c_str(), 0000), 0);
  ASSERT_EQ(::chmod(concat({folder.path(), "/readonly"}).c_str(), 0555), 0);
  ASSERT_EQ(::chmod(concat({folder.path(), "/unlisted"}).c_str(), 0333), 0);

  const ToolOptions as_nobody{
      "y", [] {
        test::use_state_home_of_nobody();
        if (::setgroups(0, nullptr) != 0 || ::setgid(k_nobody) != 0 || ::setuid(k_nobody) != 0) {
          ::_exit(126);
        }
      }};
  const ToolResult result =
      run_tool({"replace", "dir", folder.path(), "ss", "old", "sr", "new"}, as_nobody);
  // The read-only folder is a failure of confirmed work (status 1, which outranks the 2 of what
  // could not be listed or read); those are passed over and named.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_file(open_file), "new open");
  EXPECT_EQ(read_file(read_only_file), "old in a read-only dir");
  EXPECT_EQ(read_file(unlisted_file), "old unlisted");
  EXPECT_EQ(read_file(closed_file), "old closed");
  EXPECT_EQ(list_names(concat({folder.path(), "/readonly"})), "f.txt\n");
  EXPECT_EQ(list_names(concat({folder.path(), "/open"})), "closed.txt\nf.txt\n");
  std::vector<std::string> errors = lines_of(result.err);
  std::sort(errors.begin(), errors.end());
  ASSERT_EQ(errors.size(), 3u) << result.err;
  EXPECT_EQ(errors[0], concat({"quillmar: ", closed_file, ": Permission denied"}));
  EXPECT_EQ(errors[1].rfind(concat({"quillmar: ", read_only_file, ": "}), 0), 0u) << result.err;
  EXPECT_EQ(errors[2], concat({"quillmar: ", folder.path(), "/unlisted: Permission denied"}));
  EXPECT_EQ(output_after_prompt(result.out), result_line(open_file, 8, 1) + summary(2, 2));
}

// Every byte but '/' and NUL can stand in a name: one file for each such byte, and two names
// made of nearly all of them.
TEST(FaultMatrix, NamesWithEveryByte) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("names of any bytes are Linux names; Windows names are Unicode");
  const ScratchFolder folder(true);
  std::vector<std::string> names;
  for (int b = 1; b <= 255; ++b) {
    if (b == '/') continue;
    names.push_back(concat({std::string(1, static_cast<char>(b)), "name"}));
  }
  std::string low;
  std::string high;
  for (int b = 1; b < 128; ++b) {
    if (b != '/') low.push_back(static_cast<char>(b));
  }
  for (int b = 128; b <= 255; ++b) high.push_back(static_cast<char>(b));
  names.push_back(low);
  names.push_back(high);
  std::sort(names.begin(), names.end());  // byte order, the order of the run's lines
  std::string expected;
  for (const std::string& name : names) {
    const std::string path = concat({folder.path(), "/", name});
    std::ofstream(path, std::ios::binary) << "old:" << name;
    expected += result_line(path, 4 + name.size(), 1);
  }
  const ToolResult result = run_tool(replace_words(folder.path(), "old", "new"), {"y", nullptr});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(output_after_prompt(result.out) == expected + summary(names.size(), names.size()));
  for (const std::string& name : names) {
    EXPECT_TRUE(read_file(concat({folder.path(), "/", name})) == concat({"new:", name}));
  }
  std::size_t listed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    (void)entry;
    ++listed;
  }
  EXPECT_EQ(listed, names.size());
}

// A chain of folders made and removed relative to each other, so that paths of any length work.
class FolderChain {
 public:
  FolderChain(const std::string& root, const std::string& folder_name, std::size_t depth)
      : m_root(root), m_name(folder_name) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; i < depth && fd >= 0; ++i) {
      if (::mkdirat(fd, m_name.c_str(), 0755) != 0) break;
      const int next = ::openat(fd, m_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
      ++m_depth;
    }
    if (fd >= 0) ::close(fd);
  }
  ~FolderChain() {
    // Down to the deepest folder, then up through "..": empty each folder and remove it.
    int fd = open_level(m_depth);
    for (std::size_t depth = m_depth; depth > 0 && fd >= 0; --depth) {
      for (const char* name : {"f.txt", "f.txt_"}) (void)::unlinkat(fd, name, 0);
      const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = parent;
      if (fd >= 0) (void)::unlinkat(fd, m_name.c_str(), AT_REMOVEDIR);
    }
    if (fd >= 0) ::close(fd);
  }
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;

  [[nodiscard]] std::size_t depth() const { return m_depth; }
  // The path of the folder at `depth` (0 is the root).
  [[nodiscard]] std::string path(std::size_t depth) const {
    std::string p = m_root;
    for (std::size_t i = 0; i < depth; ++i) p.append("/").append(m_name);
    return p;
  }
  // The path of the file f.txt in the folder at `depth`, as the tool under test prints it when
  // it is given the root.
  [[nodiscard]] std::string shown_file(std::size_t depth) const {
    std::string relative;
    for (std::size_t i = 0; i < depth; ++i) relative.append(m_name).append("/");
    return test::shown_path(m_root, relative + "f.txt");
  }
  void write(std::size_t depth, const std::string& content) const {
    const int fd = open_level(depth);
    const int file = ::openat(fd, "f.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(fd);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(file);
  }
  [[nodiscard]] std::string read(std::size_t depth, const std::string& name = "f.txt") const {
    const int fd = open_level(depth);
    const int file = ::openat(fd, name.c_str(), O_RDONLY | O_CLOEXEC);
    ::close(fd);
    if (file < 0) return "<missing>";
    std::string content;
    char buf[4096];
    for (ssize_t n; (n = ::read(file, buf, sizeof buf)) > 0;)
      content.append(buf, static_cast<std::size_t>(n));
    ::close(file);
    return content;
  }

 private:
  [[nodiscard]] int open_level(std::size_t depth) const {
    int fd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; i < depth && fd >= 0; ++i) {
      const int next = ::openat(fd, m_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    return fd;
  }

  std::string m_root;
  std::string m_name;
  std::size_t m_depth = 0;
};

// Folders deeper than a path may be long: the descent ends where the system refuses the path,
// without a crash, and every file on the way is whole.
TEST(FaultMatrix, PathsLongerThanTheSystemAllows) {
  // Linux takes paths of up to 4096 bytes; the chain goes far beyond. Windows takes 32767
  // characters, but Wine maps them to Linux paths, so for a Windows tool the chain stays below
  // 4096 bytes and still goes far beyond the 260 characters of Windows' old limit.
  const std::size_t levels = test::tool_under_test().is_windows_tool ? 18 : 30;
  const TempFolder folder;
  const FolderChain chain(folder.path(), std::string(200, 'd'), levels);
  ASSERT_EQ(chain.depth(), levels);
  ASSERT_GT(chain.path(levels).size(), levels == 30 ? 4096u + 1000 : 3000u);
  for (std::size_t depth = 1; depth <= levels; ++depth) chain.write(depth, "old file");
  const ToolResult result = run_tool(replace_words(folder.path(), "old", "new"), {"y", nullptr});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.err, "");
  const std::string out = output_after_prompt(result.out);
  std::size_t reported = 0;
  for (std::size_t depth = 1; depth <= levels; ++depth) {
    SCOPED_TRACE(depth);
    const bool found = out.find(result_line(chain.shown_file(depth), 8, 1)) != std::string::npos;
    // Every folder whose path the system takes is searched.
    if (chain.path(depth).size() < 4096) {
      EXPECT_TRUE(found);
    }
    reported += found ? 1 : 0;
    EXPECT_EQ(chain.read(depth), found ? "new file" : "old file");
    EXPECT_EQ(chain.read(depth, "f.txt_"), "<missing>");
  }
  EXPECT_TRUE(out.size() >= summary(reported, reported).size() &&
              out.substr(out.size() - summary(reported, reported).size()) ==
                  summary(reported, reported))
      << out.substr(out.size() > 200 ? out.size() - 200 : 0);
}

TEST(FaultMatrix, TreeTwoThousandFoldersDeep) {
  const ScratchFolder folder(true);
  const FolderChain chain(folder.path(), "d", 2000);
  ASSERT_EQ(chain.depth(), 2000u);
  for (const std::size_t depth : {1u, 1000u, 2000u}) chain.write(depth, "old");
  // The walk prints a folder's own files after everything below it: deepest first.
  const std::string lines = result_line(chain.shown_file(2000), 3, 1) +
                            result_line(chain.shown_file(1000), 3, 1) +
                            result_line(chain.shown_file(1), 3, 1);
  const ToolResult found = run_tool({"find", "dir", folder.path(), "ss", "old"});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.err, "");
  EXPECT_TRUE(found.out == lines + summary(3, 3));
  const ToolResult replaced = run_tool(replace_words(folder.path(), "old", "new"), {"y", nullptr});
  EXPECT_EQ(replaced.status, 0);
  EXPECT_TRUE(output_after_prompt(replaced.out) == lines + summary(3, 3));
  for (const std::size_t depth : {1u, 1000u, 2000u}) EXPECT_EQ(chain.read(depth), "new");
}

}  // namespace
}  // namespace quillmar
