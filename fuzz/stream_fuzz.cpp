// Streaming count and rewrite through tiny buffers against a naive whole-buffer oracle.
//
// Input: byte 0 options (bit 0: case-sensitive; bit 1: buffer drawn from the phrase's own
// bytes; bit 2: the replacement is the phrase itself; bit 3: reading starts inside the file;
// bit 4: the stop flag is already set; bit 5: fewer bytes than the file holds are asked for,
// or one more; bit 6: no limit on the bytes asked for; bit 7: the count reads two halves through
// a second descriptor), byte 1 the phrase length
// (1 + b % 40), byte 2 the replacement length (b % 41), byte 3 the read buffer
// (2L + b % (2L + 65) bytes, L the phrase length), byte 4 the write buffer (b % 80 bytes),
// byte 5 the start offset, byte 6 the bytes asked for, then the phrase, the replacement and
// the file's bytes.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/phrase_matcher.h"
#include "files/stream_search.h"
#include "fuzz_support.h"
#include "platform/file_handle.h"
#include "unit/files/naive_oracle.h"

namespace {

using quillmar::fuzz::check;

// One in-memory file, reused by every input; only its contents change.
int memory_file(const char* name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  check(fd >= 0, "memfd_create");
  return fd;
}

void fill_file(int fd, std::string_view bytes, off_t position) {
  check(ftruncate(fd, 0) == 0, "ftruncate");
  check(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()), "pwrite");
  check(lseek(fd, position, SEEK_SET) == position, "lseek");
}

std::string file_contents(int fd) {
  struct stat st {};
  check(fstat(fd, &st) == 0, "fstat");
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  check(pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()), "pread");
  return bytes;
}

// Fresh buffers of the chosen sizes, filled with copies of the phrase: a window that showed
// bytes it had not read would then show false occurrences.
quillmar::StreamBuffers make_buffers(std::string_view phrase, std::size_t read_bytes,
                                     std::size_t write_bytes) {
  quillmar::StreamBuffers buffers;
  quillmar::prepare_buffers(buffers, phrase.size(), read_bytes, write_bytes);
  check(buffers.read.size() > phrase.size() - 1, "the read buffer holds more than the overlap");
  for (std::size_t i = 0; i < buffers.read.size(); ++i) {
    buffers.read[i] = static_cast<unsigned char>(phrase[i % phrase.size()]);
  }
  return buffers;
}

struct NaiveRewrite {
  std::uint64_t replaced = 0;
  bool overlap = false;
};

// Left to right without overlap, as the naive replacement does it; an occurrence that begins
// inside the last replaced one is an overlap.
NaiveRewrite naive_rewrite(std::string_view text, std::string_view phrase, bool case_sensitive) {
  NaiveRewrite r;
  std::size_t replaced_end = 0;
  for (std::size_t at = 0; at + phrase.size() <= text.size(); ++at) {
    if (!quillmar::test::naive_match_at(text, at, phrase, case_sensitive)) continue;
    if (r.replaced > 0 && at < replaced_end) {
      r.overlap = true;
      continue;
    }
    ++r.replaced;
    replaced_end = at + phrase.size();
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int in_fd = memory_file("stream_fuzz_in");
  static const int out_fd = memory_file("stream_fuzz_out");
  static const int second_fd = memory_file("stream_fuzz_second");

  quillmar::fuzz::ByteReader input(data, size);
  const std::uint8_t options = input.byte();
  const bool case_sensitive = (options & 1) != 0;
  const std::size_t phrase_length = 1 + input.byte() % 40;
  const std::size_t replacement_length = input.byte() % 41;
  const std::uint8_t read_choice = input.byte();
  const std::size_t write_bytes = input.byte() % 80;
  const std::uint8_t start_choice = input.byte();
  const std::uint8_t length_choice = input.byte();
  const std::string phrase = quillmar::fuzz::phrase_from(input.bytes(phrase_length));
  if (phrase.empty()) return 0;
  std::string replacement = input.bytes(replacement_length);
  if ((options & 4) != 0) replacement = phrase;
  std::string file = input.rest();
  if ((options & 2) != 0) quillmar::fuzz::narrow_to_phrase_alphabet(file, phrase);
  const std::size_t start = (options & 8) != 0 ? start_choice % (file.size() + 1) : 0;
  const std::size_t l = phrase.size();
  const std::size_t read_bytes = 2 * l + read_choice % (2 * l + 65);

  // The bytes asked for: normally what the file holds from the start offset on.
  const std::size_t available = file.size() - start;
  std::uint64_t asked = available;
  if ((options & 32) != 0) asked = length_choice % (available + 2);
  if ((options & 64) != 0) asked = UINT64_MAX;
  const std::string_view text = std::string_view(file).substr(
      start, static_cast<std::size_t>(std::min<std::uint64_t>(asked, available)));
  const quillmar::PhraseMatcher matcher(phrase, case_sensitive);
  std::atomic<bool> stop{(options & 16) != 0};

  {
    fill_file(in_fd, file, static_cast<off_t>(start));
    const bool halves = (options & 128) != 0;
    if (halves) fill_file(second_fd, file, static_cast<off_t>(start));
    quillmar::StreamBuffers buffers = make_buffers(phrase, read_bytes, write_bytes);
    const quillmar::CountOutcome counted =
        quillmar::count_occurrences(in_fd, asked, matcher, buffers, &stop,
                                    halves ? second_fd : quillmar::platform::k_no_handle);
    check(counted.error == 0, "count: no read error");
    check(counted.stopped == stop.load(), "count: stopped exactly when asked");
    if (!counted.stopped) {
      check(counted.count == quillmar::test::naive_count(text, phrase, case_sensitive),
            "count_occurrences");
    }
  }

  {
    fill_file(in_fd, file, static_cast<off_t>(start));
    fill_file(out_fd, {}, 0);
    quillmar::StreamBuffers buffers = make_buffers(phrase, read_bytes, write_bytes);
    const quillmar::RewriteOutcome rewritten =
        quillmar::rewrite_occurrences(in_fd, asked, out_fd, matcher, replacement, buffers, &stop);
    check(rewritten.read_error == 0, "rewrite: no read error");
    check(rewritten.write_error == 0, "rewrite: no write error");
    check(rewritten.stopped == stop.load(), "rewrite: stopped exactly when asked");
    if (rewritten.stopped) return 0;
    const std::string output = file_contents(out_fd);
    const NaiveRewrite expected = naive_rewrite(text, phrase, case_sensitive);
    check(output == quillmar::test::naive_replace(text, phrase, replacement, case_sensitive),
          "rewrite output");
    check(rewritten.bytes_read == text.size(), "rewrite: bytes_read");
    check(rewritten.replaced == expected.replaced, "rewrite: replaced count");
    check(rewritten.overlap_seen == expected.overlap, "rewrite: overlap_seen");
    check(rewritten.identical == (output == text), "rewrite: identical");
  }
  return 0;
}
