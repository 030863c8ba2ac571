/*
 * Checks for a tool driven on a pseudo-terminal: the terminal flags read through PtyRun tell
 * single-key mode from line mode, and /proc shows which files the child holds. Each wait polls
 * every 2 ms and stops when the process ends or after about 60 s.
 */
#include "support/terminal_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace quillmar::test {

namespace {

// Line editing and echo: single-key mode clears both, and restoring the terminal sets both again.
constexpr tcflag_t k_line_mode = ICANON | ECHO;

}  // namespace

std::string default_echo(const std::string& dir, const std::string& ss, const std::string& sr) {
  return "Your replace parameters:\n\nSearch dir " + dir +
         "\nMask *.*\nPhrase in file to search \"" + ss + "\"\nReplace with \"" + sr +
         "\"\nSearch in subfolders\nCase insensitive\nShow results\nDo replace? (Y)";
}

void expect_waiting_for_a_key(PtyRun& run) {
  EXPECT_TRUE(run.running());
  termios now{};
  ASSERT_TRUE(run.terminal_settings(now));
  EXPECT_EQ(now.c_lflag & k_line_mode, 0u);
}

void expect_terminal_restored(PtyRun& run) {
  termios now{};
  ASSERT_TRUE(run.terminal_settings(now));
  EXPECT_EQ(now.c_lflag & k_line_mode, k_line_mode);
  EXPECT_FALSE(run.input_left_unread());
}

bool wait_for_single_keys(PtyRun& run) {
  for (int i = 0; i < 30000 && run.running(); ++i) {  // a safety limit only: 60 s
    termios now{};
    // Only ICANON is awaited, so echo may still be on when this returns true.
    if (run.terminal_settings(now) && (now.c_lflag & ICANON) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool wait_until_open(PtyRun& run, const std::string& path) {
  struct stat wanted {};
  if (::stat(path.c_str(), &wanted) != 0) return false;
  // Each /proc fd entry is a link; stat follows it, so a matching device and inode mean the child
  // holds the file.
  const std::string fds = "/proc/" + std::to_string(run.pid()) + "/fd";
  for (int i = 0; i < 30000 && run.running(); ++i) {  // a safety limit only: 60 s
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
      struct stat held {};
      if (::stat(entry.path().c_str(), &held) == 0 && held.st_ino == wanted.st_ino &&
          held.st_dev == wanted.st_dev) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace quillmar::test
