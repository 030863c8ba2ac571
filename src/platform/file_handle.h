#pragma once

// Handles of open files and folders: the type that crosses this layer, its owner, and a second
// handle of the same open file.

#include <cstdint>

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

struct OpenResult {
  FileHandle handle;
  int error = 0;
};

// A second descriptor of the same open file; it shares the file's lock, which it keeps when
// the first descriptor is closed.
[[nodiscard]] OpenResult duplicate(NativeHandle fd);

}  // namespace quillmar::platform
