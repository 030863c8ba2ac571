#include "platform/folder_listing.h"

#include <algorithm>
#include <cerrno>
#include <utility>

// How the errors of opens read, the same on every system: each system's layer turns its own
// codes into these errno values.

namespace quillmar::platform {

FilePiece::FilePiece(std::string after, std::size_t limit)
    : m_after(std::move(after)), m_limit(std::max<std::size_t>(limit, 1)) {}

void FilePiece::offer(std::string_view name) {
  ++m_offered;
  if (name <= m_after) return;  // in an earlier piece (every name is after the empty one)
  if (m_bounded && name >= m_bound) return;
  m_names.emplace_back(name);
  if (m_names.size() < 2 * m_limit) return;
  // Keep the first `m_limit`; the one after them bounds what can still join.
  const auto cut = m_names.begin() + static_cast<std::ptrdiff_t>(m_limit);
  std::nth_element(m_names.begin(), cut, m_names.end());
  m_bound = std::move(*cut);
  m_bounded = true;
  m_names.erase(cut, m_names.end());
}

void FilePiece::finish(FolderListing& listing) {
  // std::string compares as unsigned bytes, which is the order every run prints in.
  std::sort(m_names.begin(), m_names.end());
  const bool more = m_bounded || m_names.size() > m_limit;
  if (m_names.size() > m_limit) m_names.resize(m_limit);
  listing.more_files = more && !m_names.empty();
  listing.piece_end = listing.more_files ? m_names.back() : std::string();
  listing.files = std::move(m_names);
  listing.file_count = m_offered;
  m_names.clear();
}

std::size_t next_piece_size(const FolderListing& listing, std::size_t piece) {
  return std::max(piece, listing.file_count / k_most_pieces);
}

bool is_descriptor_shortage(int error) {
  return error == EMFILE || error == ENFILE;
}

bool is_vanished_entry(int error) {
  // ELOOP: a link or reparse point in the entry's place; ENOTDIR: a file or reparse point in a
  // folder's place; ENXIO: a socket or a FIFO without writer.
  return error == ENOENT || error == ELOOP || error == ENOTDIR || error == ENXIO;
}

}  // namespace quillmar::platform
