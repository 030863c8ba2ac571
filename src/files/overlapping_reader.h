#pragma once

#include <cstddef>
#include <cstdint>

#include "files/byte_buffer.h"
#include "platform/file_handle.h"

namespace quillmar {

// One window of a file: the last `overlap` bytes of the previous window, then new bytes.
struct Window {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  std::uint64_t start = 0;  // file offset of data[0]
  bool last = false;        // the file ends with this window
  int error = 0;            // a read failed; the window is not to be used
};

// Reads a descriptor sequentially from its current position to its end through one reused
// buffer, so that memory stays the same whatever the file's size. Consecutive windows share
// `overlap` bytes, so a phrase of overlap + 1 bytes that a border cuts is seen whole in the
// next window. Knows nothing of what is searched for.
class OverlappingReader {
 public:
  // `buffer` must be larger than `overlap`. Reading stops after `length` bytes at most: the
  // length measured when the file was opened, which spares the read that finds the end.
  // `start` is the file offset of the descriptor's position, which windows report from.
  OverlappingReader(platform::NativeHandle fd, ByteBuffer& buffer, std::size_t overlap,
                    std::uint64_t length, std::uint64_t start = 0);

  [[nodiscard]] Window next();

 private:
  platform::NativeHandle m_fd;
  ByteBuffer& m_buffer;
  std::size_t m_overlap;
  std::size_t m_kept = 0;           // bytes carried to the front of the buffer
  std::size_t m_previous_size = 0;  // size of the window handed out last
  std::uint64_t m_offset = 0;       // file offset of the buffer's first byte
  std::uint64_t m_left;             // bytes still to read
  bool m_done = false;
};

}  // namespace quillmar
