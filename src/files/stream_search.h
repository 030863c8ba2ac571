#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "files/byte_buffer.h"
#include "files/content_digest.h"
#include "files/phrase_matcher.h"
#include "platform/file_handle.h"

namespace quillmar {

// Reusable memory for streaming one file at a time; one per thread.
struct StreamBuffers {
  ByteBuffer read;
  ByteBuffer write;
  ByteBuffer second_read;  // made for the first file read in two halves
};

// Size of the read buffer, chosen by measurement: large enough that system calls are a small
// part of the cost, small enough to stay in the core's cache.
inline constexpr std::size_t k_read_buffer_bytes = 256 * 1024;
inline constexpr std::size_t k_write_buffer_bytes = 256 * 1024;

// Makes the buffers fit a phrase of `phrase_length` bytes (the read buffer must hold more
// than the overlap of phrase_length - 1 bytes).
void prepare_buffers(StreamBuffers& buffers, std::size_t phrase_length,
                     std::size_t read_bytes = k_read_buffer_bytes,
                     std::size_t write_bytes = k_write_buffer_bytes);

struct CountOutcome {
  std::uint64_t count = 0;
  int error = 0;         // a read failed
  bool stopped = false;  // the stop flag was seen
};

// Counts every position where the phrase begins in the first `length` bytes of fd, read from
// its current position (fewer if the file ends earlier). Given `second`, another descriptor of
// the same file at the same position, the two halves of those bytes are read by turns, each
// through its own descriptor, so that the disk reads ahead in both at once.
[[nodiscard]] CountOutcome count_occurrences(platform::NativeHandle fd, std::uint64_t length,
                                             const PhraseMatcher& matcher, StreamBuffers& buffers,
                                             const std::atomic<bool>* stop = nullptr,
                                             platform::NativeHandle second = platform::k_no_handle);

struct RewriteOutcome {
  std::uint64_t replaced = 0;
  std::uint64_t bytes_read = 0;
  bool overlap_seen = false;  // an occurrence began inside one already replaced
  bool identical = true;      // the output equals the input byte for byte
  int read_error = 0;
  int write_error = 0;
  bool stopped = false;
};

// Copies the first `length` bytes of in_fd (from its position) to out_fd with the occurrences
// replaced left to right; an occurrence that begins inside one already replaced is left as it
// is. `bytes_read` tells how many bytes arrived, so a caller can see a file that shrank.
// With `keep_holes`, whole blocks of zeros in the output are left as holes (out_fd must be a
// new, empty file at position 0). With `digest`, every byte read is added to it.
[[nodiscard]] RewriteOutcome rewrite_occurrences(
    platform::NativeHandle in_fd, std::uint64_t length, platform::NativeHandle out_fd,
    const PhraseMatcher& matcher, std::string_view replacement, StreamBuffers& buffers,
    const std::atomic<bool>* stop = nullptr, bool keep_holes = false,
    ContentDigest* digest = nullptr);

}  // namespace quillmar
