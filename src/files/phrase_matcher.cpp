/*
 * Finds a phrase in a byte buffer, either exactly or with ASCII letters matched regardless of
 * case. The constructor folds the phrase through m_fold, picks the two phrase offsets whose bytes
 * are rarest as anchors, and builds a prefix fallback table. next_match walks blocks of candidate
 * starts that show both anchors, checks each in full, and switches to a byte-by-byte fallback walk
 * once checks cost too much. A Cursor carries the position and mode from one call to the next, so
 * repeated calls return every match in order, overlapping ones included.
 */
#include "files/phrase_matcher.h"

#include <bit>
#include <cstring>

#include "files/anchor_scan.h"

namespace quillmar {

namespace {

// How common a byte is in the files people search (source, text, logs, binaries): higher is
// more common. Only the order matters; it picks the bytes the scan looks for first.
int byte_commonness(unsigned char b) {
  static constexpr std::string_view k_by_frequency =
      " etaoinsrhldcumfpgwybvkxjqz_ETAOINSRHLDCUMFPGWYBVKXJQZ0123456789\n\t.,;:()=\"'-/"
      "{}[]<>*#+!&|%$@?\\^~`\r";
  // Bytes 0 and 0xFF outrank every listed byte, so they are never chosen as anchors when another
  // byte is available.
  if (b == 0 || b == 0xFF) return 200;  // padding in binaries
  const std::size_t at = k_by_frequency.find(static_cast<char>(b));
  if (at == std::string_view::npos) return b < 0x20 ? 20 : 10;
  // Position 0 in the string scores 190, and later positions fall toward 0 in proportion. Unlisted
  // control bytes score 20 and other unlisted bytes score 10.
  return 190 - static_cast<int>(at * 190 / k_by_frequency.size());
}

}  // namespace

PhraseMatcher::PhraseMatcher(std::string_view phrase, bool case_sensitive) {
  for (int b = 0; b < 256; ++b) {
    auto folded = static_cast<unsigned char>(b);
    // Byte 0 folds to 27, so a phrase byte of 27 matches file bytes 0 and 27 alike.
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
  // A plain memcmp is enough only when folding can make no two different bytes equal.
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
  // Ties keep the earliest offset.
  for (std::size_t i = 1; i < m_phrase.size(); ++i) {
    if (commonness(anchor_at(i)) < commonness(anchor_at(rare))) rare = i;
  }
  // For a one-byte phrase, other stays equal to rare.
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
  // m_fallback[i] is the length of the longest proper prefix that also ends at i. For example,
  // "ABAB" gives 0, 0, 1, 2.
  for (std::size_t i = 1, k = 0; i < m_phrase.size(); ++i) {
    while (k > 0 && m_phrase[i] != m_phrase[k]) k = m_fallback[k - 1];
    if (m_phrase[i] == m_phrase[k]) ++k;
    m_fallback[i] = k;
  }
  // In these cases the anchors already test every byte of the phrase, so a candidate is a match.
  m_anchors_suffice = m_phrase.size() == 1 || (m_phrase.size() == 2 && rare != other);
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
  for (std::size_t s = from; s < end;) {
    const CandidateBlock block = next_candidates(data, s, end, m_rare, m_other);
    // Visits the set bits lowest first; `fits &= fits - 1` clears the one just visited.
    for (std::uint64_t fits = block.fits; fits != 0; fits &= fits - 1) {
      const std::size_t at = block.first + static_cast<std::size_t>(std::countr_zero(fits));
      if (visit(at)) return at;
    }
    s = block.first + CandidateBlock::k_starts;
  }
  return end;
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
      // Continuing from the fallback lets overlapping matches be found: "AA" in "AAA" yields 0,
      // then 1.
      cursor.state = m_fallback[length - 1];
      return cursor.next - length;
    }
  }
  return npos;
}

std::size_t PhraseMatcher::next_match(const unsigned char* data, std::size_t size,
                                      Cursor& cursor) const {
  const std::size_t length = m_phrase.size();
  // An empty phrase never matches.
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
      // The fallback walk resumes at this candidate with no partial match, so no match before s is
      // reported twice.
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
  // Resuming one past the match keeps overlapping matches, as the fallback walk does.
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
  // Every candidate is a match here, so the candidates are counted without being visited one by
  // one.
  if (m_anchors_suffice) return count_candidates(data, end, m_rare, m_other);
  std::uint64_t found = 0;
  Cursor cursor;
  while (next_match(data, size, cursor) != npos) ++found;
  return found;
}

}  // namespace quillmar
