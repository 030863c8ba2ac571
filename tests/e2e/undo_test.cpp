// `quillmar undo` through the built tool: a replacement taken back restores every byte and
// attribute, files changed since are left and named, runs go back one step per undo, links
// swapped in are not followed, two undos do not both act, and a kill -9 during a replacement or
// an undo leaves every file old or new and the journal able to put back what was replaced.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_output.h"
#include "support/file_sets.h"
#include "support/live_run.h"
#include "support/run_tool.h"
#include "support/state_home.h"
#include "support/system_checks.h"
#include "support/temp_folder.h"

namespace quillmar::undo_test {
namespace {

using test::concat;
using test::FileSet;
using test::lines_of;
using test::LiveRun;
using test::read_file;
using test::run_tool;
using test::stat_of;
using test::TempFolder;
using test::ToolResult;

constexpr std::string_view k_undo_prompt = "Do undo? (Y)";
constexpr std::string_view k_undo_hint = "quillmar undo";

ToolResult replace_in(const std::string& dir, const std::string& phrase,
                      const std::string& replacement) {
  return run_tool(test::replace_words(dir, phrase, replacement), {"y", nullptr});
}

ToolResult undo(const std::string& answer = "y") {
  return run_tool({"undo"}, {answer, nullptr});
}

// What an undo printed after its question.
std::string after_undo_prompt(const std::string& out) {
  const std::size_t at = out.find(k_undo_prompt);
  if (at == std::string::npos) return concat({"<no prompt> ", out});
  std::string rest = out.substr(at + k_undo_prompt.size());
  if (rest.starts_with('\n')) rest.erase(0, 1);
  return rest;
}

std::string put_back_lines(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) text += path + " put back\n";
  text += "\nFiles put back " + std::to_string(paths.size()) + "\n";
  return text;
}

// Every extended attribute of a file (ACLs among them), by name.
std::map<std::string, std::string> attributes_of(const std::string& path) {
  std::map<std::string, std::string> values;
  std::vector<char> names(64 * 1024);
  const ssize_t length = ::llistxattr(path.c_str(), names.data(), names.size());
  for (ssize_t at = 0; length > 0 && at < length;) {
    const std::string name(names.data() + at);
    at += static_cast<ssize_t>(name.size()) + 1;
    std::vector<char> value(64 * 1024);
    const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    values[name] =
        size < 0 ? "<unreadable>" : std::string(value.data(), static_cast<std::size_t>(size));
  }
  return values;
}

// What undo must bring back of a file, taken before the replacement.
struct FileCopy {
  std::string content;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  blkcnt_t blocks = 0;
  std::map<std::string, std::string> attributes;
};

FileCopy copy_of(const std::string& path) {
  const struct stat st = stat_of(path);
  return {read_file(path), st.st_mode & 07777, st.st_uid,
          st.st_gid,       st.st_blocks,       attributes_of(path)};
}

void expect_same(const FileCopy& before, const std::string& path) {
  const FileCopy now = copy_of(path);
  EXPECT_EQ(now.content, before.content) << path;
  EXPECT_EQ(now.mode, before.mode) << path;
  EXPECT_EQ(now.owner, before.owner) << path;
  EXPECT_EQ(now.group, before.group) << path;
  EXPECT_EQ(now.attributes, before.attributes) << path;
  // Holes stay holes: the blocks in use do not grow beyond a little slack.
  EXPECT_LE(now.blocks, before.blocks + 16) << path;
}

// A tmpfs mounted on a folder for the test's life; mounted() is false where the test may not.
class Tmpfs {
 public:
  explicit Tmpfs(const std::string& path) : m_path(path) {
    m_mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64m") == 0;
    m_error = errno;
  }
  ~Tmpfs() {
    if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
  }
  [[nodiscard]] bool mounted() const { return m_mounted; }
  [[nodiscard]] std::string why() const { return std::strerror(m_error); }

 private:
  std::string m_path;
  bool m_mounted = false;
  int m_error = 0;
};

// The journal's run folders that hold a run.
std::size_t runs_in_journal() {
  std::size_t runs = 0;
  for (const std::string& name : lines_of(test::list_names(test::journal_folder() + "/runs"))) {
    if (!name.ends_with(".gone")) ++runs;
  }
  return runs;
}

// Undoes every run the journal holds, so that each test starts from an empty one. A Windows
// tool under Wine keeps its journal in the Wine prefix, which every test of a run shares (Wine
// sets %LOCALAPPDATA% itself): there the runs of earlier tests are undone too.
void empty_journal() {
  const bool own_state_home = test::tool_under_test().is_linux_tool;
  for (int i = 0; i < 50 && (!own_state_home || runs_in_journal() > 0); ++i) {
    if (undo().err == "quillmar: nothing to undo\n") break;
  }
}

// True when an undo finds nothing (more) to take back.
bool nothing_to_undo() {
  return undo().err == "quillmar: nothing to undo\n";
}

TEST(UndoRun, PutsBackEveryByteAndAttribute) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs owners, modes, extended attributes and holes");
  struct Place {
    std::string name;
    bool tree_on_tmpfs;  // the journal, on the disk, then keeps copies
  };
  for (const Place& place : {Place{"journal on the file system of the tree", false},
                             Place{"tree on a tmpfs, journal on the disk", true}}) {
    SCOPED_TRACE(place.name);
    empty_journal();
    const TempFolder folder;
    const std::string tree = folder.make_folder("tree");
    std::optional<Tmpfs> tmpfs;
    if (place.tree_on_tmpfs) {
      tmpfs.emplace(tree);
      if (!tmpfs->mounted()) {
        GTEST_SKIP() << "the journal on the tree's file system passed; the tree on a tmpfs needs "
                        "a tmpfs mount, not allowed here: "
                     << tmpfs->why();
      }
    }
    const bool root = ::geteuid() == 0;
    struct Kind {
      std::string name;
      std::string content;
      mode_t mode;
      bool other_owner;
      std::string attribute;  // a user.* attribute to give it
      bool acl;
      bool sparse;
    };
    const std::vector<Kind> kinds = {
        {"plain.txt", "one old line\nold again\n", 0644, false, "", false, false},
        {"setuid.sh", "#!/bin/sh\necho old\n", 04755, false, "", false, false},
        {"private.txt", "old secret\n", 0600, true, "", false, false},
        {"tagged.txt", "old tagged\n", 0640, false, "user.origin", false, false},
        {"acl.txt", "old with an access list\n", 0640, false, "", true, false},
        {"sparse.bin", "", 0644, false, "", false, true},
        {"empty-after.txt", "old", 0644, false, "", false, false},
    };
    std::map<std::string, FileCopy> before;
    std::vector<std::string> paths;
    for (const Kind& kind : kinds) {
      const std::string path = concat({tree, "/", kind.name});
      if (kind.sparse) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "old head", 8, 0), 8);
        ASSERT_EQ(::pwrite(fd, "old tail", 8, 6 << 20), 8);
        ::close(fd);
      } else {
        (void)folder.write(concat({"tree/", kind.name}), kind.content);
      }
      ASSERT_EQ(::chmod(path.c_str(), kind.mode), 0);
      if (kind.other_owner && root) {
        ASSERT_EQ(::chown(path.c_str(), test::k_nobody, test::k_nogroup), 0);
      }
      if (!kind.attribute.empty() &&
          ::setxattr(path.c_str(), kind.attribute.c_str(), "v1", 2, 0) != 0) {
        std::fprintf(stderr, "left out: the attribute of %s: %s\n", kind.name.c_str(),
                     std::strerror(errno));
      }
      if (kind.acl &&
          std::system(concat({"setfacl -m u:65534:r ", path, " 2>/dev/null"}).c_str()) != 0) {
        std::fprintf(stderr, "left out: the access list of %s: no setfacl or no ACLs here\n",
                     kind.name.c_str());
      }
      before[path] = copy_of(path);
      paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());
    const ToolResult replaced = replace_in(tree, "old", "");
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    // The hint how to take it back is for a person at a terminal; a script sees nothing.
    EXPECT_EQ(replaced.err, "");
    for (const std::string& path : paths) EXPECT_NE(read_file(path), before[path].content) << path;
    const ToolResult undone = undo();
    EXPECT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(undone.err, "");
    EXPECT_EQ(after_undo_prompt(undone.out), put_back_lines(paths));
    for (const std::string& path : paths) expect_same(before[path], path);
    // Nothing else is left in the tree, and the run is gone from the journal.
    std::vector<std::string> names;
    for (const Kind& kind : kinds) names.push_back(kind.name);
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string& name : names) listing += name + "\n";
    EXPECT_EQ(test::list_names(tree), listing);
    EXPECT_EQ(runs_in_journal(), 0u);
  }
}

TEST(UndoRun, ShowsTheRunAndAsksFirst) {
  empty_journal();
  const TempFolder folder;
  const std::string a = folder.write("a.txt", "old old");
  ASSERT_EQ(replace_in(folder.path(), "old", "new").status, 0);
  const ToolResult declined = undo("n");
  EXPECT_EQ(declined.status, 1);
  EXPECT_EQ(declined.err, "quillmar: not confirmed; nothing was put back\n");
  // The folder as an absolute path of the system: Wine shows a Linux folder on its drive Z:.
  std::string folder_shown = folder.path();
  if (test::tool_under_test().is_windows_tool) {
    folder_shown = "Z:" + folder_shown;
    std::replace(folder_shown.begin(), folder_shown.end(), '/', '\\');
  }
  const std::string shown = declined.out.substr(0, declined.out.find("When "));
  EXPECT_EQ(shown,
            concat({"The last replace run:\n\nSearch dir ", folder_shown,
                    "\nMask *.*\nPhrase in file to search \"old\"\nReplace with \"new\"\n"}));
  EXPECT_NE(declined.out.find("\nFiles replaced 1\n\nKept for undo: the newest 10 replace runs, "
                              "at most 30 days old and 4 GiB of old files in all\n\nDo undo? (Y)"),
            std::string::npos)
      << declined.out;
  EXPECT_EQ(read_file(a), "new new");
  const ToolResult closed_input = run_tool({"undo"});
  EXPECT_EQ(closed_input.status, 1);
  EXPECT_EQ(read_file(a), "new new");
  const ToolResult done = undo();
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(after_undo_prompt(done.out),
            put_back_lines({test::shown_path(folder.path(), "a.txt")}));
  EXPECT_EQ(read_file(a), "old old");
  const ToolResult nothing = undo();
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.err, "quillmar: nothing to undo\n");
  EXPECT_EQ(nothing.out, "");
}

TEST(UndoRun, WordsAfterUndoAreRefused) {
  const ToolResult result = run_tool({"undo", "dir", "x"}, {"y", nullptr});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "Wrong parameter...\n");
  EXPECT_EQ(
      result.err,
      "quillmar: undo takes no keys; 'dir' ignored\nquillmar: undo takes no keys; 'x' ignored\n");
}

TEST(UndoRun, AReplaceThatRewritesNothingLeavesNothingToUndo) {
  empty_journal();
  const TempFolder folder;
  folder.write("a.txt", "nothing here");
  const ToolResult result = replace_in(folder.path(), "absent", "x");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err.find(k_undo_hint), std::string::npos) << result.err;
  EXPECT_EQ(runs_in_journal(), 0u);
}

TEST(UndoRun, FilesChangedSinceAreLeftAndNamed) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("changes files in ways only Linux calls make");
  struct Change {
    std::string name;
    void (*make)(const std::string& path);
    std::string reason;
    std::string after;  // the content the file must keep; "<missing>" for none
  };
  const std::vector<Change> changes = {
      {"appended to",
       [](const std::string& path) {
         std::FILE* f = std::fopen(path.c_str(), "a");
         std::fputs(" edited", f);
         std::fclose(f);
       },
       "changed since the run; left as it is", "new edited"},
      {"mode changed", [](const std::string& path) { (void)::chmod(path.c_str(), 0600); },
       "changed since the run; left as it is", "new"},
      {"replaced by another file",
       [](const std::string& path) {
         (void)std::remove(path.c_str());
         std::FILE* f = std::fopen(path.c_str(), "w");
         std::fputs("new", f);
         std::fclose(f);
       },
       "changed since the run; left as it is", "new"},
      {"removed", [](const std::string& path) { (void)std::remove(path.c_str()); },
       "removed since the run; left as it is", "<missing>"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    empty_journal();
    const TempFolder folder;
    const std::string kept = folder.write("a.txt", "old");
    const std::string changed = folder.write("b.txt", "old");
    const std::string other = folder.write("c.txt", "old");
    ASSERT_EQ(replace_in(folder.path(), "old", "new").status, 0);
    change.make(changed);
    const ToolResult result = undo();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, concat({"quillmar: ", changed, ": ", change.reason, "\n"}));
    EXPECT_EQ(after_undo_prompt(result.out),
              concat({kept, " put back\n", other,
                      " put back\n\nFiles put back 2\nFiles left as they are 1\n"}));
    EXPECT_EQ(read_file(kept), "old");
    EXPECT_EQ(read_file(other), "old");
    EXPECT_EQ(read_file(changed), change.after);
    // The run is taken back as far as it could be: the next undo does not offer it again.
    EXPECT_EQ(runs_in_journal(), 0u);
  }
}

TEST(UndoRun, EachUndoTakesBackOneRun) {
  empty_journal();
  const TempFolder folder;
  const std::string a = folder.write("a.txt", "first");
  const std::string b = folder.write("b.txt", "first only in b");
  ASSERT_EQ(replace_in(folder.path(), "first", "second").status, 0);
  ASSERT_EQ(replace_in(folder.path(), "second", "third").status, 0);
  EXPECT_EQ(read_file(a), "third");
  const std::vector<std::pair<std::string, std::string>> steps = {{"second", "second only in b"},
                                                                  {"first", "first only in b"}};
  for (const auto& [in_a, in_b] : steps) {
    const ToolResult result = undo();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(a), in_a);
    EXPECT_EQ(read_file(b), in_b);
  }
  EXPECT_EQ(undo().err, "quillmar: nothing to undo\n");
}

TEST(UndoRun, AFolderSwappedForALinkIsNotFollowed) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs symbolic links");
  empty_journal();
  const TempFolder folder;
  const std::string in_tree = folder.write("tree/sub/f.txt", "old");
  const std::string top = folder.write("tree/top.txt", "old");
  ASSERT_EQ(replace_in(folder.path() + "/tree", "old", "new").status, 0);
  // The folder moves away and a link to another folder, with a file of the same name and
  // the new content, takes its place.
  const std::string elsewhere = folder.write("elsewhere/f.txt", "new");
  ASSERT_EQ(std::rename((folder.path() + "/tree/sub").c_str(),
                        (folder.path() + "/tree/sub.moved").c_str()),
            0);
  ASSERT_EQ(
      ::symlink((folder.path() + "/elsewhere").c_str(), (folder.path() + "/tree/sub").c_str()), 0);
  const ToolResult result = undo();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            concat({"quillmar: ", in_tree,
                    ": its folder is not the one the run found there (moved, removed or replaced "
                    "by a link); left as it is\n"}));
  EXPECT_EQ(read_file(elsewhere), "new");
  EXPECT_EQ(read_file(folder.path() + "/tree/sub.moved/f.txt"), "new");
  EXPECT_EQ(read_file(top), "old");
  EXPECT_EQ(test::list_names(folder.path() + "/elsewhere"), "f.txt\n");
}

TEST(UndoRun, TwoUndosAtOnceDoNotBothAct) {
  if (!test::tool_under_test().is_windows_tool) {
    QUILLMAR_SKIP_UNLESS_LINUX_TOOL("steers a running tool");
  }
  empty_journal();
  const TempFolder folder;
  const std::string a = folder.write("a.txt", "first");
  ASSERT_EQ(replace_in(folder.path(), "first", "second").status, 0);
  ASSERT_EQ(replace_in(folder.path(), "second", "third").status, 0);
  LiveRun first({"undo"});
  ASSERT_TRUE(first.wait_for_output(k_undo_prompt)) << first.finish().err;
  // The first holds the journal while it asks: the second does nothing, and says why.
  const ToolResult second = undo();
  EXPECT_EQ(second.status, 2);
  EXPECT_EQ(second.err, "quillmar: another undo is at work; nothing was put back\n");
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(read_file(a), "third");
  first.send("y");
  const ToolResult done = first.finish();
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(read_file(a), "second");
  // The run before is still there for the next undo.
  EXPECT_EQ(undo().status, 0);
  EXPECT_EQ(read_file(a), "first");
}

TEST(UndoRun, TheJournalIsNeverWalked) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("reads the journal of the Linux tool");
  empty_journal();
  const TempFolder folder;
  folder.write("a.txt", "unique-old-phrase");
  ASSERT_EQ(replace_in(folder.path(), "unique-old-phrase", "new").status, 0);
  // The journal holds the old file, and a find or replace over the state folder meets none of it.
  const ToolResult found = run_tool({"find", "dir", test::state_home(), "ss", "unique-old-phrase"});
  EXPECT_EQ(found.out, test::summary(0, 0));
  const ToolResult replaced = replace_in(test::state_home(), "unique-old-phrase", "x");
  EXPECT_EQ(test::output_after_prompt(replaced.out), test::summary(0, 0));
  EXPECT_EQ(undo().status, 0);
  EXPECT_EQ(read_file(folder.path() + "/a.txt"), "unique-old-phrase");
}

// Every file of the set its old or its new content; the count of each.
std::pair<std::size_t, std::size_t> old_and_new(const FileSet& set) {
  std::size_t old_files = 0;
  std::size_t new_files = 0;
  for (std::size_t i = 0; i < set.paths.size(); ++i) {
    const std::string now = read_file(set.paths[i]);
    if (now == set.old_contents[i]) {
      ++old_files;
    } else if (now == set.new_contents[i]) {
      ++new_files;
    } else {
      ADD_FAILURE() << set.paths[i] << " is neither old nor new (" << now.size() << " bytes)";
    }
  }
  return {old_files, new_files};
}

// Kills a run at a random moment within `whole` of its start.
void kill_within(LiveRun& run, std::chrono::microseconds whole, std::mt19937& random) {
  std::uniform_int_distribution<std::int64_t> moment(0, whole.count());
  std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
  run.signal(SIGKILL);
  (void)run.finish();
}

TEST(UndoRun, KillNineDuringAReplacementThenUndo) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs signals by number");
  std::mt19937 random(std::random_device{}());
  const std::string phrase(test::k_set_phrase);
  const std::string replacement(test::k_set_replacement);
  std::chrono::microseconds whole{0};
  int rounds_cut_midway = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(concat({"round ", std::to_string(round)}));
    empty_journal();
    const TempFolder folder;
    const FileSet set =
        test::write_file_set(folder.path(), 200, 8 * 1024, test::Spread::three_folders);
    const auto start = std::chrono::steady_clock::now();
    LiveRun run(test::replace_words(folder.path(), phrase, replacement));
    run.send("y");
    if (round == 0) {
      EXPECT_EQ(run.finish().status, 0);
      whole = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - start);
    } else {
      kill_within(run, whole, random);
    }
    const auto [old_files, new_files] = old_and_new(set);
    if (old_files > 0 && new_files > 0) ++rounds_cut_midway;
    // What the journal says was replaced, was: undo puts every replaced file back.
    const ToolResult undone = undo();
    if (new_files > 0) {
      EXPECT_EQ(undone.status, 0) << undone.err;
      EXPECT_EQ(undone.err, "");
    }
    EXPECT_EQ(old_and_new(set).first, set.paths.size());
    // A run killed before its record reached the disk may leave an empty folder, never a run.
    EXPECT_TRUE(nothing_to_undo());
    if (HasFailure()) return;
  }
  RecordProperty("rounds_cut_midway", rounds_cut_midway);
}

TEST(UndoRun, KillNineDuringAnUndoThenUndoAgain) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs signals by number");
  std::mt19937 random(std::random_device{}());
  const std::string phrase(test::k_set_phrase);
  const std::string replacement(test::k_set_replacement);
  std::chrono::microseconds whole{0};
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(concat({"round ", std::to_string(round)}));
    empty_journal();
    const TempFolder folder;
    const FileSet set =
        test::write_file_set(folder.path(), 200, 8 * 1024, test::Spread::three_folders);
    ASSERT_EQ(
        run_tool(test::replace_words(folder.path(), phrase, replacement), {"y", nullptr}).status,
        0);
    ASSERT_EQ(old_and_new(set).second, set.paths.size());
    LiveRun run({"undo"});
    ASSERT_TRUE(run.wait_for_output(k_undo_prompt));
    const auto start = std::chrono::steady_clock::now();
    run.send("y");
    if (round == 0) {
      EXPECT_EQ(run.finish().status, 0);
      whole = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - start);
      EXPECT_EQ(old_and_new(set).first, set.paths.size());
      continue;
    }
    kill_within(run, whole, random);
    (void)old_and_new(set);  // every file old or new
    // The undo again puts back the rest, and says nothing of those put back already.
    if (runs_in_journal() > 0) {
      const ToolResult again = undo();
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(again.err, "");
    }
    EXPECT_EQ(old_and_new(set).first, set.paths.size());
    // A run killed before its record reached the disk may leave an empty folder, never a run.
    EXPECT_TRUE(nothing_to_undo());
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace quillmar::undo_test
