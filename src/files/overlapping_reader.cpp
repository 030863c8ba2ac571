#include "files/overlapping_reader.h"

#include <cstring>

#include "platform/file_handle.h"
#include "platform/file_reading.h"

namespace quillmar {

OverlappingReader::OverlappingReader(platform::NativeHandle fd, ByteBuffer& buffer,
                                     std::size_t overlap, std::uint64_t length, std::uint64_t start)
    : m_fd(fd), m_buffer(buffer), m_overlap(overlap), m_offset(start), m_left(length) {}

Window OverlappingReader::next() {
  Window w;
  if (m_done) {
    w.last = true;
    w.start = m_offset;
    return w;
  }
  if (m_previous_size > 0) {
    // Carry the previous window's tail: a phrase that begins there may end in the bytes to come.
    const std::size_t keep = m_overlap < m_previous_size ? m_overlap : m_previous_size;
    std::memmove(m_buffer.data(), m_buffer.data() + m_previous_size - keep, keep);
    m_offset += m_previous_size - keep;
    m_kept = keep;
  }
  const std::size_t room = m_buffer.size() - m_kept;
  const std::size_t capacity = m_left < room ? static_cast<std::size_t>(m_left) : room;
  const platform::ReadResult read = platform::read_fully(m_fd, m_buffer.data() + m_kept, capacity);
  if (read.error != 0) {
    m_done = true;
    w.error = read.error;
    return w;
  }
  w.data = m_buffer.data();
  w.size = m_kept + read.bytes;
  w.start = m_offset;
  m_left -= read.bytes;
  // A short fill means the file ended early (it shrank since it was measured).
  w.last = read.bytes < capacity || m_left == 0;
  m_done = w.last;
  m_previous_size = w.size;
  return w;
}

}  // namespace quillmar
