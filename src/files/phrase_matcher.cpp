#include "files/phrase_matcher.h"

#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif

#include <bit>
#include <cstring>
#include <type_traits>

// GCC and Clang compile AVX2 intrinsics only inside a function marked for AVX2; Visual C++
// compiles them anywhere. Either way such a function runs only on a processor that has AVX2.
#if defined(__GNUC__)
#define QUILLMAR_AVX2_FUNCTION __attribute__((target("avx2,popcnt")))
#else
#define QUILLMAR_AVX2_FUNCTION
#endif

namespace quillmar {

namespace {

// How common a byte is in the files people search (source, text, logs, binaries): higher is
// more common. Only the order matters; it picks the bytes the scan looks for first.
int byte_commonness(unsigned char b) {
  static constexpr std::string_view k_by_frequency =
      " etaoinsrhldcumfpgwybvkxjqz_ETAOINSRHLDCUMFPGWYBVKXJQZ0123456789\n\t.,;:()=\"'-/"
      "{}[]<>*#+!&|%$@?\\^~`\r";
  if (b == 0 || b == 0xFF) return 200;  // padding in binaries
  const std::size_t at = k_by_frequency.find(static_cast<char>(b));
  if (at == std::string_view::npos) return b < 0x20 ? 20 : 10;
  return 190 - static_cast<int>(at * 190 / k_by_frequency.size());
}

// One answer of the processor's identification: eax, ebx, ecx, edx.
struct CpuLeaf {
  unsigned reg[4] = {};
};

CpuLeaf cpu_leaf(unsigned leaf) {
  CpuLeaf out;
#if defined(_MSC_VER) && !defined(__clang__)
  int info[4] = {};
  __cpuidex(info, static_cast<int>(leaf), 0);
  for (int i = 0; i < 4; ++i) out.reg[i] = static_cast<unsigned>(info[i]);
#else
  __cpuid_count(leaf, 0, out.reg[0], out.reg[1], out.reg[2], out.reg[3]);
#endif
  return out;
}

// Which register sets the system saves on a thread switch; asked only where the processor
// says the system can tell.
unsigned long long saved_register_sets() {
#if defined(_MSC_VER) && !defined(__clang__)
  return _xgetbv(0);
#else
  unsigned low = 0;
  unsigned high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<unsigned long long>(high) << 32) | low;
#endif
}

// True when the processor runs AVX2 and the system saves its registers. Asked of the processor
// with the three questions this takes: the compiler's own check asks a dozen as every run
// starts, and in a virtual machine each question is a trip to the host.
bool processor_has_avx2() {
  if (cpu_leaf(0).reg[0] < 7) return false;
  const unsigned features = cpu_leaf(1).reg[2];
  const bool system_saves_vectors = (features & (1u << 27)) != 0 &&  // xgetbv may be asked
                                    (features & (1u << 28)) != 0 &&  // AVX
                                    (saved_register_sets() & 0x6) == 0x6;
  return system_saves_vectors && (cpu_leaf(7).reg[1] & (1u << 5)) != 0;
}

template <typename AnchorT, typename Visit>
std::size_t scan_scalar(const unsigned char* data, std::size_t from, std::size_t end,
                        const AnchorT& a, const AnchorT& b, Visit& visit) {
  for (std::size_t s = from; s < end; ++s) {
    const unsigned char x = data[s + a.offset];
    const unsigned char y = data[s + b.offset];
    if ((x == a.first || x == a.second) && (y == b.first || y == b.second) && visit(s)) return s;
  }
  return end;
}

// Walks the set bits of a block's candidate mask in order.
template <typename Visit>
bool visit_mask(std::size_t base, unsigned mask, Visit& visit, std::size_t& stopped_at) {
  while (mask != 0) {
    const std::size_t s = base + static_cast<std::size_t>(std::countr_zero(mask));
    if (visit(s)) {
      stopped_at = s;
      return true;
    }
    mask &= mask - 1;
  }
  return false;
}

template <typename AnchorT, typename Visit>
std::size_t scan_sse2(const unsigned char* data, std::size_t from, std::size_t end,
                      const AnchorT& a, const AnchorT& b, Visit& visit) {
  const __m128i a1 = _mm_set1_epi8(static_cast<char>(a.first));
  const __m128i a2 = _mm_set1_epi8(static_cast<char>(a.second));
  const __m128i b1 = _mm_set1_epi8(static_cast<char>(b.first));
  const __m128i b2 = _mm_set1_epi8(static_cast<char>(b.second));
  std::size_t s = from;
  std::size_t stopped_at = end;
  for (; s + 16 <= end; s += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + s + a.offset));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + s + b.offset));
    const __m128i hit = _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(x, a1), _mm_cmpeq_epi8(x, a2)),
                                      _mm_or_si128(_mm_cmpeq_epi8(y, b1), _mm_cmpeq_epi8(y, b2)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0 && visit_mask(s, mask, visit, stopped_at)) return stopped_at;
  }
  return scan_scalar(data, s, end, a, b, visit);
}

// How the vector lanes test an anchor's bytes. `single`: each anchor stands for one byte (a
// case-sensitive phrase). `folded`: the two bytes of an anchor differ in the bit of 0x20 alone
// (a letter's two cases), so one comparison of the byte with that bit set tests both; an
// anchor of one byte sets no bit. `pairs`: two comparisons per anchor.
enum class LaneTest { single, folded, pairs };

template <typename AnchorT>
LaneTest lane_test_for(const AnchorT& a, const AnchorT& b) {
  const auto kind = [](const AnchorT& anchor) {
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
template <typename AnchorT, typename Run>
auto with_lane_test(const AnchorT& a, const AnchorT& b, const Run& run) {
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

// The vector lanes whose bytes fit both anchors.
template <LaneTest k_test>
struct AnchorLanes {
  __m256i a1, a2, b1, b2;
  __m256i a_fold, b_fold;  // for `folded`: the bit set before comparing, or none
  std::size_t a_offset, b_offset;

  template <typename AnchorT>
  QUILLMAR_AVX2_FUNCTION AnchorLanes(const AnchorT& a, const AnchorT& b)
      : a1(_mm256_set1_epi8(static_cast<char>(a.first | fold_bit(a)))),
        a2(_mm256_set1_epi8(static_cast<char>(a.second))),
        b1(_mm256_set1_epi8(static_cast<char>(b.first | fold_bit(b)))),
        b2(_mm256_set1_epi8(static_cast<char>(b.second))),
        a_fold(_mm256_set1_epi8(static_cast<char>(fold_bit(a)))),
        b_fold(_mm256_set1_epi8(static_cast<char>(fold_bit(b)))),
        a_offset(a.offset),
        b_offset(b.offset) {}

  template <typename AnchorT>
  static unsigned char fold_bit(const AnchorT& anchor) {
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

QUILLMAR_AVX2_FUNCTION inline unsigned lane_mask(__m256i hit) {
  return static_cast<unsigned>(_mm256_movemask_epi8(hit));
}

// Two blocks of 32 starts per step, tested together: a rare phrase seldom has a candidate, and
// one test of both blocks keeps the loop short.
template <LaneTest k_test, typename AnchorT, typename Visit>
QUILLMAR_AVX2_FUNCTION std::size_t scan_avx2_lanes(const unsigned char* data, std::size_t from,
                                                   std::size_t end, const AnchorT& a,
                                                   const AnchorT& b, Visit& visit) {
  const AnchorLanes<k_test> lanes(a, b);
  std::size_t s = from;
  std::size_t stopped_at = end;
  for (; s + 64 <= end; s += 64) {
    const __m256i low = lanes.at(data + s);
    const __m256i high = lanes.at(data + s + 32);
    const __m256i either = _mm256_or_si256(low, high);
    if (_mm256_testz_si256(either, either) != 0) continue;
    const unsigned low_mask = lane_mask(low);
    if (low_mask != 0 && visit_mask(s, low_mask, visit, stopped_at)) return stopped_at;
    const unsigned high_mask = lane_mask(high);
    if (high_mask != 0 && visit_mask(s + 32, high_mask, visit, stopped_at)) return stopped_at;
  }
  for (; s + 32 <= end; s += 32) {
    const unsigned mask = lane_mask(lanes.at(data + s));
    if (mask != 0 && visit_mask(s, mask, visit, stopped_at)) return stopped_at;
  }
  return scan_sse2(data, s, end, a, b, visit);
}

template <typename AnchorT, typename Visit>
QUILLMAR_AVX2_FUNCTION std::size_t scan_avx2(const unsigned char* data, std::size_t from,
                                             std::size_t end, const AnchorT& a, const AnchorT& b,
                                             Visit& visit) {
  return with_lane_test(a, b, [&](auto test) {
    return scan_avx2_lanes<decltype(test)::value>(data, from, end, a, b, visit);
  });
}

// Counts the starts whose anchor bytes fit, for phrases the anchors describe whole.
template <typename AnchorT>
std::uint64_t count_anchors_sse2(const unsigned char* data, std::size_t end, const AnchorT& a,
                                 const AnchorT& b) {
  std::uint64_t found = 0;
  const auto count_one = [&found](std::size_t) {
    ++found;
    return false;
  };
  const __m128i a1 = _mm_set1_epi8(static_cast<char>(a.first));
  const __m128i a2 = _mm_set1_epi8(static_cast<char>(a.second));
  const __m128i b1 = _mm_set1_epi8(static_cast<char>(b.first));
  const __m128i b2 = _mm_set1_epi8(static_cast<char>(b.second));
  std::size_t s = 0;
  for (; s + 16 <= end; s += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + s + a.offset));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + s + b.offset));
    const __m128i hit = _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(x, a1), _mm_cmpeq_epi8(x, a2)),
                                      _mm_or_si128(_mm_cmpeq_epi8(y, b1), _mm_cmpeq_epi8(y, b2)));
    found +=
        static_cast<std::uint64_t>(std::popcount(static_cast<unsigned>(_mm_movemask_epi8(hit))));
  }
  (void)scan_scalar(data, s, end, a, b, count_one);
  return found;
}

template <LaneTest k_test, typename AnchorT>
QUILLMAR_AVX2_FUNCTION std::uint64_t count_anchors_avx2_lanes(const unsigned char* data,
                                                              std::size_t end, const AnchorT& a,
                                                              const AnchorT& b) {
  const AnchorLanes<k_test> lanes(a, b);
  std::uint64_t found = 0;
  std::size_t s = 0;
  for (; s + 64 <= end; s += 64) {
    found += static_cast<std::uint64_t>(std::popcount(lane_mask(lanes.at(data + s)))) +
             static_cast<std::uint64_t>(std::popcount(lane_mask(lanes.at(data + s + 32))));
  }
  for (; s + 32 <= end; s += 32) {
    found += static_cast<std::uint64_t>(std::popcount(lane_mask(lanes.at(data + s))));
  }
  return found + count_anchors_sse2(data + s, end - s, a, b);
}

template <typename AnchorT>
QUILLMAR_AVX2_FUNCTION std::uint64_t count_anchors_avx2(const unsigned char* data, std::size_t end,
                                                        const AnchorT& a, const AnchorT& b) {
  return with_lane_test(a, b, [&](auto test) {
    return count_anchors_avx2_lanes<decltype(test)::value>(data, end, a, b);
  });
}

}  // namespace

PhraseMatcher::PhraseMatcher(std::string_view phrase, bool case_sensitive) {
  for (int b = 0; b < 256; ++b) {
    auto folded = static_cast<unsigned char>(b);
    if (b == 0) folded = 27;
    if (!case_sensitive && b >= 'a' && b <= 'z') folded = static_cast<unsigned char>(b - 32);
    m_fold[static_cast<std::size_t>(b)] = folded;
  }
  m_phrase.reserve(phrase.size());
  bool has_escape = false;
  bool has_letter = false;
  for (const char c : phrase) {
    const auto b = static_cast<unsigned char>(c);
    m_phrase.push_back(static_cast<char>(m_fold[b]));
    has_escape = has_escape || m_fold[b] == 27;
    has_letter = has_letter || (m_fold[b] >= 'A' && m_fold[b] <= 'Z');
  }
  m_exact = !has_escape && (case_sensitive || !has_letter);

  // The file bytes that fold to a given phrase byte: one or two of them.
  const auto anchor_at = [&](std::size_t offset) {
    const auto want = static_cast<unsigned char>(m_phrase[offset]);
    Anchor a{offset, want, want};
    if (want == 27) a.second = 0;
    if (!case_sensitive && want >= 'A' && want <= 'Z')
      a.second = static_cast<unsigned char>(want + 32);
    return a;
  };
  const auto commonness = [&](const Anchor& a) {
    return byte_commonness(a.first) + (a.second != a.first ? byte_commonness(a.second) : 0);
  };
  // Two anchors at different offsets where the phrase allows it: a block of bytes must show
  // both before any candidate is checked in full, which keeps common letters cheap.
  std::size_t rare = 0;
  for (std::size_t i = 1; i < m_phrase.size(); ++i) {
    if (commonness(anchor_at(i)) < commonness(anchor_at(rare))) rare = i;
  }
  std::size_t other = rare;
  for (std::size_t i = 0; i < m_phrase.size(); ++i) {
    if (i == rare) continue;
    if (other == rare || commonness(anchor_at(i)) < commonness(anchor_at(other))) other = i;
  }
  if (!m_phrase.empty()) {
    m_rare = anchor_at(rare);
    m_other = anchor_at(other);
  }
  m_fallback.assign(m_phrase.size(), 0);
  for (std::size_t i = 1, k = 0; i < m_phrase.size(); ++i) {
    while (k > 0 && m_phrase[i] != m_phrase[k]) k = m_fallback[k - 1];
    if (m_phrase[i] == m_phrase[k]) ++k;
    m_fallback[i] = k;
  }
  m_anchors_suffice = m_phrase.size() == 1 || (m_phrase.size() == 2 && rare != other);
  m_wide_vectors = processor_has_avx2();
}

bool PhraseMatcher::matches_at(const unsigned char* p) const {
  if (m_exact) return std::memcmp(p, m_phrase.data(), m_phrase.size()) == 0;
  for (std::size_t i = 0; i < m_phrase.size(); ++i) {
    if (m_fold[p[i]] != static_cast<unsigned char>(m_phrase[i])) return false;
  }
  return true;
}

template <typename Visit>
std::size_t PhraseMatcher::scan(const unsigned char* data, std::size_t from, std::size_t end,
                                Visit&& visit) const {
  return m_wide_vectors ? scan_avx2(data, from, end, m_rare, m_other, visit)
                        : scan_sse2(data, from, end, m_rare, m_other, visit);
}

std::size_t PhraseMatcher::next_linear(const unsigned char* data, std::size_t size,
                                       Cursor& cursor) const {
  const std::size_t length = m_phrase.size();
  while (cursor.next < size) {
    const auto c = static_cast<char>(m_fold[data[cursor.next++]]);
    while (cursor.state > 0 && m_phrase[cursor.state] != c)
      cursor.state = m_fallback[cursor.state - 1];
    if (m_phrase[cursor.state] == c) ++cursor.state;
    if (cursor.state == length) {
      cursor.state = m_fallback[length - 1];
      return cursor.next - length;
    }
  }
  return npos;
}

std::size_t PhraseMatcher::next_match(const unsigned char* data, std::size_t size,
                                      Cursor& cursor) const {
  const std::size_t length = m_phrase.size();
  if (length == 0 || size < length) return npos;
  if (cursor.linear) return next_linear(data, size, cursor);
  const std::size_t end = size - length + 1;  // one past the last possible start
  if (cursor.next >= end) return npos;
  bool too_costly = false;
  const std::size_t at = scan(data, cursor.next, end, [&](std::size_t s) {
    if (m_anchors_suffice) return true;
    cursor.checked += length;
    // Checks may cost a few times the bytes passed; beyond that the buffer is pathological.
    if (cursor.checked > 8 * static_cast<std::uint64_t>(s) + 64 * length + 4096) {
      too_costly = true;
      cursor.linear = true;
      cursor.next = s;
      cursor.state = 0;
      return true;
    }
    return matches_at(data + s);
  });
  if (too_costly) return next_linear(data, size, cursor);
  if (at >= end) {
    cursor.next = end;
    return npos;
  }
  cursor.next = at + 1;
  return at;
}

std::size_t PhraseMatcher::find(const unsigned char* data, std::size_t size,
                                std::size_t from) const {
  Cursor cursor;
  cursor.next = from;
  return next_match(data, size, cursor);
}

std::uint64_t PhraseMatcher::count(const unsigned char* data, std::size_t size) const {
  const std::size_t length = m_phrase.size();
  if (length == 0 || size < length) return 0;
  const std::size_t end = size - length + 1;
  if (m_anchors_suffice) {
    return m_wide_vectors ? count_anchors_avx2(data, end, m_rare, m_other)
                          : count_anchors_sse2(data, end, m_rare, m_other);
  }
  std::uint64_t found = 0;
  Cursor cursor;
  while (next_match(data, size, cursor) != npos) ++found;
  return found;
}

}  // namespace quillmar
