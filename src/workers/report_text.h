#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar {

// Where paths are shown to a person (standard output, or standard error, on a terminal), a byte
// below 32 or 127 in a path is written as an escape (\n, \t, \x1b), so that a name can neither
// forge a line nor send commands to the terminal. Elsewhere paths are written byte for byte, as
// scripts need them. Set once before the run starts; both are off until then.
void escape_paths_shown(bool on_output, bool on_error);
// The path with its control bytes escaped.
[[nodiscard]] std::string escaped_path(std::string_view path);
// The path as it is to appear on standard error.
[[nodiscard]] std::string path_for_error(std::string_view path);

// The path as it is to appear on standard output.
[[nodiscard]] std::string path_for_output(std::string_view path);

// "<path> size <size> coincidences <count>\n" for standard output.
[[nodiscard]] std::string format_result_line(std::string_view path, std::uint64_t size,
                                             std::uint64_t count);
// The run summary, ending with the prompt for the final key.
[[nodiscard]] std::string format_summary(std::uint64_t files_found,
                                         std::uint64_t total_coincidences);
// What every message of the tool on standard error begins with.
inline constexpr std::string_view k_message_prefix = "quillmar: ";
// A message of the tool, after its name: "quillmar: <message>", without a line end.
[[nodiscard]] std::string message_text(std::string_view message);
// The same as a line for standard error.
[[nodiscard]] std::string format_message(std::string_view message);
// "quillmar: <path>: <reason>\n" for standard error.
[[nodiscard]] std::string format_file_error(std::string_view path, std::string_view reason);

}  // namespace quillmar
