#include "files/content_digest.h"

#include <array>
#include <cstring>

#include "platform/file_reading.h"

namespace quillmar {

namespace {

// The piece a file is read in when its content is compared with the bytes read before.
// On the thread's stack: the comparison must not fail for want of memory.
constexpr std::size_t k_compare_piece_bytes = 64 * 1024;

constexpr std::uint64_t k_prime_1 = 0x9e3779b185ebca87ull;
constexpr std::uint64_t k_prime_2 = 0xc2b2ae3d27d4eb4full;
constexpr std::uint64_t k_prime_3 = 0x165667b19e3779f9ull;

std::uint64_t rotate(std::uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

std::uint64_t round_of(std::uint64_t lane, std::uint64_t word) {
  return rotate(lane + word * k_prime_2, 31) * k_prime_1;
}

std::uint64_t word_at(const unsigned char* data) {
  std::uint64_t word = 0;
  std::memcpy(&word, data, sizeof word);
  return word;
}

// A final avalanche, so that each input bit reaches every output bit.
std::uint64_t avalanche(std::uint64_t value) {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdull;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53ull;
  value ^= value >> 33;
  return value;
}

}  // namespace

void ContentDigest::mix_block(const unsigned char* block) {
  // Four lanes that do not wait for each other, so the processor works on all of them at once.
  for (int lane = 0; lane < 4; ++lane) {
    m_lanes[lane] = round_of(m_lanes[lane], word_at(block + 8 * lane));
  }
}

void ContentDigest::add(const unsigned char* data, std::size_t size) {
  m_length += size;
  if (m_tail_size > 0) {
    const std::size_t taken = size < k_block - m_tail_size ? size : k_block - m_tail_size;
    std::memcpy(m_tail + m_tail_size, data, taken);
    m_tail_size += taken;
    data += taken;
    size -= taken;
    if (m_tail_size < k_block) return;
    mix_block(m_tail);
    m_tail_size = 0;
  }
  for (; size >= k_block; data += k_block, size -= k_block) mix_block(data);
  std::memcpy(m_tail, data, size);
  m_tail_size = size;
}

void ContentDigest::finish(std::uint64_t& first, std::uint64_t& second) const {
  unsigned char last[k_block] = {};
  std::memcpy(last, m_tail, m_tail_size);
  std::uint64_t lanes[4];
  for (int lane = 0; lane < 4; ++lane)
    lanes[lane] = round_of(m_lanes[lane], word_at(last + 8 * lane));
  // Zeros at the end change only the length, which is mixed in here.
  first = avalanche(rotate(lanes[0], 1) + rotate(lanes[1], 7) + rotate(lanes[2], 12) +
                    rotate(lanes[3], 18) + m_length * k_prime_3);
  second = avalanche((lanes[0] ^ rotate(lanes[2], 29)) * k_prime_1 +
                     (lanes[1] ^ rotate(lanes[3], 23)) * k_prime_2 + m_length);
}

bool ContentDigest::operator==(const ContentDigest& other) const {
  std::uint64_t mine[2];
  std::uint64_t theirs[2];
  finish(mine[0], mine[1]);
  other.finish(theirs[0], theirs[1]);
  return mine[0] == theirs[0] && mine[1] == theirs[1];
}

bool change_may_go_unseen(const platform::FileStatus& status) {
  return status.ctime_nsec == 0 && status.mtime_nsec == 0;
}

int digest_file(platform::NativeHandle fd, ContentDigest& digest) {
  if (const int error = platform::rewind(fd)) return error;
  std::array<unsigned char, k_compare_piece_bytes> piece;
  for (;;) {
    const platform::ReadResult read = platform::read_fully(fd, piece.data(), piece.size());
    if (read.error != 0) return read.error;
    digest.add(piece.data(), read.bytes);
    if (read.bytes < piece.size()) return 0;
  }
}

}  // namespace quillmar
