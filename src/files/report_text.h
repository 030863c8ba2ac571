#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar {

// "<path> size <size> coincidences <count>\n"; the path is copied byte for byte.
[[nodiscard]] std::string format_result_line(std::string_view path, std::uint64_t size,
                                             std::uint64_t count);
// The run summary, ending with the prompt for the final key.
[[nodiscard]] std::string format_summary(std::uint64_t files_found,
                                         std::uint64_t total_coincidences);
// "quillmar: <path>: <reason>\n" for standard error.
[[nodiscard]] std::string format_file_error(std::string_view path, std::string_view reason);

}  // namespace quillmar
