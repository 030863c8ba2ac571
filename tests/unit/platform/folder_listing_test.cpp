#include "platform/folder_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "support/temp_folder.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The path of an entry whose name is UTF-8, on every system.
fs::path entry_path(const test::TempFolder& tree, const std::string& name) {
  return fs::path(tree.path()) / fs::path(std::u8string(name.begin(), name.end()));
}

void write_entry(const test::TempFolder& tree, const std::string& name) {
  std::ofstream out(entry_path(tree, name), std::ios::binary);
  out << "x";
  ASSERT_TRUE(out) << name;
}

// Lists the folder `name` of the test's folder, reached from the open parent as the walk does.
FolderListing list_in(const test::TempFolder& tree, const std::string& name) {
  const FolderListing parent = list_start_folder(tree.path());
  EXPECT_TRUE(parent.folder);
  if (!parent.folder) return {};
  return list_subfolder(parent.folder->get(), name);
}

TEST(FolderListing, ListsFilesAndFoldersInByteOrder) {
  test::TempFolder tree;
  // No two names differ in case only: some file systems take them for one name.
  for (const char* name : {"c", "B", "a.txt", "_", "\xc3\xa9", "x", "\xe2\x82\xac.txt"}) {
    write_entry(tree, name);
  }
  for (const char* name : {"y", "Z", ".dot", "sub"}) fs::create_directory(entry_path(tree, name));
  tree.write("sub/inner", "x");  // not listed: only the folder's own entries

  const FolderListing listing = list_start_folder(tree.path());
  EXPECT_EQ(listing.error, 0);
  EXPECT_TRUE(listing.folder);
  EXPECT_EQ(listing.files, (Names{"B", "_", "a.txt", "c", "x", "\xc3\xa9", "\xe2\x82\xac.txt"}));
  EXPECT_EQ(listing.folders, (Names{".dot", "Z", "sub", "y"}));
  EXPECT_NE(listing.inode, 0u);
  // The names listed are the names that open.
  ASSERT_TRUE(listing.folder);
  for (const std::string& name : listing.files) {
    SCOPED_TRACE(name);
    const OpenResult opened = open_for_reading_at(listing.folder->get(), name);
    EXPECT_TRUE(opened.handle.valid()) << error_text(opened.error);
  }
}

TEST(FolderListing, AFolderIsKnownAgainByItsIdentity) {
  test::TempFolder tree;
  tree.make_folder("one");
  tree.make_folder("two");
  const FolderListing start = list_start_folder(tree.path());
  ASSERT_TRUE(start.folder);
  const FolderListing one = list_subfolder(start.folder->get(), "one");
  const FolderListing one_again = list_start_folder(tree.path() + "/one");
  const FolderListing two = list_subfolder(start.folder->get(), "two");
  ASSERT_TRUE(one.folder && one_again.folder && two.folder);
  EXPECT_EQ(one.device, one_again.device);
  EXPECT_EQ(one.inode, one_again.inode);
  EXPECT_EQ(one.device, two.device);
  EXPECT_NE(one.inode, two.inode);
  EXPECT_NE(one.inode, start.inode);
}

TEST(FolderListing, AFolderThatCannotBeOpenedListsNothing) {
  test::TempFolder tree;
  tree.write("file", "x");
  struct Case {
    std::string name;
    int error;
  };
  const std::vector<Case> cases = {{"missing", ENOENT}, {"file", ENOTDIR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const FolderListing& listing :
         {list_in(tree, c.name), list_start_folder(tree.path() + "/" + c.name)}) {
      EXPECT_FALSE(listing.folder);
      EXPECT_EQ(listing.error, c.error);
      EXPECT_TRUE(listing.files.empty());
      EXPECT_TRUE(listing.folders.empty());
    }
  }
}

TEST(FolderListing, LinksAreNeitherListedNorFollowed) {
  test::TempFolder tree;
  tree.write("target_file", "x");
  tree.make_folder("target_folder");
  tree.write("target_folder/inside", "x");
  const fs::path d(tree.path());
  std::error_code error;
  fs::create_symlink("target_file", d / "link_file", error);
  if (error) {
    GTEST_SKIP() << "this system does not let the test make symbolic links: " << error.message();
  }
  fs::create_symlink("missing", d / "link_dangling", error);
  ASSERT_FALSE(error) << error.message();
  fs::create_directory_symlink("target_folder", d / "link_folder", error);
  ASSERT_FALSE(error) << error.message();
  fs::create_directory_symlink(d.root_path(), d / "root_link", error);
  ASSERT_FALSE(error) << error.message();

  const FolderListing listing = list_start_folder(tree.path());
  ASSERT_TRUE(listing.folder);
  EXPECT_EQ(listing.files, (Names{"target_file"}));
  EXPECT_EQ(listing.folders, (Names{"target_folder"}));
  // A link put in an entry's place after the listing is refused, never followed; both
  // refusals count as an entry that vanished.
  for (const char* name : {"link_folder", "root_link", "link_file", "link_dangling"}) {
    SCOPED_TRACE(name);
    const FolderListing inner = list_subfolder(listing.folder->get(), name);
    EXPECT_FALSE(inner.folder);
    EXPECT_EQ(inner.error, ENOTDIR);
    EXPECT_TRUE(is_vanished_entry(inner.error));
  }
  for (const char* name : {"link_file", "link_folder"}) {
    SCOPED_TRACE(name);
    const OpenResult opened = open_for_reading_at(listing.folder->get(), name);
    EXPECT_FALSE(opened.handle.valid());
    EXPECT_EQ(opened.error, ELOOP);
    EXPECT_TRUE(is_vanished_entry(opened.error));
    const StatusResult st = status_at(listing.folder->get(), name);
    ASSERT_TRUE(st.status);
    EXPECT_FALSE(st.status->regular);
  }
  // A link named as the start is followed: the user named it.
  const FolderListing through = list_start_folder(tree.path() + "/link_folder");
  EXPECT_EQ(through.error, 0);
  EXPECT_EQ(through.files, (Names{"inside"}));
}

TEST(FolderListing, AnEmptyFolderListsNothingWithoutError) {
  test::TempFolder tree;
  tree.make_folder("empty");
  const FolderListing listing = list_in(tree, "empty");
  EXPECT_EQ(listing.error, 0);
  EXPECT_TRUE(listing.folder);
  EXPECT_TRUE(listing.files.empty());
  EXPECT_TRUE(listing.folders.empty());
  EXPECT_NE(listing.inode, 0u);
}

TEST(FolderListing, ManyEntriesAreAllListed) {
  // More entries than one read of the folder returns.
  test::TempFolder tree;
  tree.make_folder("big");
  Names expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "entry_with_a_longish_name_" + std::to_string(i);
    tree.write("big/" + name, "");
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(list_in(tree, "big").files, expected);
}

}  // namespace
}  // namespace quillmar::platform
