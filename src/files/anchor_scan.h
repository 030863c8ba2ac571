#pragma once

#include <cstddef>
#include <cstdint>

// The first pass of a phrase search: the starts in a buffer at which two chosen bytes of the
// phrase, its anchors, fit. Only these starts are then compared in full. Knows nothing of the
// phrase beyond its anchors, nor of files. Each kind of processor has its own scans; the
// portable ones run everywhere and are what the others are tested against.
namespace quillmar {

// A position in the phrase and the one or two file bytes that can stand there.
struct Anchor {
  std::size_t offset = 0;
  unsigned char first = 0;
  unsigned char second = 0;
};

// The 64 starts from `first` on (fewer where the buffer's starts end): bit i of `fits` is set
// when the anchors fit at the start `first + i`. Small enough to come back in registers.
struct CandidateBlock {
  static constexpr std::size_t k_starts = 64;
  std::size_t first = 0;
  std::uint64_t fits = 0;
};

// The first block at or after `from` with a start where both anchors fit, or, when no start
// before `end` fits, a block at `end` with no bit set. No bit stands for a start at or after
// `end`. The buffer holds every byte an anchor of a start before `end` looks at.
[[nodiscard]] CandidateBlock next_candidates(const unsigned char* data, std::size_t from,
                                             std::size_t end, const Anchor& a, const Anchor& b);
// How many starts before `end` the anchors fit.
[[nodiscard]] std::uint64_t count_candidates(const unsigned char* data, std::size_t end,
                                             const Anchor& a, const Anchor& b);

// The same with one byte compared at a time.
[[nodiscard]] CandidateBlock next_candidates_portable(const unsigned char* data, std::size_t from,
                                                      std::size_t end, const Anchor& a,
                                                      const Anchor& b);
[[nodiscard]] std::uint64_t count_candidates_portable(const unsigned char* data, std::size_t end,
                                                      const Anchor& a, const Anchor& b);

}  // namespace quillmar
