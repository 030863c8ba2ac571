// Keeping an old file aside and putting it back, on the files of a real folder.

#include "platform/file_keeping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/folder_listing.h"
#include "support/temp_folder.h"

namespace quillmar::platform {
namespace {

using test::read_file;
using test::TempFolder;

struct Descriptor {
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

TEST(FileKeeping, LinkNamesTheFileTheDescriptorReads) {
  const TempFolder folder;
  const std::string old_path = folder.write("f.txt", "old content");
  const Descriptor old_file(::open(old_path.c_str(), O_RDONLY));
  ASSERT_GE(old_file.fd, 0);
  // The name stands for another file by now: the old one moved away and a new one took it.
  ASSERT_EQ(std::rename(old_path.c_str(), (folder.path() + "/moved").c_str()), 0);
  (void)folder.write("f.txt", "new content");
  const Descriptor dir(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(link_open_file_at(old_file.fd, dir.fd, "kept"), 0);
  EXPECT_EQ(read_file(folder.path() + "/kept"), "old content");
  EXPECT_EQ(read_file(old_path), "new content");
  // An existing name is never replaced.
  EXPECT_EQ(link_open_file_at(old_file.fd, dir.fd, "f.txt"), EEXIST);
  EXPECT_EQ(read_file(old_path), "new content");
}

TEST(FileKeeping, CopyKeepsContentAndHoles) {
  const TempFolder folder;
  const std::string sparse = folder.path() + "/sparse";
  constexpr off_t k_size = 8 << 20;
  {
    const Descriptor out(::open(sparse.c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_GE(out.fd, 0);
    ASSERT_EQ(::pwrite(out.fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(out.fd, "middle", 6, 4 << 20), 6);
    ASSERT_EQ(::ftruncate(out.fd, k_size), 0);
  }
  struct stat original {};
  ASSERT_EQ(::stat(sparse.c_str(), &original), 0);
  if (original.st_blocks * 512 >= k_size) GTEST_SKIP() << "this file system keeps no holes";
  const Descriptor from(::open(sparse.c_str(), O_RDONLY));
  const std::string copy = folder.path() + "/copy";
  const Descriptor to(::open(copy.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
  ASSERT_EQ(clone_or_copy(from.fd, to.fd), 0);
  EXPECT_EQ(read_file(copy), read_file(sparse));
  struct stat copied {};
  ASSERT_EQ(::fstat(to.fd, &copied), 0);
  EXPECT_EQ(copied.st_size, k_size);
  // A clone shares the blocks; a copy skips the holes: either uses about what the file does.
  EXPECT_LE(copied.st_blocks, original.st_blocks + 64);
}

TEST(FileKeeping, MovePutsAFileBackUnderAnotherFolder) {
  const TempFolder folder;
  folder.write("journal/k1", "old");
  const std::string target = folder.write("tree/a.txt", "new");
  const Descriptor journal(::open((folder.path() + "/journal").c_str(), O_RDONLY | O_DIRECTORY));
  const Descriptor tree(::open((folder.path() + "/tree").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(move_between_folders(journal.fd, "k1", tree.fd, "a.txt"), 0);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(test::list_names(folder.path() + "/journal"), "");
  EXPECT_EQ(move_between_folders(journal.fd, "k1", tree.fd, "a.txt"), ENOENT);
}

}  // namespace
}  // namespace quillmar::platform
