#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/folder_listing.h"
#include "workers/mask_set.h"

// The walk of a run's tree: which files are searched, and in what order. Knows nothing of
// threads, of reading files or of printing; what it finds goes to a sink.
namespace quillmar {

// What a walk hands on, and what it asks of the run it serves.
class WalkSink {
 public:
  virtual ~WalkSink() = default;
  // The files of one folder that match the masks (or a piece of them, in a folder of very
  // many), in byte order of their names, with the folder they are opened from and its path as
  // printed. False stops the walk.
  virtual bool take_files(const platform::SharedFolder& folder, const std::string& folder_path,
                          const std::vector<std::string>& names) = 0;
  // A folder that could not be opened, or read to its end: its path as printed, and the errno.
  virtual void cannot_list(const std::string& path, int error) = 0;
  // True once the run is to stop; asked before each step.
  [[nodiscard]] virtual bool stopping() = 0;
  // A folder is walked (the start folder too): for the run's progress.
  virtual void entered() {}
  // Before a folder is opened: false when the run stops meanwhile (a run short of descriptors
  // opens one thing at a time).
  [[nodiscard]] virtual bool before_opening() { return true; }
  // An open failed for want of descriptors: true when another try is worth it. `tries` counts
  // the earlier waits of this one open.
  [[nodiscard]] virtual bool wait_for_descriptors(std::size_t /*tries*/) { return false; }
  // Folder `child` of the names listed in `parent` is listed next, the names after it later in
  // this order. `ahead` is the sink's own mark in that listing, 0 at first.
  virtual void listing_next(const platform::SharedFolder& /*parent*/,
                            const std::vector<std::string>& /*names*/, std::size_t /*child*/,
                            std::size_t& /*ahead*/) {}
  // The listing of the folder `name` of `parent` if the sink made it ahead of the walk (it is
  // then taken in place of listing the folder); nothing when it did not.
  [[nodiscard]] virtual std::optional<platform::FolderListing> listed_ahead(
      const platform::SharedFolder& /*parent*/, const std::string& /*name*/) {
    return std::nullopt;
  }
  // The folder is done with, or its descriptor is given back; `ahead` as left by listing_next.
  virtual void leaving(const platform::SharedFolder& /*folder*/, std::size_t /*ahead*/) {}
  // A folder below the start was listed in `elapsed`.
  virtual void listed(const platform::FolderListing& /*listing*/,
                      std::chrono::steady_clock::duration /*elapsed*/) {}
};

struct WalkSettings {
  std::string start;  // as given; empty: the root folder
  bool sub = true;    // the folders below the start too
  // Folders kept open deep in the walk beyond the start and the folder being walked; others
  // give their descriptor back and are opened again from their parent when their turn comes.
  std::size_t folders_kept_open = 64;
  std::size_t piece = platform::k_files_per_piece;  // file names held at a time per folder
};

// Keeps the folder of this identity out of every walk that begins from now on, the start folder
// included: the undo journal, which holds the old content of replaced files, is never
// searched, and never rewritten.
void keep_out_of_walks(std::uint64_t device, std::uint64_t inode);

// Walks a tree once for all masks: the start folder's own files first, then depth first each
// folder's files after everything below it, a folder's files in byte order of their names.
// Every folder is opened from its parent's open descriptor, one name at a time, never through
// a link; a folder reached twice (a bind mount, a loop) is walked once; a folder that goes
// away meanwhile is passed over in silence, one that cannot be read is told to the sink.
// Version-control folders (.git, .hg, .svn, .bzr, _darcs) and a submodule's .git link file
// below the start are passed over, so that a repository's own files are never touched.
class TreeWalk {
 public:
  TreeWalk(WalkSettings settings, const MaskSet& masks, WalkSink& sink);

  // Walks the tree; false when the sink stopped it.
  bool run();

 private:
  struct Folder;
  struct FolderId {
    std::uint64_t device;
    std::uint64_t inode;
    bool operator==(const FolderId&) const = default;
  };
  struct FolderIdHash {
    std::size_t operator()(const FolderId& id) const {
      return std::hash<std::uint64_t>()(id.inode * 31 + id.device);
    }
  };

  [[nodiscard]] bool hand_on_files(Folder& folder);
  [[nodiscard]] bool walk_subfolders(Folder& root);
  [[nodiscard]] bool ensure_open(std::vector<Folder>& stack, std::size_t index);
  void release_spare_folders(std::vector<Folder>& stack);
  [[nodiscard]] bool first_visit(const platform::FolderListing& listing);

  const WalkSettings m_settings;
  const MaskSet& m_masks;
  WalkSink& m_sink;
  std::unordered_set<FolderId, FolderIdHash> m_walked;
};

}  // namespace quillmar
