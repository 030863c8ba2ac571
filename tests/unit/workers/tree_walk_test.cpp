#include "workers/tree_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/temp_folder.h"
#include "workers/mask_set.h"

namespace quillmar {
namespace {

using test::TempFolder;

// Keeps what a walk hands on: each file as its path below the tree (with "/" between names),
// in the order given, each folder's hand-overs, and the folders it could not list.
class RecordingSink : public WalkSink {
 public:
  explicit RecordingSink(std::string root) : m_root(std::move(root)) {}

  bool take_files(const platform::SharedFolder& folder, const std::string& folder_path,
                  const std::vector<std::string>& names) override {
    EXPECT_TRUE(folder != nullptr);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    ++hand_overs;
    for (const std::string& name : names) {
      std::string path = folder_path.substr(std::min(folder_path.size(), m_root.size()));
      std::replace(path.begin(), path.end(), '\\', '/');
      files.push_back(path.empty() ? name : path.substr(1) + "/" + name);
    }
    return files.size() < stop_after;
  }
  void cannot_list(const std::string& path, int error) override { errors.push_back({path, error}); }
  bool stopping() override { return files.size() >= stop_after; }
  void entered() override { ++folders; }

  struct Error {
    std::string path;
    int error;
  };
  std::vector<std::string> files;
  std::vector<Error> errors;
  std::size_t hand_overs = 0;
  std::size_t folders = 0;
  std::size_t stop_after = static_cast<std::size_t>(-1);

 private:
  std::string m_root;
};

// The tree every case below walks: files at three depths, version-control folders and a
// submodule's link file, and names that only look like theirs.
struct Tree {
  TempFolder folder;
  Tree() {
    for (const char* name :
         {"b.txt", "a.txt", "c.h", "sub1/c.txt", "sub1/deep/d.txt", "sub2/e.txt", "sub2/f.bin",
          ".git/HEAD", ".hg/store", "sub1/.svn/entries", "sub2/.bzr/x.txt", "_darcs/p.txt",
          "sub2/module/.git", "sub2/module/m.txt", ".gitignore", "sub1/git/g.txt"}) {
      (void)folder.write(name, "x");
    }
  }
};

std::vector<std::string> walked(const std::string& start, const std::string& masks, bool sub,
                                RecordingSink& sink, std::size_t piece = 65536,
                                std::size_t kept_open = 64) {
  const MaskSet mask_set(split_masks(masks));
  TreeWalk walk(WalkSettings{start, sub, kept_open, piece}, mask_set, sink);
  (void)walk.run();
  return sink.files;
}

// The start folder's own files first, then each folder's files after everything below it, a
// folder's files in byte order of their names; repositories' own folders and files are
// passed over below the start.
TEST(TreeWalk, HandsOnFilesInTheRunsOrder) {
  const Tree tree;
  struct Case {
    std::string name;
    std::string masks;
    bool sub;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"every file",
       "*.*",
       true,
       {".gitignore", "a.txt", "b.txt", "c.h", "sub1/deep/d.txt", "sub1/git/g.txt", "sub1/c.txt",
        "sub2/module/m.txt", "sub2/e.txt", "sub2/f.bin"}},
      {"masks",
       "*.txt;c.?",
       true,
       {"a.txt", "b.txt", "c.h", "sub1/deep/d.txt", "sub1/git/g.txt", "sub1/c.txt",
        "sub2/module/m.txt", "sub2/e.txt"}},
      {"the start folder alone", "*.*", false, {".gitignore", "a.txt", "b.txt", "c.h"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink(tree.folder.path());
    EXPECT_EQ(walked(tree.folder.path(), c.masks, c.sub, sink), c.expected);
    EXPECT_TRUE(sink.errors.empty());
  }
}

TEST(TreeWalk, AStartFolderOfARepositorysNameIsWalkedAsAsked) {
  const Tree tree;
  RecordingSink sink(tree.folder.path() + "/.git");
  EXPECT_EQ(walked(tree.folder.path() + "/.git", "*.*", true, sink),
            std::vector<std::string>{"HEAD"});
}

// A folder of more files than one piece is handed on piece by piece, in order; folders given
// back deep in the walk are opened again and walked the same.
TEST(TreeWalk, PiecesAndReopenedFoldersKeepTheOrder) {
  const TempFolder tree;
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) {
    expected.push_back("a/b/c/f" + std::to_string(i) + ".txt");
    (void)tree.write(expected.back(), "x");
  }
  for (const char* name : {"a/b/c2/g.txt", "a/b/h.txt", "a/i.txt"}) {
    expected.emplace_back(name);
    (void)tree.write(name, "x");
  }
  RecordingSink sink(tree.path());
  EXPECT_EQ(walked(tree.path(), "*.*", true, sink, 3, 1), expected);
  EXPECT_EQ(sink.hand_overs, 4u + 3u);  // ten files in pieces of three, then one a folder
  EXPECT_EQ(sink.folders, 5u);
}

TEST(TreeWalk, AStopEndsTheWalk) {
  const Tree tree;
  RecordingSink sink(tree.folder.path());
  sink.stop_after = 4;
  EXPECT_EQ(walked(tree.folder.path(), "*.*", true, sink).size(), 4u);  // the start's files
}

TEST(TreeWalk, AStartThatCannotBeListedIsTold) {
  const TempFolder tree;
  const std::string missing = tree.path() + "/missing";
  RecordingSink sink(tree.path());
  EXPECT_TRUE(walked(missing, "*.*", true, sink).empty());
  ASSERT_EQ(sink.errors.size(), 1u);
  EXPECT_EQ(sink.errors[0].path, missing);
  EXPECT_EQ(sink.errors[0].error, ENOENT);
}

// A link to a folder outside the tree is never followed.
TEST(TreeWalk, LinksAreNotFollowed) {
  const TempFolder tree;
  const TempFolder outside;
  (void)outside.write("secret.txt", "x");
  (void)tree.write("in.txt", "x");
  std::error_code error;
  std::filesystem::create_directory_symlink(outside.path(), tree.path() + "/link", error);
  if (error) GTEST_SKIP() << "no folder link can be made here: " << error.message();
  RecordingSink sink(tree.path());
  EXPECT_EQ(walked(tree.path(), "*.*", true, sink), std::vector<std::string>{"in.txt"});
}

}  // namespace
}  // namespace quillmar
