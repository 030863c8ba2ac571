#include "platform/folder_listing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/file_status.h"

// What listing a folder does the same on every system: the pieces of a folder's file names in
// byte order, the size of the next piece, and which errors mean an entry gone or descriptors
// run short (each system's layer turns its own codes into these errno values).

namespace quillmar::platform {

FilePiece::FilePiece(std::string after, std::size_t limit)
    : m_after(std::move(after)), m_limit(std::max<std::size_t>(limit, 1)) {}

void FilePiece::offer(std::string_view name) {
  ++m_offered;
  // A name in an earlier piece (every name is after the empty one), or past the bound.
  if (!wants(name)) return;
  m_starts.push_back(static_cast<std::uint32_t>(m_chars.size()));
  m_chars.append(name);
  m_chars.push_back('\0');
  if (m_starts.size() >= 2 * m_limit) cut_back();
}

namespace {

// Byte order of zero-ended names: strcmp compares as unsigned bytes, as std::string does.
struct ByName {
  const char* chars;
  bool operator()(std::uint32_t a, std::uint32_t b) const {
    return std::strcmp(chars + a, chars + b) < 0;
  }
};

}  // namespace

void FilePiece::cut_back() {
  const auto cut = m_starts.begin() + static_cast<std::ptrdiff_t>(m_limit);
  std::nth_element(m_starts.begin(), cut, m_starts.end(), ByName{m_chars.data()});
  m_bound = name_at(*cut);
  m_bounded = true;
  m_starts.erase(cut, m_starts.end());
  // Pack the names kept, so that the memory of those left out is used again.
  std::string kept;
  kept.reserve(m_chars.size() / 2 + 64);
  for (std::uint32_t& start : m_starts) {
    const char* name = name_at(start);
    start = static_cast<std::uint32_t>(kept.size());
    kept.append(name, std::strlen(name) + 1);
  }
  m_chars.swap(kept);
}

void FilePiece::finish(FolderListing& listing) {
  std::sort(m_starts.begin(), m_starts.end(), ByName{m_chars.data()});
  const bool more = m_bounded || m_starts.size() > m_limit;
  if (m_starts.size() > m_limit) m_starts.resize(m_limit);
  std::vector<std::string> files;
  files.reserve(m_starts.size());
  for (const std::uint32_t start : m_starts) files.emplace_back(name_at(start));
  listing.piece_end = more && !files.empty() ? files.back() : std::string();
  listing.files = std::move(files);
  listing.file_count = m_offered;
  m_starts = {};
  m_chars = {};
}

void FilePiece::restart() {
  m_chars.clear();
  m_starts.clear();
  m_bound.clear();
  m_bounded = false;
  m_offered = 0;
}

std::size_t next_piece_size(const FolderListing& listing, std::size_t piece) {
  return std::max(piece, listing.file_count / k_most_pieces);
}

FolderListing list_opened(OpenResult opened, std::size_t piece_size) {
  FolderListing listing;
  if (!opened.handle.valid()) {
    listing.error = opened.error;
    return listing;  // a folder that cannot be opened lists nothing
  }
  // The entries are read from the open handle, which then stays with the listing for opening
  // what it holds: no second handle is needed, even for a moment.
  FilePiece piece({}, piece_size);
  listing.error = read_folder(opened.handle.get(), piece, &listing.folders);
  piece.finish(listing);
  // std::string compares as unsigned bytes, which is the order every run prints in.
  std::sort(listing.folders.begin(), listing.folders.end());
  const StatusResult identity = status_of_handle(opened.handle.get());
  if (identity.status) {  // else it stays unknown (0, 0)
    listing.device = identity.status->device;
    listing.inode = identity.status->inode;
  }
  listing.folder = std::make_shared<const FileHandle>(opened.handle.release());
  return listing;
}

void list_more_files(FolderListing& listing, std::size_t piece_size) {
  listing.files.clear();
  if (!listing.folder || !listing.more_files()) return;
  FilePiece piece(std::move(listing.piece_end), next_piece_size(listing, piece_size));
  listing.piece_end.clear();  // moved from: no more files unless the piece finds some
  if (const int error = read_folder(listing.folder->get(), piece, nullptr)) {
    listing.error = error;
    return;
  }
  piece.finish(listing);
}

void read_ahead_folder(NativeHandle parent_fd, const std::string& name) {
  const OpenResult opened = open_subfolder(parent_fd, name);
  if (!opened.handle.valid()) return;
  // The smallest piece: every entry is read, and next to none are kept.
  FilePiece piece({}, 1);
  (void)read_folder(opened.handle.get(), piece, nullptr);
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
