// Read hints on Linux: posix_fadvise, and the read-ahead of the block device.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <string>

#include "platform/posix_descriptor.h"
#include "platform/read_hints.h"

namespace quillmar::platform {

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

}  // namespace quillmar::platform
