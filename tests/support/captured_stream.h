#pragma once

#include <string>

namespace quillmar::test {

// Everything a descriptor holds from its start, read without moving its position.
[[nodiscard]] std::string whole_content(int fd);

// What the process writes to one of its standard streams while this lives, kept in memory
// (a Linux memfd: the stream may be written by any thread, without a reader to keep up).
class CapturedStream {
 public:
  explicit CapturedStream(int stream);
  ~CapturedStream();
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  // Everything written so far.
  [[nodiscard]] std::string text() const;

 private:
  int m_stream;
  int m_file;
  int m_saved;
};

}  // namespace quillmar::test
