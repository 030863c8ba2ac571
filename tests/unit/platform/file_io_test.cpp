#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/error_text.h"
#include "platform/file_attributes.h"
#include "platform/file_handle.h"
#include "platform/file_lock.h"
#include "platform/file_reading.h"
#include "platform/file_replacing.h"
#include "platform/file_status.h"
#include "platform/file_sync.h"
#include "platform/file_writing.h"
#include "platform/folder_listing.h"
#include "support/temp_folder.h"

namespace quillmar::platform {
namespace {

// The test's folder, opened as a run opens the folder it starts from.
SharedFolder open_tree(const test::TempFolder& tree) {
  const FolderListing listing = list_start_folder(tree.path());
  EXPECT_EQ(listing.error, 0);
  return listing.folder;
}

// The whole content of an open file from its start.
std::string read_all(NativeHandle fd) {
  EXPECT_EQ(rewind(fd), 0);
  std::string content;
  std::vector<unsigned char> buffer(7);  // small, so that reads take several rounds
  for (;;) {
    const ReadResult got = read_fully(fd, buffer.data(), buffer.size());
    EXPECT_EQ(got.error, 0);
    content.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got.bytes));
    if (got.bytes < buffer.size()) return content;
  }
}

FileHandle open_reading(NativeHandle folder, const std::string& name) {
  OpenResult opened = open_for_reading_at(folder, name);
  EXPECT_TRUE(opened.handle.valid()) << name << ": " << error_text(opened.error);
  return std::move(opened.handle);
}

// The content of a file that this process may still hold open for writing and renaming, which
// the standard streams of some systems cannot open beside it.
std::string content_of(NativeHandle folder, const std::string& name) {
  const FileHandle file = open_reading(folder, name);
  return file.valid() ? read_all(file.get()) : "<missing>";
}

TEST(FileIo, ReadsWhatItOpensRelativeToItsFolder) {
  test::TempFolder tree;
  const std::string content = "the content of a file read in several pieces";
  tree.write("a.txt", content);
  const SharedFolder folder = open_tree(tree);
  ASSERT_TRUE(folder);
  const FileHandle file = open_reading(folder->get(), "a.txt");
  EXPECT_EQ(read_all(file.get()), content);
  EXPECT_EQ(read_all(file.get()), content);  // rewound, the same again

  const StatusResult held = status_of_handle(file.get());
  const StatusResult named = status_at(folder->get(), "a.txt");
  ASSERT_TRUE(held.status);
  ASSERT_TRUE(named.status);
  EXPECT_TRUE(held.status->regular);
  EXPECT_EQ(held.status->size, content.size());
  EXPECT_NE(held.status->mode & 0222, 0u);
  EXPECT_TRUE(held.status->same_content_as(*named.status));
}

TEST(FileIo, EntriesThatCannotBeOpenedSayWhy) {
  test::TempFolder tree;
  tree.make_folder("sub");
  const SharedFolder folder = open_tree(tree);
  ASSERT_TRUE(folder);
  struct Case {
    std::string name;
    int error;
  };
  const std::vector<Case> cases = {{"missing", ENOENT}, {"missing.txt", ENOENT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OpenResult opened = open_for_reading_at(folder->get(), c.name);
    EXPECT_FALSE(opened.handle.valid());
    EXPECT_EQ(opened.error, c.error);
    const StatusResult st = status_at(folder->get(), c.name);
    EXPECT_FALSE(st.status);
    EXPECT_EQ(st.error, c.error);
  }
  // A folder opens, and says it is no regular file.
  const FileHandle sub = open_reading(folder->get(), "sub");
  const StatusResult st = status_of_handle(sub.get());
  ASSERT_TRUE(st.status);
  EXPECT_FALSE(st.status->regular);
}

TEST(FileIo, CreatesOnlyFilesThatDoNotExist) {
  test::TempFolder tree;
  tree.write("old", "old content");
  const SharedFolder folder = open_tree(tree);
  ASSERT_TRUE(folder);
  OpenResult created = create_exclusive_at(folder->get(), "new");
  ASSERT_TRUE(created.handle.valid()) << error_text(created.error);
  ASSERT_EQ(write_all(created.handle.get(), "fresh", 5), 0);
  ASSERT_EQ(created.handle.close(), 0);
  for (const char* name : {"old", "new"}) {
    SCOPED_TRACE(name);
    const OpenResult again = create_exclusive_at(folder->get(), name);
    EXPECT_FALSE(again.handle.valid());
    EXPECT_EQ(again.error, EEXIST);
  }
  EXPECT_EQ(test::read_file(tree.path() + "/old"), "old content");
  EXPECT_EQ(test::read_file(tree.path() + "/new"), "fresh");
  // A name longer than the file system holds says so, so that a shorter one can be tried.
  const OpenResult too_long = create_exclusive_at(folder->get(), std::string(256, 'n'));
  EXPECT_FALSE(too_long.handle.valid());
  EXPECT_EQ(too_long.error, ENAMETOOLONG);
}

TEST(FileIo, RenameOfAFileStillOpenReplacesItOrChangesNothing) {
  // A rewrite holds the file it read, and its lock, until the new content has its name. Linux
  // and current Windows replace the name at once; where Windows cannot (Wine, FAT, older
  // systems) the rename fails with EBUSY, and both files must then be exactly as they were.
  test::TempFolder tree;
  tree.write("file", "old content");
  const SharedFolder folder = open_tree(tree);
  ASSERT_TRUE(folder);
  FileHandle old_file = open_reading(folder->get(), "file");
  ASSERT_EQ(lock_exclusive(old_file.get(), false), LockOutcome::taken);
  const StatusResult old_status = status_of_handle(old_file.get());
  ASSERT_TRUE(old_status.status);

  OpenResult temp = create_exclusive_at(folder->get(), "file_");
  ASSERT_TRUE(temp.handle.valid()) << error_text(temp.error);
  ASSERT_EQ(write_all(temp.handle.get(), "new content", 11), 0);
  ASSERT_EQ(flush_file(temp.handle.get()), 0);
  const int held = rename_at(folder->get(), "file_", "file");
  if (held == 0) {
    EXPECT_EQ(content_of(folder->get(), "file"), "new content");
    EXPECT_EQ(read_all(old_file.get()), "old content");  // the old file lives on while held
    const StatusResult now = status_at(folder->get(), "file");
    ASSERT_TRUE(now.status);
    EXPECT_FALSE(now.status->same_content_as(*old_status.status));
    ASSERT_EQ(old_file.close(), 0);
  } else {
    ASSERT_EQ(held, EBUSY) << error_text(held);
    EXPECT_EQ(test::list_names(tree.path()), "file\nfile_\n");
    EXPECT_EQ(content_of(folder->get(), "file"), "old content");
    // Let go, the old file is replaced in one step.
    ASSERT_EQ(old_file.close(), 0);
    ASSERT_EQ(rename_at(folder->get(), "file_", "file"), 0);
  }
  // Once every handle is closed, nothing but the new file is left.
  ASSERT_EQ(temp.handle.close(), 0);
  EXPECT_EQ(test::list_names(tree.path()), "file\n");
  EXPECT_EQ(test::read_file(tree.path() + "/file"), "new content");
  EXPECT_EQ(rename_at(folder->get(), "missing", "file"), ENOENT);
}

TEST(FileIo, ReplacementGuardHoldsBackOtherRunsWhereTheLockCannot) {
  // Where a rename cannot replace an open file, a rewrite lets go of its file, and with it of
  // its lock, for the rename: the guard must then keep every other run (another thread stands
  // for one here) away from that file, and from that file only, until it is released.
  test::TempFolder tree;
  tree.write("probe", "old");
  tree.write("probe_", "new");
  tree.write("file", "x");
  tree.write("other", "y");
  const SharedFolder folder = open_tree(tree);
  ASSERT_TRUE(folder);
  bool lock_covers_rename = false;
  {
    const FileHandle held = open_reading(folder->get(), "probe");
    lock_covers_rename = rename_at(folder->get(), "probe_", "probe") == 0;
  }
  const StatusResult file = status_at(folder->get(), "file");
  const StatusResult other = status_at(folder->get(), "other");
  ASSERT_TRUE(file.status && other.status);
  const auto held_elsewhere = [](const FileStatus& status) {
    bool held = false;
    std::thread([&] { held = ReplacementGuard(status, false).held(); }).join();
    return held;
  };
  {
    const ReplacementGuard guard(*file.status);
    ASSERT_TRUE(guard.held());
    EXPECT_TRUE(held_elsewhere(*other.status));
    if (!lock_covers_rename) {
      EXPECT_FALSE(held_elsewhere(*file.status));
    }
  }
  EXPECT_TRUE(held_elsewhere(*file.status));
}

TEST(FileIo, RemovesOneEntry) {
  test::TempFolder tree;
  tree.write("gone", "x");
  tree.write("kept", "x");
  const SharedFolder folder = open_tree(tree);
  ASSERT_TRUE(folder);
  EXPECT_EQ(remove_at(folder->get(), "gone"), 0);
  EXPECT_EQ(remove_at(folder->get(), "gone"), ENOENT);
  EXPECT_EQ(test::list_names(tree.path()), "kept\n");
}

TEST(FileIo, ASecondDescriptorReadsTheSameFileOnItsOwn) {
  test::TempFolder tree;
  tree.write("file", "first content");
  tree.write("other", "another file");
  const SharedFolder folder = open_tree(tree);
  ASSERT_TRUE(folder);
  const FileHandle file = open_reading(folder->get(), "file");
  std::vector<unsigned char> head(6);
  ASSERT_EQ(read_fully(file.get(), head.data(), head.size()).bytes, head.size());
  if (reopen_for_reading(file.get()).error == ENOTSUP) {
    GTEST_SKIP() << "this system gives no second descriptor of an open file; large files are "
                    "read through one";
  }
  // Even once the name stands for another file, the second descriptor reads the first.
  ASSERT_EQ(rename_at(folder->get(), "other", "file"), 0);
  OpenResult second = reopen_for_reading(file.get());
  ASSERT_TRUE(second.handle.valid()) << error_text(second.error);
  std::vector<unsigned char> all(64);
  const ReadResult got = read_fully(second.handle.get(), all.data(), all.size());
  EXPECT_EQ(std::string(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(got.bytes)),
            "first content");
  // Each has its own position.
  ASSERT_EQ(read_fully(file.get(), head.data(), head.size()).bytes, head.size());
  EXPECT_EQ(std::string(head.begin(), head.end()), "conten");
}

TEST(FileIo, ALockExcludesOtherLocksButNoReader) {
  test::TempFolder tree;
  tree.write("file", "shared content");
  const SharedFolder folder = open_tree(tree);
  ASSERT_TRUE(folder);
  FileHandle first = open_reading(folder->get(), "file");
  const FileHandle second = open_reading(folder->get(), "file");
  ASSERT_EQ(lock_exclusive(first.get(), false), LockOutcome::taken);
  EXPECT_EQ(lock_exclusive(second.get(), false), LockOutcome::busy);
  // Readers, also those that come after the lock, read the whole file.
  EXPECT_EQ(read_all(second.get()), "shared content");
  const FileHandle later = open_reading(folder->get(), "file");
  EXPECT_EQ(read_all(later.get()), "shared content");
  EXPECT_EQ(test::read_file(tree.path() + "/file"), "shared content");

  // A duplicate keeps the lock when the first handle goes; the last one frees it.
  OpenResult copy = duplicate(first.get());
  ASSERT_TRUE(copy.handle.valid()) << error_text(copy.error);
  ASSERT_EQ(first.close(), 0);
  EXPECT_EQ(lock_exclusive(second.get(), false), LockOutcome::busy);
  ASSERT_EQ(copy.handle.close(), 0);
  EXPECT_EQ(lock_exclusive(second.get(), false), LockOutcome::taken);
}

TEST(FileIo, SizesAndPositionsOfANewFile) {
  test::TempFolder tree;
  const SharedFolder folder = open_tree(tree);
  ASSERT_TRUE(folder);
  OpenResult created = create_exclusive_at(folder->get(), "out");
  ASSERT_TRUE(created.handle.valid()) << error_text(created.error);
  const NativeHandle fd = created.handle.get();
  ASSERT_EQ(write_all(fd, "ab", 2), 0);
  ASSERT_EQ(skip_ahead(fd, 3), 0);
  ASSERT_EQ(write_all(fd, "c", 1), 0);
  EXPECT_EQ(content_of(folder->get(), "out"), std::string("ab\0\0\0c", 6));
  ASSERT_EQ(set_size(fd, 8), 0);
  EXPECT_EQ(content_of(folder->get(), "out"), std::string("ab\0\0\0c\0\0", 8));
  ASSERT_EQ(set_size(fd, 2), 0);
  EXPECT_EQ(content_of(folder->get(), "out"), "ab");
  const StatusResult st = status_of_handle(fd);
  ASSERT_TRUE(st.status);
  EXPECT_EQ(st.status->size, 2u);

  // Large writes arrive whole.
  const std::string big(3 * 1024 * 1024 + 17, 'q');
  ASSERT_EQ(rewind(fd), 0);
  ASSERT_EQ(write_all(fd, big.data(), big.size()), 0);
  const std::string written = content_of(folder->get(), "out");
  EXPECT_EQ(written.size(), big.size());
  EXPECT_TRUE(written == big);  // not printed: megabytes
}

TEST(FileIo, WriteBitsComeAndGo) {
  test::TempFolder tree;
  const SharedFolder folder = open_tree(tree);
  ASSERT_TRUE(folder);
  OpenResult created = create_exclusive_at(folder->get(), "file");
  ASSERT_TRUE(created.handle.valid()) << error_text(created.error);
  const NativeHandle fd = created.handle.get();
  ASSERT_EQ(give_mode(fd, 0444), 0);
  StatusResult st = status_of_handle(fd);
  ASSERT_TRUE(st.status);
  EXPECT_EQ(st.status->mode & 0222, 0u);
  EXPECT_NE(st.status->mode & 0444, 0u);
  ASSERT_EQ(give_mode(fd, 0644), 0);
  st = status_of_handle(fd);
  ASSERT_TRUE(st.status);
  EXPECT_NE(st.status->mode & 0200, 0u);
}

TEST(FileIo, ErrorTextsReadTheSameEverywhere) {
  struct Case {
    int error;
    const char* text;
  };
  const std::vector<Case> cases = {
      {ENOENT, "No such file or directory"}, {EACCES, "Permission denied"},
      {EBUSY, "Device or resource busy"},    {EEXIST, "File exists"},
      {ENOSPC, "No space left on device"},   {EMFILE, "Too many open files"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(c.error), c.text) << c.error;
}

}  // namespace
}  // namespace quillmar::platform
