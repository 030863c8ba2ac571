#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::platform {

// Errors cross this layer as errno values on every system: the Windows side translates its own
// codes (a sharing violation as EBUSY, too many open files as EMFILE), so the callers meet one
// vocabulary.

// The system's handle of an open file or folder: a descriptor on Linux, a HANDLE on Windows,
// carried as an integer wide enough for either. Both systems use -1 for "none".
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle k_no_handle = -1;

// An owned handle; closes on destruction. Use close() where the result matters.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(NativeHandle fd) : m_fd(fd) {}
  FileHandle(FileHandle&& other) noexcept : m_fd(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  [[nodiscard]] NativeHandle get() const { return m_fd; }
  [[nodiscard]] bool valid() const { return m_fd != k_no_handle; }
  NativeHandle release();
  // Closes the handle; returns 0 or the errno of a failed close.
  [[nodiscard]] int close();

 private:
  NativeHandle m_fd = k_no_handle;
};

// What the program needs to know of a file: identity, size, modification and change time,
// ownership.
struct FileStatus {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  // The change time moves with every write, chmod, chown and attribute change, and no program
  // can set it back, unlike the modification time.
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;
  std::uint32_t mode = 0;  // permission bits only
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  bool regular = false;

  // True when both describe the same inode with the same size, modification time, change
  // time, mode, owner and group: neither its content nor its permissions, owner or attributes
  // changed in between (as far as the times can tell: a file system that keeps whole seconds
  // gives a change made within the second of the last one the same times).
  [[nodiscard]] bool same_content_as(const FileStatus& other) const;
};

struct StatusResult {
  std::optional<FileStatus> status;
  int error = 0;
};

[[nodiscard]] StatusResult status_of_handle(NativeHandle fd);
// Status of a folder entry itself; symbolic links are not followed.
[[nodiscard]] StatusResult status_at(NativeHandle folder_fd, const std::string& name);

struct OpenResult {
  FileHandle handle;
  int error = 0;
};

// Opens an existing file of a folder for reading. Never follows a symbolic link at the last
// component, never blocks on a FIFO and never takes a terminal as controlling terminal. The
// caller reads it only once it has seen that it is a regular file. Where the system lets this
// process (the file's owner, or an administrator), reading leaves the file's access time as it
// was: a search of a tree then neither marks every file as just used (mail readers, cleaners
// and backups go by that) nor leaves every one of them to be written back to disk.
[[nodiscard]] OpenResult open_for_reading_at(NativeHandle folder_fd, const std::string& name);
// Creates a new file exclusively (never opens an existing one), mode 0600 (on Windows an ACL
// that lets only this user in).
[[nodiscard]] OpenResult create_exclusive_at(NativeHandle folder_fd, const std::string& name);
// A second descriptor of the same open file; it shares the file's lock, which it keeps when
// the first descriptor is closed.
[[nodiscard]] OpenResult duplicate(NativeHandle fd);
// A second reading descriptor of the very file that fd reads (even if its name now stands for
// another), with its own position and read-ahead, so that two parts of a large file can come
// from the disk at once. Where the system has no such thing, an error, and one descriptor is read.
[[nodiscard]] OpenResult reopen_for_reading(NativeHandle fd);

struct ReadResult {
  std::size_t bytes = 0;  // 0 with error 0 means end of file
  int error = 0;
};

// Reads up to `capacity` bytes, retrying after interruptions; fills as much as the file gives.
[[nodiscard]] ReadResult read_fully(NativeHandle fd, unsigned char* buffer, std::size_t capacity);
// Writes every byte, retrying short writes and interruptions; returns 0 or errno.
[[nodiscard]] int write_all(NativeHandle fd, const void* data, std::size_t size);
// Rewinds a descriptor to the start of its file; returns 0 or errno.
[[nodiscard]] int rewind(NativeHandle fd);
// Hints that a file is read once from start to end.
void advise_sequential(NativeHandle fd);
// Hints that `length` bytes from `offset` will be read soon: the system starts reading them in
// the background, without waiting for them. Pages already in memory cost a look-up each.
void advise_will_need(NativeHandle fd, std::uint64_t offset, std::uint64_t length);
// How many bytes the system reads ahead of a sequential reader of this file on its own (before
// `advise_sequential`); 0 when that cannot be told.
[[nodiscard]] std::uint64_t system_read_ahead_bytes(NativeHandle fd);

[[nodiscard]] int remove_at(NativeHandle folder_fd, const std::string& name);
// Replaces `to` with `from` in one step, also while the file of `to` is open where the system
// allows. Where Windows cannot replace a name whose file is open (older systems, FAT, Wine) it
// fails with EBUSY and changes nothing: the caller lets go of the file and tries again.
[[nodiscard]] int rename_at(NativeHandle folder_fd, const std::string& from, const std::string& to);

// Held by a run from its last look at a file until its new content has replaced it. Where a
// rename cannot replace an open file (see rename_at), a run must let go of the file, and with
// it of its lock, before the rename: other runs of this tool then wait for this guard before
// their own last look, so two runs never both find the file unchanged and replace it one after
// the other. On Windows a named mutex of the file's volume and index; elsewhere the file's own
// lock covers the rename, and the guard holds nothing.
class ReplacementGuard {
 public:
  // Waits for another run's guard of the same file, unless `wait` is false.
  explicit ReplacementGuard(const FileStatus& file, bool wait = true);
  ReplacementGuard(const ReplacementGuard&) = delete;
  ReplacementGuard& operator=(const ReplacementGuard&) = delete;
  ~ReplacementGuard();

  // False when the guard could not be had (another run held it far too long).
  [[nodiscard]] bool held() const { return m_held; }

 private:
  FileHandle m_mutex;
  bool m_held = false;
};
// Starts writing the file's dirty pages to disk without waiting, so that the disk works while
// the program goes on producing the rest.
void start_writeback(NativeHandle fd);
// Flushes every dirty page of the file system that holds the descriptor; returns 0 or errno,
// ENOTSUP where the system offers no such flush to this process (Windows without
// administrator rights): flush each file with flush_file() then.
[[nodiscard]] int sync_file_system(NativeHandle fd);
// Brings the file's content and size to disk; returns 0 or errno.
[[nodiscard]] int flush_file(NativeHandle fd);
// Gives the file an owner and a group; returns 0 or errno (EPERM where the process may not).
[[nodiscard]] int give_owner(NativeHandle fd, std::uint32_t owner, std::uint32_t group);
// Gives the file the permission bits (set-user-ID, set-group-ID and sticky included); returns
// 0 or errno. The system may drop set-group-ID in silence: read the status back to be sure.
[[nodiscard]] int give_mode(NativeHandle fd, std::uint32_t mode);
// True when the file has a hole (a range that uses no disk) before `size`. Windows keeps no
// holes in a rewrite: always false there.
[[nodiscard]] bool has_holes(NativeHandle fd, std::uint64_t size);
// Moves the descriptor's position `bytes` forward without writing, which leaves a hole.
[[nodiscard]] int skip_ahead(NativeHandle fd, std::uint64_t bytes);
// Sets the file's size; returns 0 or errno.
[[nodiscard]] int set_size(NativeHandle fd, std::uint64_t size);

enum class LockOutcome { taken, busy, failed };
// Takes an exclusive advisory lock on the whole file; `wait` blocks until it is free. On
// Windows, whose byte-range locks are mandatory, the lock covers one byte far past any end of
// file: it excludes other locks and never another program's reads or writes.
[[nodiscard]] LockOutcome lock_exclusive(NativeHandle fd, bool wait);

// The text of an errno value, safe from any thread.
[[nodiscard]] std::string error_text(int error);

}  // namespace quillmar::platform
