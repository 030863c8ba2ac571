#include "platform/folder_listing.h"

#include <cerrno>

// How the errors of opens read, the same on every system: each system's layer turns its own
// codes into these errno values.

namespace quillmar::platform {

bool is_descriptor_shortage(int error) {
  return error == EMFILE || error == ENFILE;
}

bool is_vanished_entry(int error) {
  // ELOOP: a link or reparse point in the entry's place; ENOTDIR: a file or reparse point in a
  // folder's place; ENXIO: a socket or a FIFO without writer.
  return error == ENOENT || error == ELOOP || error == ENOTDIR || error == ENXIO;
}

}  // namespace quillmar::platform
