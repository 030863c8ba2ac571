#include "workers/tree_walk.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/file_handle.h"
#include "platform/file_status.h"
#include "platform/paths.h"

namespace quillmar {

namespace {

// The folders in which version-control systems keep their own records. They are not walked:
// a replacement must never rewrite a repository's own files (its index, its objects), and a
// search then shows exactly what a replacement would change.
constexpr std::string_view k_version_control_folders[] = {".git", ".hg", ".svn", ".bzr", "_darcs"};
// The file by which a submodule or a linked work tree points to its repository: its own.
constexpr std::string_view k_git_link_file = ".git";

// Takes the version-control folders out of a listing's folders. The start folder itself is
// walked as asked, whatever its name: only the folders found in a listing are dropped.
void drop_version_control_folders(platform::FolderListing& listing) {
  std::erase_if(listing.folders, [](const std::string& name) {
    return std::find(std::begin(k_version_control_folders), std::end(k_version_control_folders),
                     name) != std::end(k_version_control_folders);
  });
}

// A folder as messages name it. An empty start is the root folder, whose files' paths then
// begin with the separator.
std::string named_folder(const std::string& path) {
  return path.empty() ? platform::root_folder() : path;
}

struct FoldersKeptOut {
  std::mutex lock;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> identities;
};

FoldersKeptOut g_kept_out;

}  // namespace

void keep_out_of_walks(std::uint64_t device, std::uint64_t inode) {
  const std::lock_guard guard(g_kept_out.lock);
  g_kept_out.identities.emplace_back(device, inode);
}

// A listed folder of the walk: its path as printed, its name in its parent, and its entries
// still to be walked or handed on. Its descriptor may be given back while it waits deep in
// the walk; it is then opened again from its parent and must still be the same folder.
struct TreeWalk::Folder {
  std::string path;
  std::string name;
  platform::FolderListing listing;
  std::size_t next_child = 0;
  std::size_t ahead = 0;  // the sink's mark in its folders
};

TreeWalk::TreeWalk(WalkSettings settings, const MaskSet& masks, WalkSink& sink)
    : m_settings(std::move(settings)), m_masks(masks), m_sink(sink) {
  // Counted as walked already, so that no walk enters them.
  const std::lock_guard guard(g_kept_out.lock);
  for (const auto& [device, inode] : g_kept_out.identities) m_walked.insert({device, inode});
}

bool TreeWalk::first_visit(const platform::FolderListing& listing) {
  if (listing.device == 0 && listing.inode == 0) return true;  // identity unknown
  return m_walked.insert({listing.device, listing.inode}).second;
}

bool TreeWalk::run() {
  const std::string start = named_folder(m_settings.start);
  if (!m_sink.before_opening()) return false;
  Folder root{m_settings.start, {}, platform::list_start_folder(start, m_settings.piece)};
  if (!root.listing.folder) {
    m_sink.cannot_list(start, root.listing.error);
    return true;
  }
  if (root.listing.error != 0) m_sink.cannot_list(start, root.listing.error);  // in part only
  drop_version_control_folders(root.listing);
  if (!first_visit(root.listing)) return true;  // a folder kept out of walks
  m_sink.entered();
  if (!hand_on_files(root)) return false;
  return !m_settings.sub || walk_subfolders(root);
}

bool TreeWalk::hand_on_files(Folder& folder) {
  for (;;) {
    std::vector<std::string> names;
    for (std::string& name : folder.listing.files) {
      if (m_masks.matches(name) && name != k_git_link_file) names.push_back(std::move(name));
    }
    folder.listing.files.clear();
    folder.listing.files.shrink_to_fit();
    if (!names.empty() && !m_sink.take_files(folder.listing.folder, folder.path, names)) {
      return false;
    }
    if (!folder.listing.more_files()) return true;
    // A folder of very many files: the next piece of them.
    folder.listing.error = 0;  // told when the folder was first read
    platform::list_more_files(folder.listing, m_settings.piece);
    if (folder.listing.error != 0) {
      m_sink.cannot_list(named_folder(folder.path), folder.listing.error);
      return true;
    }
  }
}

// Gives back the descriptors of folders that wait deep in the walk, keeping the start folder
// (every reopening begins there at the latest) and the folder being walked.
void TreeWalk::release_spare_folders(std::vector<Folder>& stack) {
  std::size_t open = 0;
  for (const Folder& f : stack) open += f.listing.folder ? 1 : 0;
  for (std::size_t i = 1; i + 1 < stack.size() && open > m_settings.folders_kept_open; ++i) {
    if (!stack[i].listing.folder) continue;
    m_sink.leaving(stack[i].listing.folder, stack[i].ahead);  // what it queued would hold it
    stack[i].ahead = 0;
    stack[i].listing.folder.reset();  // files handed on may still hold it; that is their share
    --open;
  }
}

bool TreeWalk::ensure_open(std::vector<Folder>& stack, std::size_t index) {
  if (stack[index].listing.folder) return true;
  if (!m_sink.before_opening()) return false;
  std::size_t from = index;
  while (!stack[from].listing.folder) --from;  // the start folder is always open
  platform::SharedFolder current = stack[from].listing.folder;
  for (std::size_t k = from + 1; k <= index; ++k) {
    platform::OpenResult opened = platform::open_subfolder(current->get(), stack[k].name);
    for (std::size_t tries = 0;
         !opened.handle.valid() && platform::is_descriptor_shortage(opened.error) &&
         m_sink.wait_for_descriptors(tries);
         ++tries) {
      opened = platform::open_subfolder(current->get(), stack[k].name);
    }
    if (!opened.handle.valid()) {
      if (!platform::is_vanished_entry(opened.error))
        m_sink.cannot_list(stack[k].path, opened.error);
      return false;
    }
    // Only the very folder that was listed is walked on: one moved or swapped in its place
    // since then is passed over.
    const platform::StatusResult now = platform::status_of_handle(opened.handle.get());
    if (!now.status || now.status->device != stack[k].listing.device ||
        now.status->inode != stack[k].listing.inode) {
      return false;
    }
    current = std::make_shared<const platform::FileHandle>(std::move(opened.handle));
  }
  stack[index].listing.folder = std::move(current);
  return true;
}

bool TreeWalk::walk_subfolders(Folder& root) {
  // Depth first, each folder's own files after everything below it. The stack is explicit, so
  // a deep tree cannot exhaust the thread's stack.
  std::vector<Folder> stack;
  stack.push_back(std::move(root));
  while (!stack.empty()) {
    if (m_sink.stopping()) return false;
    const std::size_t top = stack.size() - 1;
    if (stack[top].next_child < stack[top].listing.folders.size()) {
      const std::size_t child = stack[top].next_child++;
      const std::string name = stack[top].listing.folders[child];
      if (!ensure_open(stack, top)) {
        if (m_sink.stopping()) return false;
        stack[top].next_child = stack[top].listing.folders.size();  // gone: nothing below
        stack[top].listing.files.clear();
        continue;
      }
      m_sink.listing_next(stack[top].listing.folder, stack[top].listing.folders, child,
                          stack[top].ahead);
      std::string path = platform::join_path(stack[top].path, name);
      if (!m_sink.before_opening()) return false;
      const platform::NativeHandle parent = stack[top].listing.folder->get();
      std::optional<platform::FolderListing> ahead =
          m_sink.listed_ahead(stack[top].listing.folder, name);
      platform::FolderListing listing;
      if (ahead) {
        listing = std::move(*ahead);
      } else {
        const auto started = std::chrono::steady_clock::now();
        listing = platform::list_subfolder(parent, name, m_settings.piece);
        m_sink.listed(listing, std::chrono::steady_clock::now() - started);
      }
      for (std::size_t tries = 0;
           !listing.folder && platform::is_descriptor_shortage(listing.error); ++tries) {
        // Descriptors come back as files handed on are done; give back our own spare ones too.
        release_spare_folders(stack);
        if (!m_sink.wait_for_descriptors(tries)) break;
        listing = platform::list_subfolder(parent, name, m_settings.piece);
      }
      if (!listing.folder) {
        if (!platform::is_vanished_entry(listing.error)) m_sink.cannot_list(path, listing.error);
        continue;
      }
      if (listing.error != 0) m_sink.cannot_list(path, listing.error);  // read in part only
      if (!first_visit(listing)) continue;  // reached before: a bind mount or a loop
      drop_version_control_folders(listing);
      m_sink.entered();
      stack.push_back(Folder{std::move(path), name, std::move(listing)});
      release_spare_folders(stack);
      continue;
    }
    if (top > 0 && (!stack[top].listing.files.empty() || stack[top].listing.more_files()) &&
        !ensure_open(stack, top)) {
      if (m_sink.stopping()) return false;
      stack[top].listing.files.clear();  // gone or swapped: its files are passed over
      stack[top].listing.piece_end.clear();
    }
    Folder done = std::move(stack.back());
    stack.pop_back();
    if (done.listing.folder) m_sink.leaving(done.listing.folder, done.ahead);
    if (!stack.empty() && !hand_on_files(done)) return false;
  }
  return true;
}

}  // namespace quillmar
