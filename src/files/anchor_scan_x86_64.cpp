#include <immintrin.h>

#include <bit>
#include <type_traits>

#include "files/anchor_scan.h"
#include "platform/processor.h"

// The anchor scans of x86-64: 16 starts at a time with SSE2, which every x86-64 processor has,
// and 64 at a time with AVX2 where the processor has it.

// GCC and Clang compile AVX2 intrinsics only inside a function marked for AVX2; such a function
// runs only on a processor that has AVX2.
#define QUILLMAR_AVX2_FUNCTION __attribute__((target("avx2,popcnt")))

namespace quillmar {

namespace {

// The bits of the starts from `from` up to `to` (at most 64 of them) whose anchors fit, one
// start at a time.
std::uint64_t scalar_bits(const unsigned char* data, std::size_t from, std::size_t to,
                          const Anchor& a, const Anchor& b) {
  std::uint64_t bits = 0;
  for (std::size_t s = from; s < to; ++s) {
    const unsigned char x = data[s + a.offset];
    const unsigned char y = data[s + b.offset];
    if ((x == a.first || x == a.second) && (y == b.first || y == b.second)) {
      bits |= std::uint64_t{1} << (s - from);
    }
  }
  return bits;
}

// The lanes of 16 starts from `data` whose anchors fit.
struct NarrowLanes {
  __m128i a1, a2, b1, b2;
  std::size_t a_offset, b_offset;

  NarrowLanes(const Anchor& a, const Anchor& b)
      : a1(_mm_set1_epi8(static_cast<char>(a.first))),
        a2(_mm_set1_epi8(static_cast<char>(a.second))),
        b1(_mm_set1_epi8(static_cast<char>(b.first))),
        b2(_mm_set1_epi8(static_cast<char>(b.second))),
        a_offset(a.offset),
        b_offset(b.offset) {}

  [[nodiscard]] unsigned at(const unsigned char* p) const {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + a_offset));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + b_offset));
    const __m128i hit = _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(x, a1), _mm_cmpeq_epi8(x, a2)),
                                      _mm_or_si128(_mm_cmpeq_epi8(y, b1), _mm_cmpeq_epi8(y, b2)));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  }
};

CandidateBlock next_sse2(const unsigned char* data, std::size_t from, std::size_t end,
                         const Anchor& a, const Anchor& b) {
  const NarrowLanes lanes(a, b);
  std::size_t s = from;
  for (; s + 16 <= end; s += 16) {
    const unsigned first = lanes.at(data + s);
    if (first == 0) continue;
    // The block is 64 starts from here: the three steps after this one are taken too.
    CandidateBlock block{s, first};
    std::size_t t = s + 16;
    const std::size_t next = end - s > 64 ? s + 64 : end;
    for (; t + 16 <= next; t += 16) block.fits |= std::uint64_t{lanes.at(data + t)} << (t - s);
    if (t < next) block.fits |= scalar_bits(data, t, next, a, b) << (t - s);
    return block;
  }
  const std::uint64_t tail = scalar_bits(data, s, end, a, b);  // fewer than 16 starts
  return tail != 0 ? CandidateBlock{s, tail} : CandidateBlock{end, 0};
}

std::uint64_t count_sse2(const unsigned char* data, std::size_t end, const Anchor& a,
                         const Anchor& b) {
  const NarrowLanes lanes(a, b);
  std::uint64_t found = 0;
  std::size_t s = 0;
  for (; s + 16 <= end; s += 16) {
    found += static_cast<std::uint64_t>(std::popcount(lanes.at(data + s)));
  }
  return found + static_cast<std::uint64_t>(std::popcount(scalar_bits(data, s, end, a, b)));
}

// How the vector lanes test an anchor's bytes. `single`: each anchor stands for one byte (a
// case-sensitive phrase). `folded`: the two bytes of an anchor differ in the bit of 0x20 alone
// (a letter's two cases), so one comparison of the byte with that bit set tests both; an
// anchor of one byte sets no bit. `pairs`: two comparisons per anchor.
enum class LaneTest { single, folded, pairs };

LaneTest lane_test_for(const Anchor& a, const Anchor& b) {
  const auto kind = [](const Anchor& anchor) {
    if (anchor.first == anchor.second) return LaneTest::single;
    return (anchor.first ^ anchor.second) == 0x20 ? LaneTest::folded : LaneTest::pairs;
  };
  const LaneTest ka = kind(a);
  const LaneTest kb = kind(b);
  if (ka == LaneTest::pairs || kb == LaneTest::pairs) return LaneTest::pairs;
  return ka == LaneTest::folded || kb == LaneTest::folded ? LaneTest::folded : LaneTest::single;
}

// Runs `run` with the lane test that fits the anchors, given as a compile-time constant, so
// that each test has its own loop.
template <typename Run>
auto with_lane_test(const Anchor& a, const Anchor& b, const Run& run) {
  switch (lane_test_for(a, b)) {
    case LaneTest::single:
      return run(std::integral_constant<LaneTest, LaneTest::single>{});
    case LaneTest::folded:
      return run(std::integral_constant<LaneTest, LaneTest::folded>{});
    case LaneTest::pairs:
      break;
  }
  return run(std::integral_constant<LaneTest, LaneTest::pairs>{});
}

// The lanes of 32 starts whose anchors fit.
template <LaneTest k_test>
struct WideLanes {
  __m256i a1, a2, b1, b2;
  __m256i a_fold, b_fold;  // for `folded`: the bit set before comparing, or none
  std::size_t a_offset, b_offset;

  QUILLMAR_AVX2_FUNCTION WideLanes(const Anchor& a, const Anchor& b)
      : a1(_mm256_set1_epi8(static_cast<char>(a.first | fold_bit(a)))),
        a2(_mm256_set1_epi8(static_cast<char>(a.second))),
        b1(_mm256_set1_epi8(static_cast<char>(b.first | fold_bit(b)))),
        b2(_mm256_set1_epi8(static_cast<char>(b.second))),
        a_fold(_mm256_set1_epi8(static_cast<char>(fold_bit(a)))),
        b_fold(_mm256_set1_epi8(static_cast<char>(fold_bit(b)))),
        a_offset(a.offset),
        b_offset(b.offset) {}

  static unsigned char fold_bit(const Anchor& anchor) {
    return k_test == LaneTest::folded && anchor.first != anchor.second ? 0x20 : 0;
  }

  QUILLMAR_AVX2_FUNCTION __m256i at(const unsigned char* p) const {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + a_offset));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + b_offset));
    if constexpr (k_test == LaneTest::single) {
      return _mm256_and_si256(_mm256_cmpeq_epi8(x, a1), _mm256_cmpeq_epi8(y, b1));
    } else if constexpr (k_test == LaneTest::folded) {
      return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(x, a_fold), a1),
                              _mm256_cmpeq_epi8(_mm256_or_si256(y, b_fold), b1));
    } else {
      return _mm256_and_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, a1), _mm256_cmpeq_epi8(x, a2)),
                              _mm256_or_si256(_mm256_cmpeq_epi8(y, b1), _mm256_cmpeq_epi8(y, b2)));
    }
  }
};

QUILLMAR_AVX2_FUNCTION inline std::uint64_t lane_mask(__m256i hit) {
  return static_cast<unsigned>(_mm256_movemask_epi8(hit));
}

// Two blocks of 32 starts per step, tested together: a rare phrase seldom has a candidate, and
// one test of both blocks keeps the loop short.
template <LaneTest k_test>
QUILLMAR_AVX2_FUNCTION CandidateBlock next_avx2_lanes(const unsigned char* data, std::size_t from,
                                                      std::size_t end, const Anchor& a,
                                                      const Anchor& b) {
  const WideLanes<k_test> lanes(a, b);
  std::size_t s = from;
  for (; s + 64 <= end; s += 64) {
    const __m256i low = lanes.at(data + s);
    const __m256i high = lanes.at(data + s + 32);
    const __m256i either = _mm256_or_si256(low, high);
    if (_mm256_testz_si256(either, either) != 0) continue;
    return {s, lane_mask(low) | (lane_mask(high) << 32)};
  }
  return next_sse2(data, s, end, a, b);
}

template <LaneTest k_test>
QUILLMAR_AVX2_FUNCTION std::uint64_t count_avx2_lanes(const unsigned char* data, std::size_t end,
                                                      const Anchor& a, const Anchor& b) {
  const WideLanes<k_test> lanes(a, b);
  std::uint64_t found = 0;
  std::size_t s = 0;
  for (; s + 64 <= end; s += 64) {
    found += static_cast<std::uint64_t>(std::popcount(lane_mask(lanes.at(data + s)))) +
             static_cast<std::uint64_t>(std::popcount(lane_mask(lanes.at(data + s + 32))));
  }
  for (; s + 32 <= end; s += 32) {
    found += static_cast<std::uint64_t>(std::popcount(lane_mask(lanes.at(data + s))));
  }
  return found + count_sse2(data + s, end - s, a, b);
}

// Asked once, when the first scan runs.
bool has_wide_vectors() {
  static const bool wide = platform::processor_features().avx2;
  return wide;
}

}  // namespace

CandidateBlock next_candidates(const unsigned char* data, std::size_t from, std::size_t end,
                               const Anchor& a, const Anchor& b) {
  if (!has_wide_vectors()) return next_sse2(data, from, end, a, b);
  return with_lane_test(a, b, [&](auto test) {
    return next_avx2_lanes<decltype(test)::value>(data, from, end, a, b);
  });
}

std::uint64_t count_candidates(const unsigned char* data, std::size_t end, const Anchor& a,
                               const Anchor& b) {
  if (!has_wide_vectors()) return count_sse2(data, end, a, b);
  return with_lane_test(
      a, b, [&](auto test) { return count_avx2_lanes<decltype(test)::value>(data, end, a, b); });
}

}  // namespace quillmar
