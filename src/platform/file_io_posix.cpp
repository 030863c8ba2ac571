#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "platform/file_io.h"
#include "platform/posix_descriptor.h"

namespace quillmar::platform {

int FileHandle::close() {
  if (m_fd == k_no_handle) return 0;
  const int fd = descriptor(release());
  // Linux releases the descriptor even when close reports an error, so it is never retried.
  return ::close(fd) == 0 ? 0 : errno;
}

namespace {

FileStatus from_stat(const struct stat& st) {
  FileStatus s;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  s.mtime_nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  s.ctime_sec = static_cast<std::int64_t>(st.st_ctim.tv_sec);
  s.ctime_nsec = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
  s.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  s.owner = static_cast<std::uint32_t>(st.st_uid);
  s.group = static_cast<std::uint32_t>(st.st_gid);
  s.regular = S_ISREG(st.st_mode);
  return s;
}

}  // namespace

StatusResult status_of_handle(NativeHandle fd_handle) {
  const int fd = descriptor(fd_handle);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {std::nullopt, errno};
  return {from_stat(st), 0};
}

StatusResult status_at(NativeHandle folder_fd_handle, const std::string& name) {
  const int folder_fd = descriptor(folder_fd_handle);
  struct stat st {};
  if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return {std::nullopt, errno};
  return {from_stat(st), 0};
}

namespace {

// Set once the system refused to leave an access time alone: this process does not own every
// file it reads, and asking again for each would cost a second open of each.
std::atomic<bool> g_access_time_refused{false};

}  // namespace

OpenResult opened(int fd) {
  OpenResult r;
  if (fd < 0) {
    r.error = errno;
  } else {
    r.handle = FileHandle(fd);
  }
  return r;
}

int open_keeping_access_time(int folder_fd, const char* name, int flags) {
  int fd;
  do {
    const bool keep_time = !g_access_time_refused.load(std::memory_order_relaxed);
    fd = ::openat(folder_fd, name, flags | (keep_time ? O_NOATIME : 0));
    if (fd < 0 && errno == EPERM && keep_time) {
      // Only the owner and root may keep the time; any other reader changes it, as usual.
      g_access_time_refused.store(true, std::memory_order_relaxed);
      fd = ::openat(folder_fd, name, flags);
    }
  } while (fd < 0 && errno == EINTR);
  return fd;
}

OpenResult open_for_reading_at(NativeHandle folder_fd_handle, const std::string& name) {
  // O_NONBLOCK keeps a FIFO put in a file's place from blocking the open; regular files, the
  // only ones read, ignore it.
  constexpr int k_flags = O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  return opened(open_keeping_access_time(descriptor(folder_fd_handle), name.c_str(), k_flags));
}

OpenResult create_exclusive_at(NativeHandle folder_fd_handle, const std::string& name) {
  const int folder_fd = descriptor(folder_fd_handle);
  int fd;
  do {
    fd = ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
  } while (fd < 0 && errno == EINTR);
  return opened(fd);
}

OpenResult duplicate(NativeHandle fd_handle) {
  const int fd = descriptor(fd_handle);
  return opened(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

OpenResult reopen_for_reading(NativeHandle fd_handle) {
  const int fd = descriptor(fd_handle);
  // The link names the open file itself, not a path; opening it makes a new open file (a
  // duplicate would share the position and the read-ahead). O_NONBLOCK, as for the first
  // open: a lease another program holds on the file refuses the open instead of holding it up.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  constexpr int k_flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  OpenResult reopened = opened(open_keeping_access_time(AT_FDCWD, link.c_str(), k_flags));
  if (!reopened.handle.valid()) return reopened;
  // Only the very same file will do: anything else there (no /proc, something mounted in its
  // place) is refused.
  const StatusResult first = status_of_handle(fd_handle);
  const StatusResult second = status_of_handle(reopened.handle.get());
  if (!first.status || !second.status || first.status->device != second.status->device ||
      first.status->inode != second.status->inode) {
    return {FileHandle(), ESTALE};
  }
  return reopened;
}

ReadResult read_fully(NativeHandle fd_handle, unsigned char* buffer, std::size_t capacity) {
  const int fd = descriptor(fd_handle);
  std::size_t got = 0;
  while (got < capacity) {
    const ssize_t n = ::read(fd, buffer + got, capacity - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {got, errno};
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return {got, 0};
}

int write_all(NativeHandle fd_handle, const void* data, std::size_t size) {
  const int fd = descriptor(fd_handle);
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int rewind(NativeHandle fd_handle) {
  const int fd = descriptor(fd_handle);
  return ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno;
}

void advise_sequential(NativeHandle fd_handle) {
  const int fd = descriptor(fd_handle);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // only a hint
}

void advise_will_need(NativeHandle fd_handle, std::uint64_t offset, std::uint64_t length) {
  const int fd = descriptor(fd_handle);
  (void)::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                        POSIX_FADV_WILLNEED);  // only a hint
}

namespace {

// A whole number read from a small text file of the system's, such as "8192\n"; nothing when
// the file is missing or holds something else.
bool read_number_file(const std::string& path, std::uint64_t& value) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[32];
  const ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  if (got <= 0) return false;
  const auto [end, error] = std::from_chars(text, text + got, value);
  return error == std::errc() && end != text;
}

}  // namespace

std::uint64_t system_read_ahead_bytes(NativeHandle fd_handle) {
  struct stat st {};
  if (::fstat(descriptor(fd_handle), &st) != 0) return 0;
  // The file system's block device tells its read-ahead; a partition shares its disk's.
  const std::string device =
      "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  std::uint64_t kib = 0;
  if (read_number_file(device + "/queue/read_ahead_kb", kib) ||
      read_number_file(device + "/../queue/read_ahead_kb", kib)) {
    return kib * 1024;
  }
  return 0;  // not on a block device (tmpfs, network, fuse): unknown
}

int remove_at(NativeHandle folder_fd_handle, const std::string& name) {
  const int folder_fd = descriptor(folder_fd_handle);
  return ::unlinkat(folder_fd, name.c_str(), 0) == 0 ? 0 : errno;
}

int rename_at(NativeHandle folder_fd_handle, const std::string& from, const std::string& to) {
  const int folder_fd = descriptor(folder_fd_handle);
  return ::renameat(folder_fd, from.c_str(), folder_fd, to.c_str()) == 0 ? 0 : errno;
}

// The file's own lock is held through the rename here.
ReplacementGuard::ReplacementGuard(const FileStatus&, bool) : m_held(true) {}

ReplacementGuard::~ReplacementGuard() = default;

void start_writeback(NativeHandle fd_handle) {
  const int fd = descriptor(fd_handle);
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // only a head start; synced later
}

int sync_file_system(NativeHandle fd_handle) {
  const int fd = descriptor(fd_handle);
  return ::syncfs(fd) == 0 ? 0 : errno;
}

int flush_file(NativeHandle fd_handle) {
  return ::fdatasync(descriptor(fd_handle)) == 0 ? 0 : errno;
}

int give_owner(NativeHandle fd_handle, std::uint32_t owner, std::uint32_t group) {
  const int fd = descriptor(fd_handle);
  return ::fchown(fd, owner, group) == 0 ? 0 : errno;
}

int give_mode(NativeHandle fd_handle, std::uint32_t mode) {
  const int fd = descriptor(fd_handle);
  return ::fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

bool has_holes(NativeHandle fd_handle, std::uint64_t size) {
  const int fd = descriptor(fd_handle);
  // Every file ends in an implicit hole at its size; one found before it is a real hole. A file
  // system without SEEK_HOLE reports the size, so its files count as having none.
  const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
  return hole >= 0 && static_cast<std::uint64_t>(hole) < size;
}

int skip_ahead(NativeHandle fd_handle, std::uint64_t bytes) {
  const int fd = descriptor(fd_handle);
  return ::lseek(fd, static_cast<off_t>(bytes), SEEK_CUR) >= 0 ? 0 : errno;
}

int set_size(NativeHandle fd_handle, std::uint64_t size) {
  const int fd = descriptor(fd_handle);
  for (;;) {
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

LockOutcome lock_exclusive(NativeHandle fd_handle, bool wait) {
  const int fd = descriptor(fd_handle);
  for (;;) {
    if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return LockOutcome::taken;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? LockOutcome::busy : LockOutcome::failed;
  }
}

std::string error_text(int error) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be into buf.
  const char* text = ::strerror_r(error, buf, sizeof buf);
  return text;
}

}  // namespace quillmar::platform
