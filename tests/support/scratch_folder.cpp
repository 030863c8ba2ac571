/*
 * Sets up a tmpfs scratch mount inside a temporary folder, when mounting is allowed.
 */
#include "support/scratch_folder.h"

#include <sys/mount.h>

namespace quillmar::test {

ScratchFolder::ScratchFolder(bool on_tmpfs) : m_path(m_folder.path()) {
  if (!on_tmpfs) return;
  const std::string mount_point = m_folder.make_folder("tmpfs");
  // On failure m_path stays the plain folder.
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64m") == 0) m_path = mount_point;
}

ScratchFolder::~ScratchFolder() {
  if (on_tmpfs()) ::umount2(m_path.c_str(), MNT_DETACH);
}

}  // namespace quillmar::test
