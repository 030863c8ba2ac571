#include "files/anchor_scan.h"

// The anchor scans of a processor without vector code of its own: the portable ones.
namespace quillmar {

CandidateBlock next_candidates(const unsigned char* data, std::size_t from, std::size_t end,
                               const Anchor& a, const Anchor& b) {
  return next_candidates_portable(data, from, end, a, b);
}

std::uint64_t count_candidates(const unsigned char* data, std::size_t end, const Anchor& a,
                               const Anchor& b) {
  return count_candidates_portable(data, end, a, b);
}

}  // namespace quillmar
