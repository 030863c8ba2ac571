/*
 * Tests each start one at a time, reading the byte at each anchor's offset from that start.
 * next_candidates_portable groups the starts into blocks of 64 and returns the first block with
 * any bit set; count_candidates_portable counts every fitting start before end.
 */
#include <algorithm>
#include <bit>

#include "files/anchor_scan.h"

// The anchor scans of every processor: one start at a time.
namespace quillmar {

namespace {

bool fits(const unsigned char* data, std::size_t s, const Anchor& a, const Anchor& b) {
  const unsigned char x = data[s + a.offset];
  const unsigned char y = data[s + b.offset];
  return (x == a.first || x == a.second) && (y == b.first || y == b.second);
}

}  // namespace

CandidateBlock next_candidates_portable(const unsigned char* data, std::size_t from,
                                        std::size_t end, const Anchor& a, const Anchor& b) {
  for (std::size_t s = from; s < end;) {
    CandidateBlock block{s, 0};
    // A block stops after 64 starts or at end. For example, from 10 with end 40 gives one block of
    // starts 10 to 39, where bit i stands for start 10+i.
    const std::size_t next = std::min(end, s + CandidateBlock::k_starts);
    for (; s < next; ++s) {
      if (fits(data, s, a, b)) block.fits |= std::uint64_t{1} << (s - block.first);
    }
    if (block.fits != 0) return block;
  }
  return {end, 0};
}

std::uint64_t count_candidates_portable(const unsigned char* data, std::size_t end, const Anchor& a,
                                        const Anchor& b) {
  std::uint64_t found = 0;
  for (std::size_t s = 0; s < end; ++s) found += fits(data, s, a, b) ? 1 : 0;
  return found;
}

}  // namespace quillmar
