#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_handle.h"
#include "platform/file_status.h"

namespace quillmar {

// A 128-bit digest of a stream of bytes, fed in pieces of any size: two pieces give the same
// digest as the one piece they make. It tells whether a file still holds the bytes read from it
// earlier, where the file system's timestamps are too coarse to tell: a change of any byte or
// of the length gives another digest but with a chance far below any disk error. It is no
// defence against someone who forges a collision on purpose, who could write the file anyway.
class ContentDigest {
 public:
  void add(const unsigned char* data, std::size_t size);
  [[nodiscard]] bool operator==(const ContentDigest& other) const;

 private:
  static constexpr std::size_t k_block = 32;  // four lanes of one word each

  void mix_block(const unsigned char* block);
  // The two halves of the digest of everything added so far.
  void finish(std::uint64_t& first, std::uint64_t& second) const;

  std::uint64_t m_lanes[4] = {0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full, 0x165667b19e3779f9ull,
                              0x27d4eb2f165667c5ull};
  std::uint64_t m_length = 0;
  unsigned char m_tail[k_block] = {};  // bytes of a block still to come
  std::size_t m_tail_size = 0;
};

// True where a change made from now on might leave the file's timestamps as they are, so that
// only its content can tell: a file system that keeps whole seconds only (ext4 with small
// inodes, ext3, FAT, many network file systems). A change within the same tick of the clock on
// a file system of fine timestamps is not looked for: reading every file changed in the last
// moments again kept it open longer, and two runs at once on Windows, which lets go of a file
// for its rename, then often refused each other's renames.
[[nodiscard]] bool change_may_go_unseen(const platform::FileStatus& status);

// Reads the whole file from its start into `digest`; 0 or errno.
[[nodiscard]] int digest_file(platform::NativeHandle fd, ContentDigest& digest);

}  // namespace quillmar
