// What a replace run keeps of a rewritten file besides its new content, on real files with the
// built tool: ACLs and extended attributes, inode flags, owner, group and set-ID bits (also for
// an unprivileged runner), holes, changes made by another program during the run; what it
// leaves alone (read-only files, files whose owner it cannot keep); what a killed run leaves
// behind (nothing); and what it says while it waits for another program's lock.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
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
#include "support/system_checks.h"
#include "support/temp_folder.h"

namespace quillmar {
namespace {

using test::FileSet;
using test::name_of;
using test::Spread;
using test::write_file_set;

using test::drop_to_nobody;
using test::k_nobody;
using test::k_nogroup;
using test::lines_of;
using test::stat_of;

using test::concat;
using test::HeldLock;
using test::list_names;
using test::LiveRun;
using test::read_file;
using test::result_line;
using test::run_tool;
using test::ScratchFolder;
using test::TempFolder;
using test::ToolOptions;
using test::ToolResult;

using test::k_prompt_end;
using test::output_after_prompt;
using test::replace_words;

// In the child: drops to nobody, with no supplementary groups.
void become_nobody() {
  if (!drop_to_nobody()) ::_exit(126);
}

ToolResult replace_in(const std::string& dir, const std::string& phrase,
                      const std::string& replacement, bool as_nobody) {
  ToolOptions options{"y", nullptr};
  if (as_nobody) options.in_child = become_nobody;
  return run_tool(replace_words(dir, phrase, replacement), options);
}

// Every extended attribute of the file the test (root) can see, name to value; ACLs included.
std::map<std::string, std::string> attributes_of(const std::string& path) {
  std::map<std::string, std::string> attributes;
  char names[65536];
  const ssize_t length = ::llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < length;) {
    const std::string name(names + at);
    at += static_cast<ssize_t>(name.size()) + 1;
    char value[65536];
    const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    attributes[name] =
        size < 0 ? "<unreadable>" : std::string(value, static_cast<std::size_t>(size));
  }
  return attributes;
}

// Everything about a file but its content and inode number.
struct Metadata {
  mode_t mode;
  uid_t owner;
  gid_t group;
  std::map<std::string, std::string> attributes;

  bool operator==(const Metadata& other) const {
    return mode == other.mode && owner == other.owner && group == other.group &&
           attributes == other.attributes;
  }
};

Metadata metadata_of(const std::string& path) {
  const struct stat st = stat_of(path);
  return {st.st_mode & 07777, st.st_uid, st.st_gid, attributes_of(path)};
}

std::ostream& operator<<(std::ostream& out, const Metadata& m) {
  out << "mode " << std::oct << m.mode << std::dec << " owner " << m.owner << ":" << m.group;
  for (const auto& [name, value] : m.attributes) out << " " << name << "(" << value.size() << ")";
  return out;
}

bool command_exists(const std::string& name) {
  for (const char* folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    if (::access(concat({folder, name}).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Runs a command line made by the test from its own paths (no outside text in it).
void run_command(const std::string& command) {
  ASSERT_EQ(std::system((command + " 2>&1").c_str()), 0) << command;
}

// Gives the file a capability (cap_net_bind_service=ep) in the kernel's security.capability
// format, version 2; returns 0 or errno.
int give_capability(const std::string& path) {
  const std::uint32_t value[5] = {0x02000000u | 0x1u, 1u << 10, 0, 0, 0};
  return ::setxattr(path.c_str(), "security.capability", value, sizeof value, 0) == 0 ? 0 : errno;
}

// Error lines other than the notice of a wait for a lock, which a slow machine may print.
std::vector<std::string> errors_besides_waiting(const std::string& err) {
  std::vector<std::string> errors;
  for (const std::string& line : lines_of(err)) {
    if (line.find("waiting for a lock held by another program") == std::string::npos) {
      errors.push_back(line);
    }
  }
  return errors;
}

// ACLs and extended attributes (user.*, and trusted.* and a file capability in security.* for
// root) stay exactly as they were, and a folder's default ACL does not come onto the new file:
// access to it is neither widened nor narrowed.
TEST(RewriteSafety, AccessListsAndAttributesStayExactly) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("Linux access lists, extended attributes and owners");
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files owners and trusted attributes";
  if (!command_exists("setfacl")) GTEST_SKIP() << "setfacl is not installed (package acl)";
  struct Case {
    std::string name;
    mode_t mode;
    std::string file_acl;     // setfacl -m entries for the file, or none
    std::string default_acl;  // setfacl -d -m entries for its folder, or none
    bool as_nobody;           // the file and folder belong to nobody, who runs the tool
  };
  const std::vector<Case> cases = {
      {"no ACL under a folder's default ACL", 0640, "", "u:65534:rwx,o::rwx", false},
      {"an ACL under a folder's default ACL", 0640, "u:1:r,g:4:r", "u:65534:rwx", false},
      {"an ACL and no default ACL", 0664, "u:1:rw", "", false},
      {"an unprivileged owner's ACL", 0660, "u:1:rw,g:4:r", "u:1:rwx", true},
      {"an unprivileged owner's file without ACL", 0600, "", "u:0:rwx,g::rwx,o::rwx", true},
  };
  const TempFolder folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string dir = folder.make_folder(concat({"case", std::to_string(i)}));
    const std::string path = concat({dir, "/f.txt"});
    folder.write(concat({"case", std::to_string(i), "/f.txt"}), "an old line");
    if (c.as_nobody) {
      ASSERT_EQ(::chown(dir.c_str(), k_nobody, k_nogroup), 0);
      ASSERT_EQ(::chown(path.c_str(), k_nobody, k_nogroup), 0);
    }
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    if (!c.file_acl.empty()) run_command(concat({"setfacl -m '", c.file_acl, "' '", path, "'"}));
    const std::string note = concat({"kept: ", c.name});
    if (::setxattr(path.c_str(), "user.note", note.data(), note.size(), 0) != 0) {
      GTEST_SKIP() << "this file system takes no user.* attributes: " << std::strerror(errno);
    }
    if (!c.as_nobody) {
      ASSERT_EQ(::setxattr(path.c_str(), "trusted.note", "t", 1, 0), 0) << std::strerror(errno);
      if (const int error = give_capability(path)) {
        GTEST_SKIP() << "this file system takes no file capabilities: " << std::strerror(error);
      }
    }
    if (!c.default_acl.empty()) {
      run_command(concat({"setfacl -d -m '", c.default_acl, "' '", dir, "'"}));
    }
    const Metadata before = metadata_of(path);
    const ino_t old_inode = stat_of(path).st_ino;
    const ToolResult result = replace_in(dir, "old", "new", c.as_nobody);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(path), "an new line");
    EXPECT_NE(stat_of(path).st_ino, old_inode);
    EXPECT_EQ(metadata_of(path), before);
    EXPECT_EQ(list_names(dir), "f.txt\n");
  }
}

// Inode flags (chattr) a file had stay, those of its folder do not come onto it, and an
// immutable or append-only file is left as it is.
TEST(RewriteSafety, InodeFlagsStay) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("Linux inode flags (chattr)");
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files inode flags";
  struct Case {
    std::string name;
    unsigned file_flags;
    unsigned folder_flags;
    bool rewritten;
  };
  const std::vector<Case> cases = {
      {"no dump", FS_NODUMP_FL, 0, true},
      {"no access time, no dump, synchronous", FS_NOATIME_FL | FS_NODUMP_FL | FS_SYNC_FL, 0, true},
      {"none, in a folder whose new files get no dump", 0, FS_NODUMP_FL, true},
      {"immutable", FS_IMMUTABLE_FL, 0, false},
      {"append only", FS_APPEND_FL, 0, false},
  };
  const auto flags_of = [](const std::string& path) {
    int flags = -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
    if (fd >= 0) ::close(fd);
    return flags;
  };
  const auto add_flags = [](const std::string& path, unsigned more) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    int error = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) error = errno;
    flags |= static_cast<int>(more);
    if (error == 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
    ::close(fd);
    return error;
  };
  const TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = folder.make_folder(c.name);
    const std::string path = folder.write(concat({c.name, "/f.txt"}), "an old line");
    if (const int error = add_flags(path, c.file_flags)) {
      GTEST_SKIP() << "this file system does not keep inode flags: " << std::strerror(error);
    }
    // The flags are taken off again before the folder is removed, whatever happens below.
    struct Clear {
      const std::string& path;
      ~Clear() {
        int flags = 0;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        ::close(fd);
      }
    } clear{path};
    ASSERT_EQ(add_flags(dir, c.folder_flags), 0);
    const int before = flags_of(path);
    const ino_t old_inode = stat_of(path).st_ino;
    const ToolResult result = replace_in(dir, "old", "new", false);
    EXPECT_EQ(flags_of(path), before);
    if (c.rewritten) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(read_file(path), "an new line");
      EXPECT_NE(stat_of(path).st_ino, old_inode);
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err,
                concat({"quillmar: ", path, ": immutable or append-only, left as it is\n"}));
      EXPECT_EQ(read_file(path), "an old line");
      EXPECT_EQ(stat_of(path).st_ino, old_inode);
      // Found, but not listed: a line promises the new content.
      EXPECT_EQ(output_after_prompt(result.out), test::summary(1, 1));
    }
    EXPECT_EQ(list_names(dir), "f.txt\n");
  }
}

// An unprivileged runner keeps the set-ID bits of its own files, and leaves a file alone when
// it cannot give the new one the old owner and group.
TEST(RewriteSafety, UnprivilegedRunnerKeepsOwnerAndSetIdBitsOrLeavesTheFile) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs the tool run as another user");
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set the scene for another user";
  struct Case {
    std::string name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool capability;    // the file has a capability, which only a privileged process may give
    std::string error;  // why the file is left as it is, or none when it is rewritten
  };
  const std::string owner_lost = "cannot keep the owner and group; left as it is";
  const std::vector<Case> cases = {
      {"set-user-ID", k_nobody, k_nogroup, 04755, false, ""},
      {"set-group-ID", k_nobody, k_nogroup, 02775, false, ""},
      {"both set-ID bits and sticky", k_nobody, k_nogroup, 07755, false, ""},
      {"root's file in the runner's folder", 0, 0, 0666, false, owner_lost},
      {"a group the runner is not in", k_nobody, 0, 0664, false, owner_lost},
      {"a file capability", k_nobody, k_nogroup, 0755, true,
       "cannot keep the extended attributes (security.capability); left as it is"},
  };
  const TempFolder folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = folder.make_folder(c.name);
    ASSERT_EQ(::chown(dir.c_str(), k_nobody, k_nogroup), 0);
    const std::string path = folder.write(concat({c.name, "/f.txt"}), "an old line");
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    if (c.capability) {
      if (const int error = give_capability(path)) {
        GTEST_SKIP() << "this file system takes no file capabilities: " << std::strerror(error);
      }
    }
    const Metadata metadata = metadata_of(path);
    const ino_t old_inode = stat_of(path).st_ino;
    const ToolResult result = replace_in(dir, "old", "new", true);
    EXPECT_EQ(metadata_of(path), metadata);
    EXPECT_EQ(list_names(dir), "f.txt\n");
    // Only a file that holds its new content is listed; the summary counts every file found.
    EXPECT_EQ(output_after_prompt(result.out),
              (c.error.empty() ? result_line(path, 11, 1) : "") + test::summary(1, 1));
    if (c.error.empty()) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(read_file(path), "an new line");
      EXPECT_NE(stat_of(path).st_ino, old_inode);
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err.rfind(concat({"quillmar: ", path, ": ", c.error}), 0), 0u) << result.err;
      EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
      EXPECT_EQ(read_file(path), "an old line");
      EXPECT_EQ(stat_of(path).st_ino, old_inode);
    }
  }
}

// A file without a write bit is left as it is even by root; the run reports it, goes on with
// the other files and ends with status 1.
TEST(RewriteSafety, ReadOnlyFilesAreLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root could rewrite these files at all";
  const TempFolder folder;
  const std::vector<mode_t> read_only = {0444, 0000, 0555, 0400};
  std::vector<std::string> paths;
  std::vector<ino_t> inodes;
  std::vector<std::string> expected_errors;
  for (const mode_t mode : read_only) {
    const std::string name = concat({"ro", std::to_string(mode), ".txt"});
    paths.push_back(folder.write(name, "an old line"));
    ASSERT_EQ(::chmod(paths.back().c_str(), mode), 0);
    inodes.push_back(stat_of(paths.back()).st_ino);
    expected_errors.push_back(concat(
        {"quillmar: ", test::shown_path(folder.path(), name), ": read-only, left as it is"}));
  }
  const std::string writable = folder.write("writable.txt", "an old line");
  ASSERT_EQ(::chmod(writable.c_str(), 0200), 0);  // one write bit is enough
  const ToolResult result = replace_in(folder.path(), "old", "new", false);
  EXPECT_EQ(result.status, 1);
  std::vector<std::string> errors = lines_of(result.err);
  std::sort(errors.begin(), errors.end());
  std::sort(expected_errors.begin(), expected_errors.end());
  EXPECT_EQ(errors, expected_errors);
  EXPECT_EQ(read_file(writable), "an new line");
  const std::string out = output_after_prompt(result.out);
  EXPECT_NE(out.find(result_line(test::shown_path(folder.path(), "writable.txt"), 11, 1)),
            std::string::npos)
      << out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(read_file(paths[i]), "an old line");
    EXPECT_EQ(stat_of(paths[i]).st_ino, inodes[i]);
    EXPECT_EQ(stat_of(paths[i]).st_mode & 07777, read_only[i]);
    // Named on standard error, and not listed: a line promises the new content.
    const std::string name = paths[i].substr(folder.path().size() + 1);
    EXPECT_EQ(out.find(result_line(test::shown_path(folder.path(), name), 11, 1)),
              std::string::npos)
        << out;
  }
  EXPECT_EQ(list_names(folder.path()), "ro0.txt\nro256.txt\nro292.txt\nro365.txt\nwritable.txt\n");
}

// Polls until the tool has the file open; false when the tool ended first.
bool wait_until_open(pid_t pid, const std::string& path) {
  while (!test::has_open_file(pid, [&path](const std::string& target) { return target == path; })) {
    if (test::has_ended(pid)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Another program changes the mode, owner or attributes of a file while the run waits to
// rewrite it: the new file has them as they are when it takes the name.
TEST(RewriteSafety, ChangeOfMetadataDuringTheRunIsKept) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a Linux lock (flock) and /proc to catch the run");
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change a file's owner";
  struct Case {
    std::string name;
    std::function<void(const std::string&)> change;
  };
  const std::vector<Case> cases = {
      {"chmod 600", [](const std::string& p) { ASSERT_EQ(::chmod(p.c_str(), 0600), 0); }},
      {"chown 1:4", [](const std::string& p) { ASSERT_EQ(::chown(p.c_str(), 1, 4), 0); }},
      {"chmod 4755", [](const std::string& p) { ASSERT_EQ(::chmod(p.c_str(), 04755), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder folder;
    const std::string path = folder.write("f.txt", "an old line");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    HeldLock lock(path);
    LiveRun run(replace_words(folder.path(), "old", "new"));
    run.send("y");
    ASSERT_TRUE(wait_until_open(run.pid(), path));
    c.change(path);
    const Metadata changed = metadata_of(path);
    lock.release();
    const ToolResult result = run.finish();
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(errors_besides_waiting(result.err).empty()) << result.err;
    EXPECT_EQ(read_file(path), "an new line");
    EXPECT_EQ(metadata_of(path), changed);
  }
}

// A file system of whole-second timestamps, loop-mounted for a test: ext4 made with 128-byte
// inodes. Not usable where the machine refuses loop devices or mounting (no root, a container);
// `reason` then says why.
class CoarseTimeFolder {
 public:
  CoarseTimeFolder() {
    const std::string image = concat({m_folder.path(), "/image"});
    m_path = concat({m_folder.path(), "/mounted"});
    if (::geteuid() != 0) {
      m_reason = "needs root to mount a file system";
      return;
    }
    if (::mkdir(m_path.c_str(), 0755) != 0) throw std::runtime_error("mkdir failed");
    const std::string make = concat(
        {"truncate -s 160M '", image, "' && mkfs.ext4 -q -F -I 128 '", image, "' >/dev/null 2>&1"});
    if (std::system(make.c_str()) != 0) {
      m_reason = "mkfs.ext4 could not make the file system (is e2fsprogs installed?)";
      return;
    }
    const std::string mount = concat({"mount -o loop '", image, "' '", m_path, "' 2>/dev/null"});
    if (std::system(mount.c_str()) != 0) {
      m_reason = "this machine refuses loop devices or mounting";
      return;
    }
    m_mounted = true;
  }
  ~CoarseTimeFolder() {
    if (m_mounted) (void)std::system(concat({"umount '", m_path, "'"}).c_str());
  }
  CoarseTimeFolder(const CoarseTimeFolder&) = delete;
  CoarseTimeFolder& operator=(const CoarseTimeFolder&) = delete;

  [[nodiscard]] bool mounted() const { return m_mounted; }
  [[nodiscard]] const std::string& reason() const { return m_reason; }
  [[nodiscard]] const std::string& path() const { return m_path; }

 private:
  TempFolder m_folder;
  std::string m_path;
  std::string m_reason;
  bool m_mounted = false;
};

// Where timestamps keep whole seconds, a change made in the second of the file's last change
// leaves its change time as it was; another program's chmod or same-size write made while a
// large file is rewritten, in that second, must still be kept. Whatever the order of the run
// and the change, the change is there in the end: the run either finished before it or left
// the file to it.
TEST(RewriteSafety, ChangeInTheSameSecondIsKeptWhereTimestampsAreCoarse) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a Linux loop mount and /proc to catch the run");
  const CoarseTimeFolder folder;
  if (!folder.mounted()) GTEST_SKIP() << folder.reason();
  constexpr std::string_view k_written = "CHANGED!";
  struct Case {
    std::string name;
    std::function<void(const std::string&)> change;
    std::function<void(const std::string&)> expect_kept;
  };
  const std::vector<Case> cases = {
      {"chmod 600", [](const std::string& p) { ASSERT_EQ(::chmod(p.c_str(), 0600), 0); },
       [](const std::string& p) { EXPECT_EQ(stat_of(p).st_mode & 07777, 0600u); }},
      {"same-size write",
       [&](const std::string& p) {
         const int fd = ::open(p.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         EXPECT_EQ(::pwrite(fd, k_written.data(), k_written.size(), 0),
                   static_cast<ssize_t>(k_written.size()));
         ::close(fd);
       },
       [&](const std::string& p) {
         EXPECT_EQ(read_file(p).substr(0, k_written.size()), k_written);
       }},
  };
  std::string content;
  while (content.size() < (48u << 20)) content += "some alpha and beta in a line\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int unseen_changes = 0;  // rounds where the change left the change time as it was
    for (int round = 0; round < 8 && unseen_changes < 2; ++round) {
      SCOPED_TRACE(concat({"round ", std::to_string(round)}));
      const std::string path = concat({folder.path(), "/big.txt"});
      // The file's last change comes early in a second, so that the run and the change fit in it.
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      std::this_thread::sleep_for(std::chrono::seconds(1) - (now % std::chrono::seconds(1)));
      std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
      ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
      const struct stat before = stat_of(path);
      LiveRun run(replace_words(folder.path(), "alpha", "omega"));
      run.send("y");
      // The run has made its temporary: the rewrite is under way.
      const auto temporary = [](const std::string& target) {
        return target.find(" (deleted)") != std::string::npos;
      };
      for (int i = 0; i < 200000 && !test::has_open_file(run.pid(), temporary); ++i) {
        if (test::has_ended(run.pid())) break;  // a safety limit only, not a time limit
      }
      c.change(path);
      const struct stat after = stat_of(path);
      const ToolResult result = run.finish();
      c.expect_kept(path);
      if (after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
          after.st_ctim.tv_nsec == before.st_ctim.tv_nsec) {
        ++unseen_changes;
      }
      EXPECT_TRUE(result.status == 0 || result.status == 1) << result.status;
      if (result.status == 1) {
        EXPECT_NE(result.err.find(": the file changed while it was "), std::string::npos)
            << result.err;
      }
      ASSERT_EQ(::unlink(path.c_str()), 0);
      if (HasFailure()) return;
    }
    if (unseen_changes == 0) {
      GTEST_SKIP() << "the change never fell in the second of the file's last change here";
    }
    RecordProperty(c.name == "chmod 600" ? "unseen_chmods" : "unseen_writes", unseen_changes);
  }
}

// Each file is whole (old or new) and nothing but the files is in the folder.
void expect_only_whole_files(const std::string& dir, const FileSet& set) {
  std::string expected_names;
  for (std::size_t i = 0; i < set.paths.size(); ++i) {
    const std::string now = read_file(set.paths[i]);
    EXPECT_TRUE(now == set.old_contents[i] || now == set.new_contents[i])
        << set.paths[i] << " is neither old nor new (" << now.size() << " bytes)";
    expected_names += name_of(set.paths[i]) + "\n";
  }
  EXPECT_EQ(list_names(dir), expected_names);
}

// The tool killed while it writes a new content: the temporary it writes has no name, so the
// folder holds the files and nothing else, and every file is whole. The run is caught in the
// act (stopped while it holds an unnamed file of the folder open), then killed.
TEST(RewriteSafety, KilledWhileWritingLeavesNothingBehind) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs /proc and signals by number");
  for (const bool on_tmpfs : {false, true}) {
    SCOPED_TRACE(on_tmpfs ? "tmpfs" : "disk");
    if (on_tmpfs && !ScratchFolder(true).on_tmpfs()) {
      GTEST_SKIP() << "disk case passed; the tmpfs case needs a tmpfs mount, not allowed here";
    }
    bool caught = false;
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
      const ScratchFolder folder(on_tmpfs);
      const FileSet set = write_file_set(folder.path(), 3, 12 << 20, Spread::flat);
      LiveRun run(replace_words(folder.path(), "alpha", "OMEGA-LONGER"));
      run.send("y");
      // A file without a name shows in /proc as "<folder>/#<inode> (deleted)".
      const std::string prefix = concat({folder.path(), "/#"});
      const auto unnamed_temporary = [&prefix](const std::string& target) {
        return target.rfind(prefix, 0) == 0;
      };
      while (!test::has_ended(run.pid())) {
        if (test::has_open_file(run.pid(), unnamed_temporary)) {
          run.signal(SIGSTOP);
          // Stopped with its temporary open: the temporary is there, and has no name.
          if (test::has_open_file(run.pid(), unnamed_temporary)) {
            caught = true;
            expect_only_whole_files(folder.path(), set);
          }
          run.signal(SIGKILL);
          break;
        }
      }
      (void)run.finish();
      expect_only_whole_files(folder.path(), set);
      if (HasFailure()) return;
    }
    EXPECT_TRUE(caught) << "the run was never caught while writing";
  }
}

#if defined(__x86_64__)
constexpr std::uint32_t k_audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t k_audit_arch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t k_audit_arch = 0;
#endif

// In the child: makes every open of a file without a name fail as on a file system that has
// none (EOPNOTSUPP), through a seccomp filter on openat.
void refuse_unnamed_files() {
  constexpr std::uint32_t k_unnamed_flag = 020000000;  // the kernel's __O_TMPFILE bit
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k_audit_arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),  // flags, low half
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, k_unnamed_flag, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    ::_exit(126);
  }
}

// Where the file system has no files without a name, the temporary is written under a free
// name beside the file (never one that is taken), and the run ends as any other. Windows has
// no files without a name at all, so there the tool is run as it is.
TEST(RewriteSafety, WithoutUnnamedFilesTheTemporaryIsNamedBeside) {
  const bool always_named = test::tool_under_test().is_windows_tool;
  if (!always_named) {
    QUILLMAR_SKIP_UNLESS_LINUX_TOOL("needs a Linux seccomp filter");
    if (k_audit_arch == 0) GTEST_SKIP() << "no seccomp architecture known for this machine";
  }
  struct Case {
    std::string name;
    std::string file;
    std::vector<std::string> taken;  // names beside the file that belong to someone else
  };
  const std::string long_name(255, 'n');  // the temporary's name would be one byte too long
  const std::vector<Case> cases = {
      {"a free name", "f.txt", {}},
      {"the first name taken", "f.txt", {"f.txt_"}},
      {"a name at the longest", long_name, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder folder;
    const std::string path = folder.write(c.file, "an old line");
    std::vector<std::string> names = {c.file};
    for (const std::string& taken : c.taken) {
      folder.write(taken, "someone else's old file");
      names.push_back(taken);
    }
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string& name : names) listing += name + "\n";
    const ToolResult result =
        run_tool(replace_words(folder.path(), "old", "new"),
                 {"y", always_named ? std::function<void()>() : refuse_unnamed_files});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(path), "an new line");
    for (const std::string& taken : c.taken) {
      EXPECT_EQ(read_file(concat({folder.path(), "/", taken})), "someone else's new file");
    }
    EXPECT_EQ(list_names(folder.path()), listing);
  }
}

// A sparse file stays sparse: its holes are not written out as zeros.
TEST(RewriteSafety, SparseFileKeepsItsHoles) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("Wine shows a Windows program no holes of a Linux file");
  struct Case {
    std::string name;
    std::vector<off_t> data_at;  // where "old data" is written into a file of holes
    std::string replacement;
  };
  constexpr off_t k_size = 32 << 20;
  const std::vector<Case> cases = {
      {"data in the middle, same length", {k_size / 2}, "new"},
      {"data at both ends, longer", {0, k_size - 8}, "much newer"},
      {"data across block borders, shorter", {4093, (5 << 20) + 4095, k_size / 3}, "n"},
  };
  for (const bool on_tmpfs : {false, true}) {
    if (on_tmpfs && !ScratchFolder(true).on_tmpfs()) {
      GTEST_SKIP() << "disk cases passed; the tmpfs cases need a tmpfs mount, not allowed here";
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(concat({on_tmpfs ? "tmpfs: " : "disk: ", c.name}));
      const ScratchFolder folder(on_tmpfs);
      const std::string path = concat({folder.path(), "/sparse.bin"});
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, k_size), 0);
      for (const off_t at : c.data_at) ASSERT_EQ(::pwrite(fd, "old data", 8, at), 8);
      ::close(fd);
      const struct stat before = stat_of(path);
      if (before.st_blocks * 512 >= k_size / 2) {
        GTEST_SKIP() << "this file system does not keep holes";
      }
      std::string expected = read_file(path);
      for (std::size_t at = 0; (at = expected.find("old", at)) != std::string::npos;) {
        expected.replace(at, 3, c.replacement);
        at += c.replacement.size();
      }
      const ToolResult result = replace_in(folder.path(), "old", c.replacement, false);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(read_file(path) == expected);
      const struct stat after = stat_of(path);
      EXPECT_EQ(after.st_size, static_cast<off_t>(expected.size()));
      // Data that moves across a block border may take one block more per piece.
      EXPECT_LE(after.st_blocks, before.st_blocks + 8 * static_cast<blkcnt_t>(c.data_at.size()))
          << "before " << before.st_blocks << " blocks";
    }
  }
}

// A file locked by another program: the run says once that it waits, and goes on when the
// lock is released.
TEST(RewriteSafety, WaitForAnotherProgramsLockIsTold) {
  QUILLMAR_SKIP_UNLESS_LINUX_TOOL("a Linux lock (flock) does not hold a Windows program back");
  const TempFolder folder;
  const std::string path = folder.write("f.txt", "an old line");
  const std::string other = folder.write("g.txt", "another old line");
  HeldLock lock(path);
  LiveRun run(replace_words(folder.path(), "old", "new"));
  run.send("y");
  const std::string notice =
      concat({"quillmar: waiting for a lock held by another program: ", path, "\n"});
  ASSERT_TRUE(run.wait_for_error(notice));
  EXPECT_EQ(read_file(path), "an old line");
  lock.release();
  const ToolResult result = run.finish();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, notice);
  EXPECT_EQ(read_file(path), "an new line");
  EXPECT_EQ(read_file(other), "another new line");
}

// A file another Windows program holds open: it is reported and left as it is, and the run goes
// on with the other files. When the other program lets nobody read the file, the search cannot
// count it (status 2, as for any unreadable file); when it lets others read but not replace it,
// the file is counted, then after a short wait left unchanged (status 1).
TEST(RewriteSafety, FileHeldByAnotherProgramIsReportedAndLeft) {
  if (!test::tool_under_test().is_windows_tool) {
    GTEST_SKIP() << "needs Windows sharing modes, which Linux files do not have; the tool under "
                    "test is "
                 << test::tool_description();
  }
  struct Case {
    std::string sharing;  // what the holder lets other programs do: "none" or "read"
    int status;
    bool counted;  // the held file was read, and counts in the summary
  };
  for (const Case& c : {Case{"none", 2, false}, Case{"read", 1, true}}) {
    SCOPED_TRACE("sharing " + c.sharing);
    const TempFolder folder;
    const std::string held = folder.write("held.txt", "an old line");
    const std::string other = folder.write("other.txt", "another old line");
    LiveRun holder(test::windows_helper("hold_file.exe", {held, c.sharing}));
    ASSERT_TRUE(holder.wait_for_output("held\n")) << holder.finish().err;
    const ToolResult result = replace_in(folder.path(), "old", "new", false);
    const ToolResult holder_end = holder.finish();
    EXPECT_EQ(holder_end.status, 0) << holder_end.err;
    EXPECT_EQ(result.status, c.status) << result.err;
    const std::vector<std::string> errors = lines_of(result.err);
    ASSERT_EQ(errors.size(), 1u) << result.err;
    const std::string shown_held = test::shown_path(folder.path(), "held.txt");
    EXPECT_EQ(errors[0].rfind(concat({"quillmar: ", shown_held, ": "}), 0), 0u) << result.err;
    const std::string out = output_after_prompt(result.out);
    const std::string other_line = result_line(test::shown_path(folder.path(), "other.txt"), 16, 1);
    // Only files that hold their new content are listed.
    EXPECT_EQ(out, other_line + test::summary(c.counted ? 2 : 1, c.counted ? 2 : 1));
    EXPECT_EQ(read_file(held), "an old line");
    EXPECT_EQ(read_file(other), "another new line");
    EXPECT_EQ(list_names(folder.path()), "held.txt\nother.txt\n");
  }
}

}  // namespace
}  // namespace quillmar
