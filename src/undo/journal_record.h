#pragma once

// The record of one replace run in the undo journal: what the run was, and for every file it
// set out to replace, where the file is and how its old content was kept. The record is a text
// file of lines, appended to as the run goes on; each line carries a checksum, so that a line
// torn by a killed run or a power cut is passed over rather than misread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

// Joins the words into one record line, ending in a line end: each word escaped so that it
// holds no tab, line end or '%' of its own (any byte, file names included, travels), then the
// line's checksum.
[[nodiscard]] std::string record_line(const std::vector<std::string>& words);
// The words of one line (without its line end); nothing when its checksum does not hold.
[[nodiscard]] std::optional<std::vector<std::string>> parse_record_line(std::string_view line);

struct RunHeader {
  std::int64_t time = 0;  // when the run began, in seconds since 1970 (UTC)
  std::string dir;        // the folder as the run was given it, for the paths shown
  std::string root;       // the same folder as an absolute path
  std::uint64_t root_device = 0;
  std::uint64_t root_inode = 0;
  std::string phrase;
  std::string replacement;
  std::string mask;
};

// How the old file was kept: as a further name of the very file (same file system), or as a
// copy (another file system), whose owner, group and mode are put back from the record.
enum class KeptAs { link, copy };

struct KeptEntry {
  std::uint64_t number = 0;          // the kept file is named kept_name(number)
  std::vector<std::string> folders;  // from the run's folder down to the file's folder
  std::string name;
  std::uint64_t folder_device = 0;
  std::uint64_t folder_inode = 0;
  KeptAs how = KeptAs::link;
  // The old file.
  std::uint64_t old_device = 0;
  std::uint64_t old_inode = 0;
  std::uint64_t old_size = 0;
  std::uint32_t old_mode = 0;
  std::uint32_t old_owner = 0;
  std::uint32_t old_group = 0;
  // Its change time as the run read it, before keeping it moved that time.
  std::int64_t old_ctime_sec = 0;
  std::int64_t old_ctime_nsec = 0;
  // The new file, as written before its rename.
  std::uint64_t new_device = 0;
  std::uint64_t new_inode = 0;
  std::uint64_t new_size = 0;
  std::int64_t new_mtime_sec = 0;
  std::int64_t new_mtime_nsec = 0;
  // Set by a later line: the new file took the name (with its change time right after), or
  // it did not and the old file stayed. An undo of a later run that put this run's new file
  // back renews the new file's identity and change time.
  bool placed = false;
  std::int64_t placed_ctime_sec = 0;
  std::int64_t placed_ctime_nsec = 0;
  bool dropped = false;
};

struct RunRecord {
  RunHeader header;
  std::vector<KeptEntry> entries;  // in the order kept
};

[[nodiscard]] std::string kept_name(std::uint64_t number);
[[nodiscard]] std::string header_lines(const RunHeader& header);
[[nodiscard]] std::string kept_line(const KeptEntry& entry);
[[nodiscard]] std::string placed_line(std::uint64_t number, std::int64_t ctime_sec,
                                      std::int64_t ctime_nsec);
[[nodiscard]] std::string dropped_line(std::uint64_t number);
[[nodiscard]] std::string renewed_line(std::uint64_t number, std::uint64_t device,
                                       std::uint64_t inode, std::uint64_t size,
                                       std::int64_t ctime_sec, std::int64_t ctime_nsec);
// Reads a whole record; nothing when it has no intact header (a run killed before its first
// line reached the disk). Damaged lines and lines about unknown entries are passed over.
[[nodiscard]] std::optional<RunRecord> parse_run_record(std::string_view text);

}  // namespace quillmar
