// The streaming count and rewrite against a whole-buffer oracle, at every buffer size that
// puts a border into the phrase.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "files/phrase_matcher.h"
#include "files/stream_search.h"
#include "support/captured_stream.h"
#include "unit/files/naive_oracle.h"

namespace quillmar {
namespace {

// An in-memory file: the streaming code sees a real descriptor without touching the disk.
class MemoryFile {
 public:
  // memfd_create gives an anonymous file kept in memory. Content is written in a loop because
  // write may take fewer bytes than asked. The offset is then put back to 0 so the streaming code
  // reads from the start.
  explicit MemoryFile(std::string_view content = {}) : m_fd(::memfd_create("stream", MFD_CLOEXEC)) {
    if (m_fd < 0) throw std::runtime_error("memfd_create failed");
    std::size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = ::write(m_fd, content.data() + done, content.size() - done);
      if (n <= 0) throw std::runtime_error("memfd write failed");
      done += static_cast<std::size_t>(n);
    }
    if (::lseek(m_fd, 0, SEEK_SET) != 0) throw std::runtime_error("lseek failed");
  }
  ~MemoryFile() { ::close(m_fd); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  [[nodiscard]] int fd() const { return m_fd; }
  [[nodiscard]] std::string content() const { return test::whole_content(m_fd); }

 private:
  int m_fd;
};

// One scenario for the streaming code; sen is the case-sensitivity flag given to the matcher.
struct StreamCase {
  std::string name;
  std::string text;
  std::string phrase;
  std::string replacement;
  bool sen;
};

std::string bytes(const char* data, std::size_t size) {
  return std::string(data, size);
}

std::vector<StreamCase> stream_cases() {
  // Its smallest read buffer in the sweep below is 600 bytes, twice its 300. The replacement of
  // 3000 bytes grows the output far beyond the input.
  const std::string long_phrase(300, 'q');
  return {
      {"at position 0", "abcxyz", "abc", "R", true},
      {"ending at the last byte", "xyzabc", "abc", "R", true},
      {"whole file", "abc", "abc", "RRRR", true},
      {"empty replacement", "abcabcxabc", "abc", "", true},
      {"longer replacement", "1abc2abc3", "abc", "<replaced>", true},
      {"no occurrence", "abdabdab", "abc", "R", true},
      {"file shorter than phrase", "ab", "abc", "R", true},
      {"empty file", "", "abc", "R", true},
      {"sen 0 folds a-z", "ABC abc aBc", "abc", "x", false},
      {"sen 1 keeps case", "ABC abc aBc", "abc", "x", true},
      {"sen 0 does not fold outside a-z", "\xe4\xc4[{@`", "\xe4[", "!", false},
      {"NUL matches 27",
       bytes("a\0b\x1b"
             "c\0",
             6),
       "\x1b", "<esc>", true},
      {"NUL inside the phrase", bytes("x\0y x\x1by", 7), "x\x1by", "Z", true},
      {"27 kept when replacement has it", bytes("\0\0", 2), "\x1b", "\x1b", true},
      {"overlap aa in aaa", "aaa", "aa", "X", true},
      {"overlap aa in aaaa", "aaaa", "aa", "X", true},
      {"overlap aba in ababa", "ababababa", "aba", "-", true},
      {"overlap with folding", "aAaAa", "aa", "b", false},
      {"CRLF kept", "one\r\ntwo\r\n\r\nthree\r\n", "two", "2", true},
      {"phrase is CRLF", "a\r\nb\r\n", "\r\n", "\n", true},
      {"binary bytes", bytes("\xff\xfe\x00\x01\xff\xfe\x80\x7f\xff", 9), "\xff\xfe", "\x01\x02\x03",
       true},
      {"byte order mark kept", "\xef\xbb\xbfhello hello", "hello", "bye", true},
      {"one-byte phrase everywhere",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "a", "bc", true},
      {"occurrences far apart", "k" + std::string(150, '.') + "k" + std::string(150, '.') + "k",
       "k", "KK", true},
      {"long phrase and replacement", "x" + long_phrase + "y" + long_phrase, long_phrase,
       std::string(3000, 'r'), true},
      {"identical replacement", "abc abc", "abc", "abc", true},
      {"same bytes, other case", "ABC abc", "abc", "abc", false},
  };
}

// Counts `length` bytes of `text` from `skip` on, through one descriptor and again as two
// halves through two, and expects the count of the bytes that are there.
void expect_counts(const std::string& text, off_t skip, std::uint64_t length,
                   const PhraseMatcher& matcher, StreamBuffers& buffers, std::uint64_t expected) {
  // The whole length, through one descriptor at offset skip.
  MemoryFile counted(text);
  ASSERT_EQ(::lseek(counted.fd(), skip, SEEK_SET), skip);
  const CountOutcome whole = count_occurrences(counted.fd(), length, matcher, buffers);
  EXPECT_EQ(whole.error, 0);
  EXPECT_FALSE(whole.stopped);
  EXPECT_EQ(whole.count, expected) << "in one piece";

  // Two descriptors on the same content, both moved to skip, are passed as the two halves. The
  // count must not change when the reading is split between them.
  MemoryFile first(text);
  MemoryFile second(text);
  ASSERT_EQ(::lseek(first.fd(), skip, SEEK_SET), skip);
  ASSERT_EQ(::lseek(second.fd(), skip, SEEK_SET), skip);
  const CountOutcome halves =
      count_occurrences(first.fd(), length, matcher, buffers, nullptr, second.fd());
  EXPECT_EQ(halves.error, 0);
  EXPECT_FALSE(halves.stopped);
  EXPECT_EQ(halves.count, expected) << "in two halves";
}

// Checks one rewrite and the counts against the whole-buffer oracle.
void check_stream(const StreamCase& c, std::size_t read_bytes, std::size_t write_bytes) {
  const PhraseMatcher matcher(c.phrase, c.sen);
  StreamBuffers buffers;
  // Every caller here gives a read size of at least twice the phrase length. That is the smallest
  // size that still lets an occurrence fall across a border at every offset.
  prepare_buffers(buffers, matcher.length(), read_bytes, write_bytes);

  expect_counts(c.text, 0, c.text.size(), matcher, buffers,
                test::naive_count(c.text, c.phrase, c.sen));

  MemoryFile in(c.text);
  MemoryFile out;
  const RewriteOutcome rewrite =
      rewrite_occurrences(in.fd(), c.text.size(), out.fd(), matcher, c.replacement, buffers);
  const std::string expected = test::naive_replace(c.text, c.phrase, c.replacement, c.sen);
  ASSERT_EQ(rewrite.read_error, 0);
  ASSERT_EQ(rewrite.write_error, 0);
  EXPECT_FALSE(rewrite.stopped);
  // The length passed is exactly the text's size, so every byte must be read.
  EXPECT_EQ(rewrite.bytes_read, c.text.size());
  EXPECT_EQ(out.content(), expected);
  // identical holds only when the output equals the input. With sen false, 'ABC abc' becomes 'abc
  // abc', which is not identical even though the replacement equals the phrase.
  EXPECT_EQ(rewrite.identical, expected == c.text);
  // Every occurrence either was replaced or began inside a replaced one.
  const std::uint64_t all = test::naive_count(c.text, c.phrase, c.sen);
  EXPECT_LE(rewrite.replaced, all);
  // overlap_seen is set exactly when some occurrence went unreplaced because it began inside a
  // replaced one. For example 'aa' in 'aaa' has two starts but one replacement.
  EXPECT_EQ(rewrite.overlap_seen, rewrite.replaced < all);
}

TEST(StreamRewrite, MatchesNaiveReplaceAtEveryBufferSize) {
  for (const StreamCase& c : stream_cases()) {
    SCOPED_TRACE(c.name);
    // Read sizes run from twice the phrase length up to 64, so a short phrase is cut at every
    // point by some border. For the 300-byte phrase the range holds one size, 600.
    const std::size_t smallest = std::max<std::size_t>(2 * c.phrase.size(), 1);
    for (std::size_t read_bytes = smallest; read_bytes <= std::max<std::size_t>(smallest, 64);
         ++read_bytes) {
      SCOPED_TRACE("read buffer " + std::to_string(read_bytes));
      for (const std::size_t write_bytes :
           {std::size_t{1}, std::size_t{3}, std::size_t{64 * 1024}}) {
        SCOPED_TRACE("write buffer " + std::to_string(write_bytes));
        check_stream(c, read_bytes, write_bytes);
        // A fatal failure ends the whole test instead of repeating it for every later size.
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(StreamRewrite, OverlapsAreReplacedLeftToRightOnce) {
  struct Case {
    std::string text;
    std::string expected;
    std::uint64_t replaced;
    bool overlap;
  };
  // With 'aa' and 'X', 'aaaaa' is replaced at 0 and 2 and keeps its last 'a'. That makes two
  // replacements, and the starts at 1 and 3 are the overlaps seen. 'a aa' has one start only, so
  // no overlap is seen.
  const std::vector<Case> cases = {
      {"aaa", "Xa", 1, true},    {"aaaa", "XX", 2, true},   {"aa", "X", 1, false},
      {"a aa", "a X", 1, false}, {"aaaaa", "XXa", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const PhraseMatcher matcher("aa", true);
    // Read buffers from 4 bytes, twice the phrase, to 8, with a 2-byte write buffer.
    for (std::size_t read_bytes = 4; read_bytes <= 8; ++read_bytes) {
      StreamBuffers buffers;
      prepare_buffers(buffers, matcher.length(), read_bytes, 2);
      MemoryFile in(c.text);
      MemoryFile out;
      const RewriteOutcome r =
          rewrite_occurrences(in.fd(), c.text.size(), out.fd(), matcher, "X", buffers);
      EXPECT_EQ(out.content(), c.expected);
      EXPECT_EQ(r.replaced, c.replaced);
      EXPECT_EQ(r.overlap_seen, c.overlap);
      EXPECT_FALSE(r.identical);
    }
  }
}

// The digest taken along a rewrite is that of every byte read, once each, whatever the windows'
// overlap: it is what the file is compared with before its new content takes its place.
TEST(StreamRewrite, DigestCoversEveryByteReadOnce) {
  std::string text;
  // Every ninth step adds 'aa' and the others add one of twenty letters from 'b' on. Occurrences
  // of the phrase therefore land at many offsets relative to the read windows.
  for (int i = 0; i < 500; ++i) text += (i % 9 == 0) ? "aa" : std::string(1, char('b' + i % 20));
  ContentDigest whole;
  whole.add(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  const PhraseMatcher matcher("aa", true);
  // Read sizes 4, 15, 26, 37, 48, 59 and 70.
  for (std::size_t read_bytes = 4; read_bytes <= 70; read_bytes += 11) {
    SCOPED_TRACE(read_bytes);
    StreamBuffers buffers;
    prepare_buffers(buffers, matcher.length(), read_bytes, 16);
    MemoryFile in(text);
    MemoryFile out;
    ContentDigest digest;
    // A byte carried over from one window into the next must enter the digest only once, or it
    // would differ from the single-piece digest in whole.
    const RewriteOutcome r = rewrite_occurrences(in.fd(), text.size(), out.fd(), matcher, "X",
                                                 buffers, nullptr, false, &digest);
    EXPECT_EQ(r.bytes_read, text.size());
    EXPECT_TRUE(digest == whole);
  }
}

// A phrase placed so that every buffer border cuts it at every point, with filler that holds a
// near miss of the phrase, so a window that restarts at the wrong offset shows.
TEST(StreamRewrite, OccurrenceAcrossEveryBorder) {
  const std::string phrase = "needle";
  for (std::size_t read_bytes = 2 * phrase.size(); read_bytes <= 40; ++read_bytes) {
    // lead runs up to read_bytes plus the phrase length, less one. The first needle therefore
    // starts at every offset within and just past the first buffer.
    for (std::size_t lead = 0; lead < read_bytes + phrase.size(); ++lead) {
      std::string text(lead, '.');
      // Every seventh lead byte is 'n', a false start of the phrase.
      for (std::size_t i = 0; i < lead; i += 7) text[i] = 'n';
      // 'neEdl' folds to 'NEEDL', one byte short of the phrase in either sensitivity. The
      // read_bytes/2 semicolons then move the last needle to another place relative to the
      // borders.
      text += phrase + "neEdl" + phrase + std::string(read_bytes / 2, ';') + phrase;
      for (const bool sen : {true, false}) {
        SCOPED_TRACE("read " + std::to_string(read_bytes) + " lead " + std::to_string(lead));
        // A write buffer of 5 bytes is shorter than the 7-byte replacement.
        check_stream({"border", text, phrase, "NEEDLE!", sen}, read_bytes, 5);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// skip runs up to the text's full length, where nothing is left. Both the count and the rewrite
// must start at the descriptor's offset, not at zero.
TEST(StreamRewrite, ReadsFromTheCurrentPosition) {
  const std::string text = "abc-abc-abc";
  const PhraseMatcher matcher("abc", true);
  StreamBuffers buffers;
  prepare_buffers(buffers, matcher.length(), 6, 4);
  for (off_t skip = 0; skip <= static_cast<off_t>(text.size()); ++skip) {
    SCOPED_TRACE(skip);
    const std::string rest = text.substr(static_cast<std::size_t>(skip));
    expect_counts(text, skip, rest.size(), matcher, buffers, test::naive_count(rest, "abc", true));
    MemoryFile in(text);
    MemoryFile out;
    ASSERT_EQ(::lseek(in.fd(), skip, SEEK_SET), skip);
    (void)rewrite_occurrences(in.fd(), rest.size(), out.fd(), matcher, "Z", buffers);
    EXPECT_EQ(out.content(), test::naive_replace(rest, "abc", "Z", true));
  }
}

// The length measured at open bounds the reading: bytes appended later are not read, and a
// file that shrank shows in bytes_read.
TEST(StreamRewrite, ReadsNoFurtherThanTheMeasuredLength) {
  const std::string text = "abc-abc-abc-abc";
  const PhraseMatcher matcher("abc", true);
  StreamBuffers buffers;
  prepare_buffers(buffers, matcher.length(), 6, 4);
  // Lengths from 0 to five past the 15-byte text. Shorter ones cut an occurrence off, and must not
  // count or replace it. Longer ones ask past the end, where only the bytes present are read.
  for (std::size_t length = 0; length <= text.size() + 5; ++length) {
    SCOPED_TRACE(length);
    const std::string head = text.substr(0, std::min(length, text.size()));
    expect_counts(text, 0, length, matcher, buffers, test::naive_count(head, "abc", true));
    MemoryFile in(text);
    MemoryFile out;
    const RewriteOutcome r = rewrite_occurrences(in.fd(), length, out.fd(), matcher, "Z", buffers);
    EXPECT_EQ(out.content(), test::naive_replace(head, "abc", "Z", true));
    // For a length past the end, bytes_read is the 15 bytes actually there, not the length asked.
    EXPECT_EQ(r.bytes_read, head.size());
  }
  // A length far past the end reads what there is, up to the largest that can be asked for.
  for (const std::uint64_t length : {std::uint64_t{1} << 40, std::uint64_t{1} << 62, UINT64_MAX}) {
    SCOPED_TRACE(length);
    expect_counts(text, 0, length, matcher, buffers, test::naive_count(text, "abc", true));
  }
}

TEST(StreamRewrite, AgreesWithNaiveReplaceOnRandomFiles) {
  std::mt19937 random(20240611);
  // Both cases, zero, 27, CR, LF and a byte above 0x7F, so folding, the zero-as-27 rule and line
  // ends mix at random.
  const std::string alphabet = bytes("aAbB\0\x1b\r\n\xff", 9);
  for (int round = 0; round < 4000; ++round) {
    StreamCase c;
    c.name = "random";
    c.text.resize(random() % 300);
    for (char& ch : c.text) ch = alphabet[random() % alphabet.size()];
    c.phrase.resize(1 + random() % 6);
    // Phrase bytes are never zero, as in the matcher's random test.
    for (char& ch : c.phrase) {
      do ch = alphabet[random() % alphabet.size()];
      while (ch == '\0');
    }
    // The replacement is 0 to 8 bytes, so it may be empty and may hold zeros.
    c.replacement.resize(random() % 9);
    for (char& ch : c.replacement) ch = alphabet[random() % alphabet.size()];
    c.sen = random() % 2 == 0;
    // The read buffer is twice the phrase length plus up to 63 bytes; the write buffer is 1 to 16
    // bytes.
    const std::size_t read_bytes = 2 * c.phrase.size() + random() % 64;
    const std::size_t write_bytes = 1 + random() % 16;
    SCOPED_TRACE("round " + std::to_string(round));
    check_stream(c, read_bytes, write_bytes);
    if (HasFatalFailure()) return;
  }
}

TEST(StreamRewrite, ReportsReadAndWriteErrors) {
  const PhraseMatcher matcher("ab", true);
  StreamBuffers buffers;
  prepare_buffers(buffers, matcher.length(), 8, 4);

  // A folder cannot be read as a file.
  const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  MemoryFile out;
  EXPECT_NE(count_occurrences(folder, 100, matcher, buffers).error, 0);
  MemoryFile first_half(std::string(100, 'a'));
  EXPECT_NE(count_occurrences(first_half.fd(), 100, matcher, buffers, nullptr, folder).error, 0);
  EXPECT_NE(rewrite_occurrences(folder, 100, out.fd(), matcher, "x", buffers).read_error, 0);
  ::close(folder);

  // A device that is always full refuses every write.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  // Where /dev/full is missing the write check is skipped; the read checks above have already run.
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  MemoryFile in("ab ab ab ab ab ab ab");
  // The 20-byte text holds seven occurrences, so the rewrite has output to write, and each write
  // to the device fails.
  const RewriteOutcome r = rewrite_occurrences(in.fd(), 20, full, matcher, "xyz", buffers);
  ::close(full);
  // The write error carries the failing write's errno.
  EXPECT_EQ(r.write_error, ENOSPC);
}

TEST(StreamRewrite, StopsWhenAsked) {
  const PhraseMatcher matcher("ab", true);
  StreamBuffers buffers;
  prepare_buffers(buffers, matcher.length(), 8, 4);
  // The flag is set before any call, so each of the three calls must return with stopped set.
  const std::atomic<bool> stop{true};
  MemoryFile counted("ab ab ab ab");
  EXPECT_TRUE(count_occurrences(counted.fd(), 11, matcher, buffers, &stop).stopped);
  MemoryFile second("ab ab ab ab");
  EXPECT_TRUE(count_occurrences(counted.fd(), 11, matcher, buffers, &stop, second.fd()).stopped);
  MemoryFile in("ab ab ab ab");
  MemoryFile out;
  EXPECT_TRUE(rewrite_occurrences(in.fd(), 11, out.fd(), matcher, "x", buffers, &stop).stopped);
}

}  // namespace
}  // namespace quillmar
