#include "files/stream_search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "files/overlapping_reader.h"
#include "platform/file_handle.h"
#include "platform/file_sync.h"
#include "platform/file_writing.h"
#include "platform/read_hints.h"

namespace quillmar {

namespace {

bool stop_seen(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

// Collects output bytes in a buffer and writes them out in large pieces. With `keep_holes`,
// zeros are skipped instead of written, so a sparse file's holes stay holes; finish() then sets
// the size the skipped tail would have given.
class OutputBuffer {
 public:
  OutputBuffer(platform::NativeHandle fd, ByteBuffer& buffer, bool keep_holes)
      : m_fd(fd), m_buffer(buffer), m_keep_holes(keep_holes) {}

  void append(const unsigned char* data, std::size_t size) {
    if (m_error != 0) return;
    if (size >= m_buffer.size()) {
      flush();
      if (m_error == 0) write(data, size);
      return;
    }
    if (m_used + size > m_buffer.size()) flush();
    std::memcpy(m_buffer.data() + m_used, data, size);
    m_used += size;
  }

  void flush() {
    if (m_error == 0 && m_used > 0) write(m_buffer.data(), m_used);
    m_used = 0;
  }

  // Writes what is left; a skipped tail of zeros becomes the file's size.
  void finish() {
    flush();
    if (m_error == 0 && m_skipped > 0) m_error = platform::set_size(m_fd, m_position);
  }

  [[nodiscard]] int error() const { return m_error; }

 private:
  // Large outputs get their pages on the way to disk early, so that the sync before the
  // rename finds little left to write.
  static constexpr std::uint64_t k_writeback_step = 16 << 20;
  // The unit of holes on the file systems in use.
  static constexpr std::uint64_t k_hole_block = 4096;

  void write(const unsigned char* data, std::size_t size) {
    if (!m_keep_holes) {
      write_through(data, size);
      return;
    }
    // The output is cut at block borders (by place in the output, not in this piece); runs
    // of data are written in one call, and a cut that holds only zeros is skipped. Bytes
    // skipped in a block that gets data later read as zeros all the same, so pieces shorter
    // than a block at either end are skipped too: a block is taken on disk only for data.
    std::size_t run_start = 0;
    std::size_t at = 0;
    while (at < size && m_error == 0) {
      const std::uint64_t position = m_position + (at - run_start);
      const std::size_t to_border =
          static_cast<std::size_t>(k_hole_block - position % k_hole_block);
      const std::size_t piece = std::min(to_border, size - at);
      const bool zeros = data[at] == 0 && std::memcmp(data + at, data + at + 1, piece - 1) == 0;
      if (zeros) {
        write_through(data + run_start, at - run_start);
        if (m_error != 0) return;
        m_skipped += piece;
        m_position += piece;
        run_start = at + piece;
      }
      at += piece;
    }
    write_through(data + run_start, size - run_start);
  }

  void write_through(const unsigned char* data, std::size_t size) {
    if (size == 0 || m_error != 0) return;
    if (m_skipped > 0) {
      m_error = platform::skip_ahead(m_fd, m_skipped);
      m_skipped = 0;
      if (m_error != 0) return;
    }
    m_error = platform::write_all(m_fd, data, size);
    m_position += size;
    m_unsynced += size;
    if (m_error == 0 && m_unsynced >= k_writeback_step) {
      platform::start_writeback(m_fd);
      m_unsynced = 0;
    }
  }

  std::uint64_t m_unsynced = 0;
  std::uint64_t m_position = 0;  // bytes of output so far, skipped ones included
  std::uint64_t m_skipped = 0;   // zeros skipped since the last write
  platform::NativeHandle m_fd;
  ByteBuffer& m_buffer;
  bool m_keep_holes;
  std::size_t m_used = 0;
  int m_error = 0;
};

}  // namespace

void prepare_buffers(StreamBuffers& buffers, std::size_t phrase_length, std::size_t read_bytes,
                     std::size_t write_bytes) {
  const std::size_t read_size = std::max(read_bytes, phrase_length * 2);
  if (buffers.read.size() != read_size) buffers.read = ByteBuffer(read_size);
  if (buffers.write.size() != write_bytes)
    buffers.write = ByteBuffer(std::max<std::size_t>(write_bytes, 1));
}

namespace {

// Keeps the disk reading a good way ahead of the search in a large file: the system's own
// read-ahead is mostly a few hundred KiB, far less than a disk with many reads in flight can
// give. Where the system is set to read far ahead already, hints only get in its way (measured:
// about a fifth slower with 8 MiB of read-ahead), so none are given there.
class ReadAheadHint {
 public:
  // Hints for the bytes from `start` to `end`.
  ReadAheadHint(platform::NativeHandle fd, std::uint64_t start, std::uint64_t end)
      : m_fd(fd),
        m_end(end),
        m_wanted(end - start >= k_ahead_bytes &&
                 // a reader hinted as sequential gets twice the system's read-ahead
                 2 * platform::system_read_ahead_bytes(fd) < k_ahead_bytes),
        m_hinted_to(start) {}

  // Called before the bytes from `position` on are read.
  void before_reading(std::uint64_t position) {
    if (!m_wanted) return;  // the system's read-ahead is enough
    const std::uint64_t want = std::min(m_end, position + k_ahead_bytes);
    // Hinted in steps, so that a step is one large request rather than many small ones.
    while (m_hinted_to < want && m_hinted_to + k_step_bytes / 2 <= want) {
      platform::advise_will_need(m_fd, m_hinted_to, k_step_bytes);
      m_hinted_to += k_step_bytes;
    }
  }

 private:
  static constexpr std::uint64_t k_ahead_bytes = std::uint64_t{16} << 20;
  static constexpr std::uint64_t k_step_bytes = std::uint64_t{4} << 20;
  platform::NativeHandle m_fd;
  std::uint64_t m_end;
  bool m_wanted;
  std::uint64_t m_hinted_to;
};

// The farthest middle a file read in two halves may have: a read's offset and size must stay
// below 2^63 together, and no file comes near.
constexpr std::uint64_t k_farthest_middle = std::uint64_t{1} << 61;

// One stretch of a file read window by window through its own descriptor.
struct CountedPart {
  CountedPart(platform::NativeHandle fd, ByteBuffer& buffer, std::size_t overlap,
              std::uint64_t start, std::uint64_t length)
      : reader(fd, buffer, overlap, length, start),
        hint(fd, start, start + length),
        position(start) {}

  OverlappingReader reader;
  ReadAheadHint hint;
  std::uint64_t position;
  bool done = false;
};

// Counts the phrase in every part, a window of each by turns, so that the disk reads ahead in
// all of them at once.
CountOutcome count_parts(std::span<CountedPart> parts, const PhraseMatcher& matcher,
                         const std::atomic<bool>* stop) {
  CountOutcome outcome;
  std::size_t left = parts.size();
  while (left > 0) {
    for (CountedPart& part : parts) {
      if (part.done) continue;
      if (stop_seen(stop)) {
        outcome.stopped = true;
        return outcome;
      }
      part.hint.before_reading(part.position);
      const Window w = part.reader.next();
      part.position = w.start + w.size;
      if (w.error != 0) {
        outcome.error = w.error;
        return outcome;
      }
      outcome.count += matcher.count(w.data, w.size);
      if (w.last) {
        part.done = true;
        --left;
      }
    }
  }
  return outcome;
}

}  // namespace

CountOutcome count_occurrences(platform::NativeHandle fd, std::uint64_t file_length,
                               const PhraseMatcher& matcher, StreamBuffers& buffers,
                               const std::atomic<bool>* stop, platform::NativeHandle second) {
  const std::size_t overlap = matcher.length() - 1;
  const std::uint64_t middle = file_length / 2;
  // Without a second descriptor that can be moved to the middle, one reads it all; so does a
  // length far past any file's size (read to the end, whatever is there), whose middle is past
  // the offsets a read can start at.
  if (second == platform::k_no_handle || middle <= overlap || middle > k_farthest_middle ||
      platform::skip_ahead(second, middle) != 0) {
    CountedPart whole(fd, buffers.read, overlap, 0, file_length);
    return count_parts(std::span(&whole, 1), matcher, stop);
  }
  // The first half reads on past its end by the overlap: a phrase that the middle cuts is
  // counted there, and the second half counts only phrases that begin in it.
  if (buffers.second_read.size() != buffers.read.size())
    buffers.second_read = ByteBuffer(buffers.read.size());
  std::array<CountedPart, 2> halves{
      CountedPart(fd, buffers.read, overlap, 0, middle + overlap),
      CountedPart(second, buffers.second_read, overlap, middle, file_length - middle)};
  return count_parts(halves, matcher, stop);
}

RewriteOutcome rewrite_occurrences(platform::NativeHandle in_fd, std::uint64_t file_length,
                                   platform::NativeHandle out_fd, const PhraseMatcher& matcher,
                                   std::string_view replacement, StreamBuffers& buffers,
                                   const std::atomic<bool>* stop, bool keep_holes,
                                   ContentDigest* digest) {
  RewriteOutcome outcome;
  const std::size_t length = matcher.length();
  const auto* replacement_bytes = reinterpret_cast<const unsigned char*>(replacement.data());
  outcome.identical = replacement.size() == length;
  OverlappingReader reader(in_fd, buffers.read, length - 1, file_length);
  OutputBuffer out(out_fd, buffers.write, keep_holes);
  // Every byte before `copied_to` has been written (or replaced); no replaced occurrence
  // reaches past it, so an occurrence that begins before it overlaps the last replaced one.
  std::uint64_t copied_to = 0;
  std::uint64_t digested_to = 0;
  for (;;) {
    if (stop_seen(stop)) {
      outcome.stopped = true;
      return outcome;
    }
    const Window w = reader.next();
    if (w.error != 0) {
      outcome.read_error = w.error;
      return outcome;
    }
    if (digest != nullptr && w.start + w.size > digested_to) {
      // The window's front repeats bytes of the previous one; only the new ones count.
      const std::size_t from = static_cast<std::size_t>(digested_to - w.start);
      digest->add(w.data + from, w.size - from);
      digested_to = w.start + w.size;
    }
    PhraseMatcher::Cursor cursor;
    for (std::size_t at = matcher.next_match(w.data, w.size, cursor); at != PhraseMatcher::npos;
         at = matcher.next_match(w.data, w.size, cursor)) {
      const std::uint64_t position = w.start + at;
      if (position < copied_to) {
        outcome.overlap_seen = true;  // inside the occurrence just replaced: left as it is
        continue;
      }
      const std::size_t from = static_cast<std::size_t>(copied_to - w.start);
      out.append(w.data + from, at - from);
      out.append(replacement_bytes, replacement.size());
      if (outcome.identical && std::memcmp(w.data + at, replacement_bytes, length) != 0) {
        outcome.identical = false;
      }
      ++outcome.replaced;
      copied_to = position + length;
    }
    // Bytes that no later occurrence can begin at are final; the overlap waits for the next
    // window, where it comes again at the front.
    const std::size_t final_end = w.last ? w.size : w.size - std::min(w.size, length - 1);
    if (copied_to < w.start + final_end) {
      const std::size_t from = static_cast<std::size_t>(copied_to - w.start);
      out.append(w.data + from, final_end - from);
      copied_to = w.start + final_end;
    }
    if (out.error() != 0) {
      outcome.write_error = out.error();
      return outcome;
    }
    if (w.last) {
      outcome.bytes_read = w.start + w.size;
      break;
    }
  }
  out.finish();
  outcome.write_error = out.error();
  if (outcome.replaced == 0) outcome.identical = true;
  return outcome;
}

}  // namespace quillmar
