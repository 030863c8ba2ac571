// The rewrite batch on real files: when the new content takes the name, which names it never
// touches, and what happens when another program changes the file during the rewrite.

#include "files/file_rewrite.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_handle.h"
#include "platform/file_reading.h"
#include "platform/file_status.h"
#include "support/temp_folder.h"
#include "unit/files/naive_oracle.h"

namespace quillmar {
namespace {

// Keeps what a batch tells: the notices and the ends of its files.
class RecordedReport final : public FileReport {
 public:
  struct Notice {
    FileNotice::Kind kind;
    std::string path;
  };
  void notice(const FileNotice& notice) override {
    notices.push_back({notice.kind, std::string(notice.path)});
  }
  void rewrite_ended(const RewriteEnd& end) override { (end.in_place ? in_place : kept_old) += 1; }
  [[nodiscard]] std::size_t failures() const {
    return static_cast<std::size_t>(
        std::count_if(notices.begin(), notices.end(),
                      [](const Notice& n) { return n.kind == FileNotice::Kind::not_rewritten; }));
  }

  std::vector<Notice> notices;
  int in_place = 0;
  int kept_old = 0;
};

struct stat stat_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) st.st_ino = 0;
  return st;
}

void append_to(const std::string& path, std::string_view more) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
  ::close(fd);
}

// A file of a temporary folder, opened and measured the way a run hands it to a batch.
class FileRewrite : public ::testing::Test {
 protected:
  static constexpr const char* k_phrase = "old";
  static constexpr const char* k_replacement = "brand-new";

  RewriteRequest request_for(const std::string& name) {
    if (!m_folder_handle) {
      m_folder_handle = platform::list_start_folder(m_folder.path()).folder;
      EXPECT_TRUE(m_folder_handle);
    }
    RewriteRequest request;
    request.folder = m_folder_handle;
    request.name = name;
    request.path = m_folder.path() + "/" + name;
    platform::OpenResult opened = platform::open_for_reading_at(m_folder_handle->get(), name);
    EXPECT_TRUE(opened.handle.valid());
    const platform::StatusResult st = platform::status_of_handle(opened.handle.get());
    EXPECT_TRUE(st.status.has_value());
    request.source = std::move(opened.handle);
    if (st.status) request.status = *st.status;
    return request;
  }

  void rewrite(RewriteBatch& batch, RewriteRequest request) {
    const PhraseMatcher matcher(k_phrase, true);
    prepare_buffers(m_buffers, matcher.length());
    EXPECT_TRUE(batch.rewrite(std::move(request), matcher, k_replacement, m_buffers));
  }

  test::TempFolder m_folder;
  platform::SharedFolder m_folder_handle;
  StreamBuffers m_buffers;
  RunControl m_control;
  RecordedReport m_report;
};

TEST_F(FileRewrite, NewContentTakesTheNameOnlyAtCommit) {
  static constexpr char k_content[] = "old\r\n\xef\xbb\xbf and old again, \x00 old";
  const std::string content(k_content, sizeof k_content - 1);
  const std::string path = m_folder.write("f.txt", content);
  ASSERT_EQ(::chmod(path.c_str(), 0754), 0);
  const struct stat before = stat_of(path);
  {
    RewriteBatch batch(m_control, m_report);
    rewrite(batch, request_for("f.txt"));
    // Written but waiting: the file still has its old content, and the temporary has no name
    // that anyone could list or open.
    EXPECT_EQ(test::read_file(path), content);
    EXPECT_EQ(test::list_names(m_folder.path()), "f.txt\n");
    batch.commit();
  }
  EXPECT_EQ(test::read_file(path), test::naive_replace(content, k_phrase, k_replacement, true));
  EXPECT_EQ(test::list_names(m_folder.path()), "f.txt\n");
  const struct stat after = stat_of(path);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0754u);
  EXPECT_TRUE(m_report.notices.empty());
  EXPECT_EQ(m_report.in_place, 1);
}

TEST_F(FileRewrite, TakenTemporaryNameIsLeftAlone) {
  const std::string path = m_folder.write("f.txt", "an old line");
  const std::string taken = m_folder.write("f.txt_", "someone else's file");
  const struct stat taken_before = stat_of(taken);
  {
    RewriteBatch batch(m_control, m_report);
    rewrite(batch, request_for("f.txt"));
  }  // the batch commits when it goes
  EXPECT_EQ(test::read_file(path), "an brand-new line");
  EXPECT_EQ(test::read_file(taken), "someone else's file");
  EXPECT_EQ(stat_of(taken).st_ino, taken_before.st_ino);
  EXPECT_EQ(test::list_names(m_folder.path()), "f.txt\nf.txt_\n");
  EXPECT_TRUE(m_report.notices.empty());
}

// Another program changes the file at one of the moments of a rewrite; its change must win,
// the failure must be reported once, and nothing of the rewrite may remain.
TEST_F(FileRewrite, ChangeByAnotherProgramIsNeverOverwritten) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> before_rewrite;
    std::function<void(const std::string& path)> before_commit;
    std::string expected;  // the file's content at the end
    mode_t mode = 0644;    // the file's mode at the end
  };
  const auto append = [](const std::string& p) { append_to(p, " old tail"); };
  const auto save_as_editor = [this](const std::string& p) {
    m_folder.write("editor.tmp", "saved by an editor: old");
    ASSERT_EQ(::rename((m_folder.path() + "/editor.tmp").c_str(), p.c_str()), 0);
  };
  const auto remove = [](const std::string& p) { ASSERT_EQ(::unlink(p.c_str()), 0); };
  const auto chmod_600 = [](const std::string& p) { ASSERT_EQ(::chmod(p.c_str(), 0600), 0); };
  // Same size, and the modification time put back: only the change time tells.
  const auto rewrite_in_place = [](const std::string& p) {
    const struct stat st = stat_of(p);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "ONE", 3, 0), 3);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
  };
  const std::vector<Case> cases = {
      {"grew after it was measured", append, nullptr, "one old line old tail"},
      {"grew before the commit", nullptr, append, "one old line old tail"},
      {"replaced before the commit", nullptr, save_as_editor, "saved by an editor: old"},
      {"removed before the commit", nullptr, remove, "<missing>"},
      {"mode changed before the commit", nullptr, chmod_600, "one old line", 0600},
      {"rewritten in place, time put back", nullptr, rewrite_in_place, "ONE old line"},
      {"rewritten in place before the rewrite", rewrite_in_place, nullptr, "ONE old line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = m_folder.write("f.txt", "one old line");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    m_report = RecordedReport();
    {
      RewriteBatch batch(m_control, m_report);
      RewriteRequest request = request_for("f.txt");
      if (c.before_rewrite) c.before_rewrite(path);
      rewrite(batch, std::move(request));
      if (c.before_commit) c.before_commit(path);
      batch.commit();
    }
    EXPECT_EQ(test::read_file(path), c.expected);
    EXPECT_EQ(test::list_names(m_folder.path()), c.expected == "<missing>" ? "" : "f.txt\n");
    if (c.expected != "<missing>") {
      EXPECT_EQ(stat_of(path).st_mode & 07777, c.mode);
    }
    // Told once, as a failure of this file, and not listed as rewritten.
    ASSERT_EQ(m_report.notices.size(), 1u);
    EXPECT_EQ(m_report.notices[0].kind, FileNotice::Kind::not_rewritten);
    EXPECT_EQ(m_report.notices[0].path, path);
    EXPECT_EQ(m_report.in_place, 0);
    EXPECT_EQ(m_report.kept_old, 1);
  }
}

TEST_F(FileRewrite, NothingIsWrittenWhenNothingChanges) {
  struct Case {
    std::string name;
    std::string content;
    std::string replacement;
    bool stop;
  };
  const std::vector<Case> cases = {
      {"identical replacement", "old and old", "old", false},
      {"stopped before the rewrite", "old and old", "new", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = m_folder.write("f.txt", c.content);
    const struct stat before = stat_of(path);
    RunControl control;
    control.stop_requested = c.stop;
    m_report = RecordedReport();
    {
      RewriteBatch batch(control, m_report);
      const PhraseMatcher matcher(k_phrase, true);
      prepare_buffers(m_buffers, matcher.length());
      EXPECT_TRUE(batch.rewrite(request_for("f.txt"), matcher, c.replacement, m_buffers));
      EXPECT_TRUE(batch.empty());
    }
    EXPECT_EQ(test::read_file(path), c.content);
    EXPECT_EQ(stat_of(path).st_ino, before.st_ino);
    EXPECT_EQ(test::list_names(m_folder.path()), "f.txt\n");
    EXPECT_EQ(m_report.failures(), 0u);
  }
}

// A batch holds many written temporaries; each lands on its own file only.
TEST_F(FileRewrite, BatchOfManyFilesLandsWhole) {
  std::vector<std::string> names;
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < 40; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    std::string content(i, 'o');
    content.append("old ").append(name);
    m_folder.write(name, content);
    names.push_back(std::move(name));
    contents.push_back(std::move(content));
  }
  {
    RewriteBatch batch(m_control, m_report, 16, 1 << 20);
    for (const std::string& name : names) rewrite(batch, request_for(name));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(test::read_file(m_folder.path() + "/" + names[i]),
              test::naive_replace(contents[i], k_phrase, k_replacement, true));
  }
  const std::string listed = test::list_names(m_folder.path());
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 40) << listed;
  EXPECT_TRUE(m_report.notices.empty());
  EXPECT_EQ(m_report.in_place, 40);
}

// Output that keeps holes: zeros are skipped instead of written, wherever the write buffer's
// borders and the block borders fall; the bytes read back are those of a plain replace, and
// blocks of zeros take no room.
TEST_F(FileRewrite, SkippedZerosReadBackAsZeros) {
  std::string content(3 * 4096 + 100, '\0');
  content.replace(10, 3, "old");        // data in the first block
  content.replace(4096 - 2, 3, "old");  // across the first block border
  content.replace(3 * 4096 + 50, 3, "old");
  content.back() = 'x';
  const std::string tail_zeros = content.substr(0, content.size() - 1);  // ends in skipped zeros
  const PhraseMatcher matcher(k_phrase, true);
  struct Case {
    std::string text;
    std::string replacement;
    std::size_t write_bytes;
  };
  std::vector<Case> cases;
  for (const std::string& text : std::vector<std::string>{content, tail_zeros}) {
    for (const std::string replacement : {"new", "n", "much newer"}) {
      for (const std::size_t write_bytes : {1u, 7u, 4095u, 4096u, 4097u, 65536u}) {
        cases.push_back({text, replacement, write_bytes});
      }
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replacement + " through a write buffer of " + std::to_string(c.write_bytes) +
                 (c.text.back() == 'x' ? "" : ", zeros at the end"));
    const std::string in_path = m_folder.write("in.bin", c.text);
    const std::string out_path = m_folder.path() + "/out.bin";
    const int in = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    prepare_buffers(m_buffers, matcher.length(), k_read_buffer_bytes, c.write_bytes);
    const RewriteOutcome r = rewrite_occurrences(in, c.text.size(), out, matcher, c.replacement,
                                                 m_buffers, nullptr, true);
    ::close(in);
    ::close(out);
    EXPECT_EQ(r.write_error, 0);
    const std::string expected = test::naive_replace(c.text, k_phrase, c.replacement, true);
    EXPECT_TRUE(test::read_file(out_path) == expected);
    // Of the output's four blocks, the third holds only zeros whatever the replacement's
    // length, and takes no room.
    EXPECT_LE(stat_of(out_path).st_blocks, 3 * 4096 / 512);
  }
}

}  // namespace
}  // namespace quillmar
