/*
 * Linux path rules: '/' separates names and is also the root folder.
 */
#include "platform/paths.h"

namespace quillmar::platform {

char path_separator() {
  return '/';
}

std::string root_folder() {
  return "/";
}

std::string_view root_folder_help() {
  return "the root folder /";
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder);
  // Empty or slash-ended folders get no extra '/': "" with "a" gives "/a", "usr/" with "a" gives
  // "usr/a".
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace quillmar::platform
