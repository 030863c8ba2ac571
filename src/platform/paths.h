#pragma once

#include <string>
#include <string_view>

namespace quillmar::platform {

// The separator of folder names in the paths this system prints: "/" on Linux, "\" on Windows.
[[nodiscard]] char path_separator();
// The folder a run searches when it is given an empty folder: "/" on Linux, the root of the
// current drive on Windows.
[[nodiscard]] std::string root_folder();
// How the help text names that folder.
[[nodiscard]] std::string_view root_folder_help();
// Joins a folder path and a name with the system's separator, without doubling one the folder
// path already ends with; an empty folder path joins as the root ("/name").
[[nodiscard]] std::string join_path(std::string_view folder, std::string_view name);

}  // namespace quillmar::platform
