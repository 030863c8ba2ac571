#include "platform/process_events.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/paths.h"

namespace quillmar::platform {
namespace {

// On Linux the events block the stop signals of the whole test process, and every program the
// later tests start would inherit the block; the tool's own terminal tests cover them there.
bool skip_on_linux() {
  return path_separator() == '/';
}
constexpr const char* k_linux_reason =
    "on Linux the events block the stop signals of the whole test process, which the programs "
    "started by later tests would inherit; the end-to-end terminal tests cover them";

TEST(ProcessEvents, WaitsEndAtTheTimeOrAtTheEndOfTheRun) {
  if (skip_on_linux()) GTEST_SKIP() << k_linux_reason;
  ProcessEvents events;
  EXPECT_EQ(events.wait(false, 0), WaitOutcome::timeout);
  EXPECT_EQ(events.wait(false, 20), WaitOutcome::timeout);
  // Signalled from another thread, as the last worker of a run does.
  std::thread worker([&events] { events.signal_run_finished(); });
  worker.join();
  EXPECT_EQ(events.wait(false, -1), WaitOutcome::run_finished);
  // The end of the run stays signalled for every later wait, also one that watches keys.
  EXPECT_EQ(events.wait(true, 0), WaitOutcome::run_finished);
  EXPECT_EQ(events.wait(false, -1), WaitOutcome::run_finished);
  EXPECT_EQ(events.stop_signal(), 0);
}

TEST(ProcessEvents, ANewInstanceStartsWithTheRunNotFinished) {
  if (skip_on_linux()) GTEST_SKIP() << k_linux_reason;
  {
    ProcessEvents first;
    first.signal_run_finished();
    EXPECT_EQ(first.wait(false, 0), WaitOutcome::run_finished);
  }
  ProcessEvents second;
  EXPECT_EQ(second.wait(false, 0), WaitOutcome::timeout);
}

TEST(ProcessEvents, ExitStatusesFollowTheSystemsConventions) {
  if (path_separator() == '\\') {
    // STATUS_CONTROL_C_EXIT for every stop; no SIGPIPE convention for a closed output.
    EXPECT_EQ(static_cast<unsigned>(stop_exit_status(2)), 0xC000013Au);
    EXPECT_EQ(static_cast<unsigned>(stop_exit_status(15)), 0xC000013Au);
    EXPECT_EQ(closed_output_exit_status(), 2);
  } else {
    EXPECT_EQ(stop_exit_status(2), 130);
    EXPECT_EQ(stop_exit_status(15), 143);
    EXPECT_EQ(closed_output_exit_status(), 141);
  }
  EXPECT_GE(open_file_limit(), 16u);
}

}  // namespace
}  // namespace quillmar::platform
