#include "platform/folder_listing.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/error_text.h"
#include "platform/file_reading.h"
#include "platform/file_status.h"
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

// Lists the folder `name` of the test's folder, reached from the open parent as the walk does,
// in pieces of at most `piece` files.
FolderListing list_in(const test::TempFolder& tree, const std::string& name,
                      std::size_t piece = k_files_per_piece) {
  const FolderListing parent = list_start_folder(tree.path());
  EXPECT_TRUE(parent.folder);
  if (!parent.folder) return {};
  return list_subfolder(parent.folder->get(), name, piece);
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
  const std::vector<Case> cases = {
      {"missing", ENOENT}, {"file", ENOTDIR}, {std::string(256, 'n'), ENAMETOOLONG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string start = tree.path() + "/" + c.name;
    for (const FolderListing& listing :
         {list_in(tree, c.name), list_start_folder(start), list_start_folder(start + "/")}) {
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

TEST(FilePiece, HoldsTheFirstNamesAfterThePieceBefore) {
  // Names offered in a scrambled order, as a folder gives them.
  const Names offered = {"g", "b", "j", "a", "e", "i", "c", "h", "f", "d"};
  struct Case {
    std::string after;
    std::size_t limit;
    Names expected;
    bool more;
  };
  const std::vector<Case> cases = {
      {"", 100, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, false},
      {"", 10, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, false},
      {"", 9, {"a", "b", "c", "d", "e", "f", "g", "h", "i"}, true},
      {"", 3, {"a", "b", "c"}, true},  // the held names were cut back more than once
      {"", 1, {"a"}, true},
      {"c", 3, {"d", "e", "f"}, true},
      {"g", 3, {"h", "i", "j"}, false},
      {"cc", 2, {"d", "e"}, true},  // a name that is gone still marks where the piece ends
      {"j", 3, {}, false},
      {"z", 3, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("after '" + c.after + "', limit " + std::to_string(c.limit));
    FilePiece piece(c.after, c.limit);
    for (const std::string& name : offered) piece.offer(name);
    FolderListing listing;
    piece.finish(listing);
    EXPECT_EQ(listing.files, c.expected);
    EXPECT_EQ(listing.more_files(), c.more);
    EXPECT_EQ(listing.piece_end, c.more ? c.expected.back() : "");
  }
}

// True under Wine, whose folder handles keep the entries they read first.
bool under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// A folder of seven files and a folder, listed in pieces of three.
FolderListing list_seven_files(const test::TempFolder& tree) {
  tree.make_folder("big");
  tree.make_folder("big/sub");
  for (const char* name : {"f1", "f2", "f3", "f4", "f5", "f6", "f7"})
    tree.write(std::string("big/") + name, "");
  FolderListing listing = list_in(tree, "big", 3);
  EXPECT_EQ(listing.folders, Names{"sub"});
  EXPECT_EQ(listing.files, (Names{"f1", "f2", "f3"}));
  EXPECT_TRUE(listing.more_files());
  return listing;
}

TEST(FolderListing, AFolderOfManyFilesIsListedInPieces) {
  test::TempFolder tree;
  FolderListing listing = list_seven_files(tree);
  const std::vector<Names> pieces = {{"f4", "f5", "f6"}, {"f7"}, {}};
  for (const Names& piece : pieces) {
    list_more_files(listing, 3);
    EXPECT_EQ(listing.error, 0);
    EXPECT_EQ(listing.files, piece);
    EXPECT_EQ(listing.more_files(), piece.size() == 3);
  }
}

TEST(FolderListing, LaterPiecesTakeTheFolderAsItStands) {
  test::TempFolder tree;
  FolderListing listing = list_seven_files(tree);
  // A file removed before it was listed and one added after the piece's end are taken as the
  // folder now stands; one added before the end is for a later run.
  fs::remove(fs::path(tree.path()) / "big" / "f4");
  tree.write("big/f0", "");
  tree.write("big/f45", "");
  list_more_files(listing, 3);
  EXPECT_EQ(listing.error, 0);
  if (under_wine() && listing.files == Names{"f5", "f6", "f7"}) {
    GTEST_SKIP() << "Wine lists a folder handle's entries as they were when it was first read";
  }
  EXPECT_EQ(listing.files, (Names{"f45", "f5", "f6"}));
  ASSERT_TRUE(listing.more_files());
  list_more_files(listing, 3);
  EXPECT_EQ(listing.files, Names{"f7"});
  EXPECT_FALSE(listing.more_files());
}

}  // namespace
}  // namespace quillmar::platform
