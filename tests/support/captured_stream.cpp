/*
 * Redirects one standard stream into an in-memory file while the object lives: the constructor
 * saves a duplicate of the stream and points the stream at the memfd, the destructor puts the
 * saved descriptor back, and text reads the memfd from offset zero.
 */
#include "support/captured_stream.h"

#include <sys/mman.h>
#include <unistd.h>

namespace quillmar::test {

CapturedStream::CapturedStream(int stream)
    : m_stream(stream), m_file(::memfd_create("captured", MFD_CLOEXEC)), m_saved(::dup(stream)) {
  ::dup2(m_file, m_stream);
}

CapturedStream::~CapturedStream() {
  ::dup2(m_saved, m_stream);
  ::close(m_saved);
  ::close(m_file);
}

std::string whole_content(int fd) {
  std::string all;
  char buf[4096];
  for (off_t at = 0;;) {
    // pread leaves the shared file position alone, so the stream keeps appending where it was
    // after every read.
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return all;
}

std::string CapturedStream::text() const {
  return whole_content(m_file);
}

}  // namespace quillmar::test
