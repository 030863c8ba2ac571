#include "files/anchor_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quillmar {
namespace {

// Every start from `from` to `end` that the blocks of a scan report, in order.
std::vector<std::size_t> starts_of(const unsigned char* data, std::size_t from, std::size_t end,
                                   const Anchor& a, const Anchor& b,
                                   CandidateBlock (*scan)(const unsigned char*, std::size_t,
                                                          std::size_t, const Anchor&,
                                                          const Anchor&)) {
  std::vector<std::size_t> starts;
  for (std::size_t s = from; s < end;) {
    const CandidateBlock block = scan(data, s, end, a, b);
    EXPECT_GE(block.first, s);
    for (std::size_t i = 0; i < CandidateBlock::k_starts; ++i) {
      if ((block.fits >> i & 1) != 0) {
        EXPECT_LT(block.first + i, end);
        starts.push_back(block.first + i);
      }
    }
    if (block.fits == 0) break;
    s = block.first + CandidateBlock::k_starts;
  }
  return starts;
}

struct AnchorCase {
  std::string name;
  Anchor a;
  Anchor b;
};

// The scans of this processor find exactly the starts the portable scans find: for anchors of
// one byte, of a letter's two cases and of two unrelated bytes, from and to every position
// near the borders of the vector blocks, in bytes where the anchors fit often.
TEST(AnchorScan, FindsWhatThePortableScanFinds) {
  std::mt19937 random(20261214);
  std::vector<unsigned char> data(1500);
  for (unsigned char& c : data) c = "aAbB\0\x1b"[random() % 6];
  const std::vector<AnchorCase> cases = {
      {"single bytes", {0, 'a', 'a'}, {3, 'b', 'b'}},
      {"a letter's two cases", {2, 'A', 'a'}, {5, 'B', 'b'}},
      {"one folded, one single", {1, 'A', 'a'}, {0, 'b', 'b'}},
      {"unrelated pairs", {4, 27, 0}, {1, 'B', 'a'}},
      {"one anchor twice", {0, 'a', 'A'}, {0, 'a', 'A'}},
  };
  for (const AnchorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t last = data.size() - 8;  // every anchor of a start before it is inside
    for (std::size_t from : {0, 1, 15, 16, 31, 33, 63, 64, 65, 127, 200}) {
      for (std::size_t end : {from, from + 1, from + 15, from + 16, from + 17, from + 63, from + 64,
                              from + 65, from + 129, from + 256, from + 257, from + 300, last}) {
        if (end > last) continue;
        SCOPED_TRACE("from " + std::to_string(from) + " to " + std::to_string(end));
        EXPECT_EQ(starts_of(data.data(), from, end, c.a, c.b, next_candidates),
                  starts_of(data.data(), from, end, c.a, c.b, next_candidates_portable));
        if (from == 0) {
          EXPECT_EQ(count_candidates(data.data(), end, c.a, c.b),
                    count_candidates_portable(data.data(), end, c.a, c.b));
        }
      }
    }
  }
}

TEST(AnchorScan, NoStartFitsInBytesWithoutTheAnchors) {
  const std::vector<unsigned char> data(300, 'x');
  const Anchor a{0, 'a', 'A'};
  const Anchor b{1, 'b', 'B'};
  const CandidateBlock block = next_candidates(data.data(), 5, 290, a, b);
  EXPECT_EQ(block.fits, 0u);
  EXPECT_EQ(block.first, 290u);
  EXPECT_EQ(count_candidates(data.data(), 290, a, b), 0u);
}

}  // namespace
}  // namespace quillmar
