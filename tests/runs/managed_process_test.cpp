/*
 * Runs short system commands as real children and checks their exit codes, their output lines and
 * the stop sequence. While a child runs, poll() is empty; afterwards it gives the exit code, or
 * the negated signal number.
 */
#include "runs/managed_process.hpp"

#include <gtest/gtest.h>

namespace skymeter::runs {
namespace {

TEST(ManagedProcessTest, TheStopSequenceLeavesAnEndedChildAlone) {
  auto process = ManagedProcess::start({"/bin/sh", "-c", "exit 4"}, {});
  EXPECT_EQ(process->wait(), 4);
  EXPECT_FALSE(process->signal_if_running(platform::Signal::interrupt));
  terminate_managed_process(*process, std::chrono::milliseconds(100));
  EXPECT_EQ(process->poll(), 4);
}

TEST(ManagedProcessTest, ASignalEndsTheChildWithItsNegativeNumber) {
  auto process = ManagedProcess::start({"/bin/sleep", "30"}, {});
  EXPECT_FALSE(process->poll().has_value());
  EXPECT_FALSE(process->wait_for(std::chrono::milliseconds(50)).has_value());
  terminate_managed_process(*process, std::chrono::milliseconds(2000));
  // SIGINT is 2: the interrupt was enough, with no kill.
  EXPECT_EQ(process->wait(), -2);
}

TEST(ManagedProcessTest, AChildThatIgnoresTheBreakEventIsKilled) {
  // An ignored signal stays ignored across exec, so the sleep ignores it too.
  auto process = ManagedProcess::start({"/bin/sh", "-c", "trap '' INT; echo ready; exec sleep 30"}, {});
  // Waiting for this line makes sure the trap is set before the interrupt arrives.
  EXPECT_EQ(process->read_line(), "ready");
  const auto started = std::chrono::steady_clock::now();
  terminate_managed_process(*process, std::chrono::milliseconds(300));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(290));
  EXPECT_EQ(process->wait(), -9);
}

TEST(ManagedProcessTest, TheWorkingFolderIsTheGivenOne) {
  auto process = ManagedProcess::start({"/bin/pwd"}, "/tmp");
  EXPECT_EQ(process->read_line(), "/tmp");
  EXPECT_EQ(process->wait(), 0);
}

}  // namespace
}  // namespace skymeter::runs
