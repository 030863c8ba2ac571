// The temporary of a rewrite on a real folder: it takes the file's name only through commit(),
// and whatever else becomes of it, the folder holds nothing of it afterwards.

#include "files/pending_temporary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_status.h"
#include "platform/file_writing.h"
#include "platform/paths.h"
#include "support/temp_folder.h"

namespace quillmar {
namespace {

constexpr std::string_view k_new_content = "new content";

// Whether another program may read a file while the run holds it open. Windows lets nobody
// read a temporary, nor the file it replaced, while the run still holds it.
bool held_files_can_be_read() {
  return platform::path_separator() == '/';
}

// The test's folder, opened as a run opens the folder it starts from.
platform::SharedFolder open_tree(const test::TempFolder& tree) {
  const platform::FolderListing listing = platform::list_start_folder(tree.path());
  EXPECT_EQ(listing.error, 0);
  return listing.folder;
}

// A temporary beside f.txt holding the new content, written and closed as a rewrite leaves it.
PendingTemporary written_temporary(const platform::SharedFolder& folder) {
  PendingTemporary temp;
  EXPECT_EQ(temp.create(folder, "f.txt"), 0);
  EXPECT_EQ(temp.hold_open(), 0);
  EXPECT_EQ(platform::write_all(temp.written(), k_new_content.data(), k_new_content.size()), 0);
  EXPECT_EQ(temp.close_written(), 0);
  return temp;
}

TEST(PendingTemporary, GoesUnlessCommitted) {
  struct Case {
    const char* how;
    // What happens to the temporary before it goes out of scope.
    std::function<void(PendingTemporary&)> act;
    const char* content_after;  // of f.txt
  };
  const std::vector<Case> cases = {
      {"dropped as written", [](PendingTemporary&) {}, "old content"},
      {"dropped once named", [](PendingTemporary& temp) { EXPECT_EQ(temp.prepare_name(), 0); },
       "old content"},
      {"dropped after a failed rename",
       [](PendingTemporary& temp) {
         EXPECT_EQ(temp.prepare_name(), 0);
         EXPECT_NE(temp.commit("no such folder/f.txt"), 0);
         EXPECT_FALSE(temp.committed());
       },
       "old content"},
      {"discarded by hand, then dropped",
       [](PendingTemporary& temp) {
         EXPECT_EQ(temp.prepare_name(), 0);
         temp.discard();
         EXPECT_FALSE(temp.holds());
       },
       "old content"},
      {"committed",
       [](PendingTemporary& temp) {
         EXPECT_EQ(temp.prepare_name(), 0);
         EXPECT_EQ(temp.commit("f.txt"), 0);
         EXPECT_TRUE(temp.committed());
       },
       "new content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const test::TempFolder tree;
    const std::string path = tree.write("f.txt", "old content");
    const platform::SharedFolder folder = open_tree(tree);
    platform::FileStatus status;
    {
      PendingTemporary temp = written_temporary(folder);
      status = temp.status();
      EXPECT_TRUE(is_own_temporary(status));
      c.act(temp);
      if (held_files_can_be_read()) {
        EXPECT_EQ(test::read_file(path), c.content_after);
      }
    }
    EXPECT_EQ(test::list_names(tree.path()), "f.txt\n");
    EXPECT_EQ(test::read_file(path), c.content_after);
    EXPECT_FALSE(is_own_temporary(status));
  }
}

TEST(PendingTemporary, MovedTemporaryGoesWithItsLastOwner) {
  const test::TempFolder tree;
  tree.write("f.txt", "old content");
  const platform::SharedFolder folder = open_tree(tree);
  std::vector<PendingTemporary> batch;
  platform::FileStatus status;
  {
    PendingTemporary temp = written_temporary(folder);
    ASSERT_EQ(temp.prepare_name(), 0);
    status = temp.status();
    batch.push_back(std::move(temp));
    PendingTemporary other = written_temporary(folder);
    batch.push_back(std::move(other));
    batch.reserve(batch.capacity() + 8);  // moves them once more
  }  // the moved-from values go here and must take nothing with them
  EXPECT_TRUE(is_own_temporary(status));
  if (held_files_can_be_read()) {
    EXPECT_EQ(test::read_file(tree.path() + "/" + batch.front().name()), k_new_content);
  }
  PendingTemporary assigned;
  assigned = std::move(batch.front());
  batch.clear();
  EXPECT_TRUE(is_own_temporary(status));
  if (held_files_can_be_read()) {
    EXPECT_EQ(test::read_file(tree.path() + "/" + assigned.name()), k_new_content);
  }
  assigned = PendingTemporary();  // assigning over a held temporary removes it
  EXPECT_FALSE(is_own_temporary(status));
  EXPECT_EQ(test::list_names(tree.path()), "f.txt\n");
}

TEST(PendingTemporary, NameTakenOverByAnotherFileIsLeftToIt) {
  const test::TempFolder tree;
  tree.write("f.txt", "old content");
  const platform::SharedFolder folder = open_tree(tree);
  {
    PendingTemporary temp = written_temporary(folder);
    ASSERT_EQ(temp.prepare_name(), 0);
    const std::string other = tree.write("other", "another program's file");
    std::error_code error;
    std::filesystem::rename(other, tree.path() + "/" + temp.name(), error);
    if (error) {
      GTEST_SKIP() << "this system does not let a file replace one that is open: "
                   << error.message();
    }
    EXPECT_EQ(temp.prepare_name(), PendingTemporary::k_name_taken_over);
  }
  // The other program's file keeps the name the temporary had; only f.txt is ours.
  EXPECT_EQ(test::list_names(tree.path()), "f.txt\nf.txt_\n");
  EXPECT_EQ(test::read_file(tree.path() + "/f.txt_"), "another program's file");
  EXPECT_EQ(test::read_file(tree.path() + "/f.txt"), "old content");
}

}  // namespace
}  // namespace quillmar
