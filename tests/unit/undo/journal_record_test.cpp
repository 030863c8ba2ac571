// The lines of a run's record: any byte travels, a torn or damaged line is passed over, and a
// record is read back as it was written.

#include "undo/journal_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "undo/undo_journal.h"

namespace quillmar {
namespace {

// Holds all 256 byte values in order, so one round trip shows that no byte, including zero,
// newline and '%', is lost or altered by the line encoding.
std::string every_byte() {
  std::string text;
  for (int c = 0; c < 256; ++c) text.push_back(static_cast<char>(c));
  return text;
}

TEST(JournalRecord, WordsTravelWhole) {
  const std::vector<std::vector<std::string>> cases = {
      {"plain", "words"}, {""},
      {"", "", ""},       {"tab\there", "line\nend", "cr\rx", "percent % and %41"},
      {every_byte()},     {"name with trailing tab\t", "%", "%%", "%0"},
  };
  for (const std::vector<std::string>& words : cases) {
    const std::string line = record_line(words);
    SCOPED_TRACE(line);
    ASSERT_EQ(line.back(), '\n');
    // One line: no line end but the last.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // The trailing newline is cut off before parsing because parse_record_line takes only a line's
    // body.
    const auto back = parse_record_line(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, words);
  }
}

TEST(JournalRecord, DamagedLinesAreRefused) {
  const std::string line = record_line({"kept", "12", "a/b", "name.txt"});
  const std::string body = line.substr(0, line.size() - 1);
  // Each copy starts from the intact body and flips the lowest bit of one byte, so the parser must
  // refuse every possible single-byte change.
  for (std::size_t at = 0; at < body.size(); ++at) {
    std::string damaged = body;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
    EXPECT_FALSE(parse_record_line(damaged).has_value()) << "byte " << at;
  }
  // Every strict prefix, from empty to one byte short, stands for a line torn by an interrupted
  // write, and none of them may parse.
  for (std::size_t cut = 0; cut < body.size(); ++cut) {
    EXPECT_FALSE(parse_record_line(body.substr(0, cut)).has_value()) << "cut at " << cut;
  }
  EXPECT_FALSE(parse_record_line(std::string(40, '\0')).has_value());  // a tail of zeros
}

// The phrase holds a tab and the replacement is empty, so the record must keep separators inside a
// field and keep an empty field.
RunHeader header() {
  RunHeader h;
  h.time = 1797220206;
  h.dir = "tree/";
  h.root = "/home/u/tree/";
  h.root_device = 2049;
  h.root_inode = 77;
  h.phrase = "main\tphrase";
  h.replacement = "";
  h.mask = "*.cpp;*.h";
  return h;
}

// The fields derive from number so that entries stay distinct: entry(1) has the name "file\n1",
// folder inode 91, old inode 1001 and new inode 2001, and it is kept as a link because 1 is odd,
// while entry(2) is kept as a copy.
KeptEntry entry(std::uint64_t number) {
  KeptEntry e;
  e.number = number;
  e.folders = {"src", "sub dir"};
  e.name = "file\n" + std::to_string(number);
  e.folder_device = 2049;
  e.folder_inode = 90 + number;
  e.how = number % 2 == 0 ? KeptAs::copy : KeptAs::link;
  e.old_device = 2049;
  e.old_inode = 1000 + number;
  e.old_size = 4096;
  e.old_mode = 04755;
  e.old_owner = 1000;
  e.old_group = 100;
  e.new_device = 2049;
  e.new_inode = 2000 + number;
  e.new_size = 4000;
  e.new_mtime_sec = 1797220207;
  e.new_mtime_nsec = 123456789;
  e.old_ctime_sec = 1797220100;
  e.old_ctime_nsec = 42;
  return e;
}

TEST(JournalRecord, ARecordReadsBackAsWritten) {
  // The placed, dropped and renewed lines refer to entries by number. A placed line for number 9,
  // which no kept line holds, has to be ignored without failing the record.
  std::string text = header_lines(header()) + kept_line(entry(1)) + kept_line(entry(2)) +
                     kept_line(entry(3)) + placed_line(1, 1797220208, 5) + dropped_line(2) +
                     renewed_line(1, 2050, 3000, 4001, 1797220300, 7) +
                     placed_line(9, 1, 1);  // an entry the record does not hold
  const std::string torn = placed_line(3, 1797220209, 6);
  text += torn.substr(0, torn.size() / 2);  // killed while the line was written
  const std::optional<RunRecord> record = parse_run_record(text);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->header.dir, "tree/");
  EXPECT_EQ(record->header.root, "/home/u/tree/");
  EXPECT_EQ(record->header.phrase, "main\tphrase");
  EXPECT_EQ(record->header.replacement, "");
  EXPECT_EQ(record->header.root_inode, 77u);
  ASSERT_EQ(record->entries.size(), 3u);
  const KeptEntry& first = record->entries[0];
  EXPECT_EQ(first.folders, (std::vector<std::string>{"src", "sub dir"}));
  EXPECT_EQ(first.name, "file\n1");
  EXPECT_EQ(first.how, KeptAs::link);
  EXPECT_EQ(first.old_mode, 04755u);
  EXPECT_EQ(first.new_mtime_nsec, 123456789);
  EXPECT_EQ(first.old_ctime_nsec, 42);
  // Renewed by the undo of a later run that put this run's new file back.
  EXPECT_TRUE(first.placed);
  // The renewed line's values replace entry(1)'s new-file fields: device 2050 over 2049, inode
  // 3000 over 2001, size 4001 over 4000.
  EXPECT_EQ(first.new_device, 2050u);
  EXPECT_EQ(first.new_inode, 3000u);
  EXPECT_EQ(first.new_size, 4001u);
  EXPECT_EQ(first.placed_ctime_sec, 1797220300);
  EXPECT_EQ(first.placed_ctime_nsec, 7);
  EXPECT_EQ(record->entries[1].how, KeptAs::copy);
  EXPECT_TRUE(record->entries[1].dropped);
  EXPECT_FALSE(record->entries[2].placed);  // its line was torn
}

TEST(JournalRecord, RecordsWithoutAnIntactHeaderAreNotRuns) {
  const std::string head = header_lines(header());
  // The header spans several lines; first_line keeps only the first one, with its newline, to
  // build texts that start like a run but lack the rest.
  const std::string first_line = head.substr(0, head.find('\n') + 1);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"torn header", head.substr(0, head.size() - 3)},
      {"only the first line", first_line},
      {"entries before the header", first_line + kept_line(entry(1))},
      {"another format", record_line({"quillmar-undo", "2"}) + head.substr(first_line.size())},
      {"something else", record_line({"hello"}) + head},
  };
  // Each case must give no record at all, not an empty one, because a run needs its whole header
  // ahead of any entry.
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(parse_run_record(text).has_value()) << name;
  }
}

TEST(JournalRecord, FoldersBelowTheRunsFolder) {
  struct Case {
    std::string dir;
    std::string path;
    std::string name;
    std::optional<std::vector<std::string>> folders;
  };
  // folders_below yields the folders between dir and the file, or nullopt when path is not under
  // dir or does not end in name. A trailing separator on dir adds no empty folder, even when it is
  // doubled: "t//" with "t//x/a" gives {"x"}.
  const std::vector<Case> cases = {
      {"/t", "/t/a.txt", "a.txt", std::vector<std::string>{}},
      {"/t/", "/t/a.txt", "a.txt", std::vector<std::string>{}},
      {"/t", "/t/x/y/a.txt", "a.txt", std::vector<std::string>{"x", "y"}},
      {"t//", "t//x/a", "a", std::vector<std::string>{"x"}},
      {"/t", "/u/a.txt", "a.txt", std::nullopt},
      {"/t", "/t/a.txt", "b.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folders_below(c.dir, c.path, c.name), c.folders) << c.path;
  }
}

}  // namespace
}  // namespace quillmar
