#include "platform/folder_listing.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

TEST(FolderListing, ListsFilesAndRealFoldersInByteOrder) {
  test::TempFolder tree;
  const std::string& d = tree.path();
  for (const char* name : {"b", "B", "a.txt", "_", "\xe9", "z"}) tree.write(name, "x");
  for (const char* name : {"y", "Z", ".dot", "sub"}) tree.make_folder(name);
  tree.write("sub/inner", "x");  // not listed: only the folder's own entries
  fs::create_symlink("b", d + "/link_file");
  fs::create_symlink("missing", d + "/link_dangling");
  fs::create_directory_symlink("y", d + "/link_folder");
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sock_path = d + "/sock";
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  sock_path.copy(address.sun_path, sock_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(sock);

  const FolderListing listing = list_folder(d);
  EXPECT_EQ(listing.error, 0);
  EXPECT_TRUE(listing.folder);
  EXPECT_EQ(listing.files, (Names{"B", "_", "a.txt", "b", "z", "\xe9"}));
  EXPECT_EQ(listing.folders, (Names{".dot", "Z", "sub", "y"}));
}

TEST(FolderListing, AFolderThatCannotBeOpenedListsNothing) {
  test::TempFolder tree;
  const std::string file = tree.write("file", "x");
  const std::string fifo = tree.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    std::string path;
    int error;
  };
  const std::vector<Case> cases = {
      {tree.path() + "/missing", ENOENT},
      {file, ENOTDIR},
      {fifo, ENOTDIR},  // never opened, so it cannot block
      {file + "/below", ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const FolderListing listing = list_folder(c.path);
    EXPECT_FALSE(listing.folder);
    EXPECT_EQ(listing.error, c.error);
    EXPECT_TRUE(listing.files.empty());
    EXPECT_TRUE(listing.folders.empty());
  }
}

TEST(FolderListing, AnEmptyFolderListsNothingWithoutError) {
  test::TempFolder tree;
  const FolderListing listing = list_folder(tree.make_folder("empty"));
  EXPECT_EQ(listing.error, 0);
  EXPECT_TRUE(listing.folder);
  EXPECT_TRUE(listing.files.empty());
  EXPECT_TRUE(listing.folders.empty());
}

}  // namespace
}  // namespace quillmar::platform
