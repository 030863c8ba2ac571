#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_handle.h"

namespace quillmar::platform {

// An open folder, shared by everything that still opens files relative to it.
using SharedFolder = std::shared_ptr<const FileHandle>;

// At most this many file names of one folder are held at a time (twice as many while a piece
// is gathered); a folder of more is listed in pieces, so that memory does not grow with the
// size of a folder. Each further piece reads the whole folder again, which only folders of
// very many files need: a million files take 16 reads. So that time does not grow with the
// square of the size, a folder is read at most this many times more; pieces of a folder of
// more than 16 x 65,536 files hold a sixteenth of its files each.
inline constexpr std::size_t k_files_per_piece = 65536;
inline constexpr std::size_t k_most_pieces = 16;

// The entries of one folder that the program looks at, each list in byte order of the names.
// Only regular files and real folders are listed: symbolic links, FIFOs, sockets and devices
// are left out, so nothing outside the tree is reached and nothing can block an open.
struct FolderListing {
  SharedFolder folder;  // empty when the folder could not be opened
  // All the folder's files, or, in a folder of more than one piece, the first piece of them.
  std::vector<std::string> files;
  // The last name of the piece when files after it are left for list_more_files; else empty
  // (no name is empty).
  std::string piece_end;
  // Files the folder held when it was last read (on a file system that does not tell types,
  // a later read counts the entries it passed over unseen as files too).
  std::size_t file_count = 0;
  [[nodiscard]] bool more_files() const { return !piece_end.empty(); }
  std::vector<std::string> folders;
  std::uint64_t device = 0;  // the folder's identity, when it could be opened
  std::uint64_t inode = 0;
  int error = 0;  // why the folder could not be opened or read to its end
};

// Gathers one piece of a folder's file names while the folder is read: of the names after
// `after` (all names, when it is empty, as no name is), the `limit` first in byte order.
// Memory stays within twice the limit whatever the number of names offered.
class FilePiece {
 public:
  FilePiece(std::string after, std::size_t limit);
  void offer(std::string_view name);
  // Whether a file of this name would be taken now.
  [[nodiscard]] bool wants(std::string_view name) const {
    return name > m_after && !(m_bounded && name >= m_bound);
  }
  // Counts an entry passed over without asking whether it is a file, as if it were one.
  void count_unseen() { ++m_offered; }
  // Ends the piece: puts its names, in byte order, into `listing.files`, says whether names
  // after them are left for the next piece, and counts every name offered in `file_count`.
  void finish(FolderListing& listing);
  // Forgets every name offered, for a folder that is read again from its start.
  void restart();

 private:
  [[nodiscard]] const char* name_at(std::uint32_t start) const { return m_chars.data() + start; }
  // Keeps the first `m_limit` names held; the one after them bounds what can still join.
  void cut_back();

  std::string m_after;
  std::size_t m_limit;
  // The names held, packed one after another, each ended by a zero byte (no name holds one):
  // a third of the memory of a string each.
  std::string m_chars;
  std::vector<std::uint32_t> m_starts;  // where each held name begins in m_chars
  std::string m_bound;                  // once set, names from this one on are left out
  bool m_bounded = false;               // `m_limit` names before m_bound are held
  std::size_t m_offered = 0;
};

// Opens the folder `name` of an open folder: one name, never through a symbolic link, never
// anything but a folder. A folder swapped for a link since it was listed fails with ENOTDIR.
[[nodiscard]] OpenResult open_subfolder(NativeHandle parent_fd, const std::string& name);
// Reads every entry of an open folder from its start, offering its files to `piece` and, when
// `folders` is given, putting its folders there (in the order read). Returns 0 or errno.
[[nodiscard]] int read_folder(NativeHandle folder, FilePiece& piece,
                              std::vector<std::string>* folders);

// Lists a folder that each system's list functions opened: its first piece of files, its
// folders and its identity; a folder that could not be opened lists nothing, with the error.
[[nodiscard]] FolderListing list_opened(OpenResult opened, std::size_t piece);

// The size of the next piece of a folder of `listing.file_count` files.
[[nodiscard]] std::size_t next_piece_size(const FolderListing& listing, std::size_t piece);

// Lists the entries of the folder `name` of an open folder, opened as open_subfolder does.
[[nodiscard]] FolderListing list_subfolder(NativeHandle parent_fd, const std::string& name,
                                           std::size_t piece = k_files_per_piece);
// Opens the folder a run starts from, by its path: a symbolic link given as the path is
// followed, since the user named it (a "/" at its end would follow it anyway).
[[nodiscard]] OpenResult open_start_folder(const std::string& path);
// Lists the folder a run starts from, opened as open_start_folder does.
[[nodiscard]] FolderListing list_start_folder(const std::string& path,
                                              std::size_t piece = k_files_per_piece);
// Puts the next piece of the folder's files in place of `files`: those after `piece_end`, as
// the folder holds them now (a file added or removed meanwhile is listed or not as it stands).
// The folder is read again through its handle. A piece holds `piece` files, or a sixteenth of
// the folder's files where that is more. A failed read sets `error` and ends the files.
void list_more_files(FolderListing& listing, std::size_t piece = k_files_per_piece);

// Reads the entries of the folder `name` of an open folder and lets them go: listing it soon
// after then finds them in memory instead of waiting for the disk. Errors are of no interest
// here; the listing itself meets them again.
void read_ahead_folder(NativeHandle parent_fd, const std::string& name);

// True for the errors that say the process ran out of descriptors, which come back as work
// completes: worth waiting out rather than passing the file or folder over.
[[nodiscard]] bool is_descriptor_shortage(int error);
// True for the errors that say an entry vanished or was swapped for something that is not
// searched (a link, a FIFO) since it was listed: such entries are passed over in silence.
[[nodiscard]] bool is_vanished_entry(int error);

}  // namespace quillmar::platform
