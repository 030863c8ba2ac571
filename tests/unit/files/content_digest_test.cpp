#include "files/content_digest.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillmar {
namespace {

ContentDigest digest_in_pieces(std::string_view text, std::size_t piece) {
  ContentDigest digest;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const std::string_view part = text.substr(at, piece);
    digest.add(reinterpret_cast<const unsigned char*>(part.data()), part.size());
  }
  return digest;
}

// The pieces a file arrives in do not matter, every word border and tail included.
TEST(ContentDigest, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  std::string text;
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>(i * 7 + 3));
  const ContentDigest whole = digest_in_pieces(text, text.size());
  for (const std::size_t piece : {1, 3, 7, 8, 9, 16, 63, 299}) {
    SCOPED_TRACE(piece);
    EXPECT_TRUE(digest_in_pieces(text, piece) == whole);
  }
}

// A change of one byte anywhere, or of the length alone, gives another digest.
TEST(ContentDigest, AnyChangeGivesAnotherDigest) {
  const std::string text(100, 'a');
  const ContentDigest original = digest_in_pieces(text, 10);
  std::vector<std::string> changed;
  for (const std::size_t at : {0, 7, 8, 63, 64, 99}) {
    std::string one = text;
    one[at] = 'b';
    changed.push_back(one);
  }
  changed.push_back(text + std::string(1, '\0'));  // zeros beyond the end
  changed.push_back(text.substr(0, 99));
  changed.push_back(text.substr(0, 96));
  changed.push_back("");
  for (const std::string& other : changed) {
    SCOPED_TRACE(other.size());
    EXPECT_FALSE(digest_in_pieces(other, 10) == original);
  }
  EXPECT_FALSE(digest_in_pieces(std::string(8, '\0'), 8) == ContentDigest());
}

}  // namespace
}  // namespace quillmar
