#include "platform/child_exit.hpp"

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/processes.hpp"

namespace skymeter::platform {
namespace {

TEST(ChildExitTest, AnEndedChildIsSeenWithoutBeingReaped) {
  auto child = ChildProcess::start({"/bin/sh", "-c", "exit 7"}, ProcessGroup::new_group);
  EXPECT_TRUE(wait_until_child_ended(child->pid(), std::nullopt));
  // Still a zombie for its owner to reap: the exit code is there to take.
  EXPECT_FALSE(process_alive(child->pid()));
  EXPECT_EQ(child->poll(), 7);
  // Once reaped, it counts as ended at once.
  EXPECT_TRUE(wait_until_child_ended(child->pid(), std::chrono::milliseconds(0)));
}

TEST(ChildExitTest, ARunningChildOutlastsTheTimeOut) {
  auto child = ChildProcess::start({"/bin/sleep", "30"}, ProcessGroup::new_group);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_until_child_ended(child->pid(), std::chrono::milliseconds(100)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(95));
  EXPECT_FALSE(child->poll().has_value());
  child->send_signal(Signal::kill);
  EXPECT_TRUE(wait_until_child_ended(child->pid(), std::chrono::seconds(5)));
  EXPECT_EQ(child->wait(), -9);
}

}  // namespace
}  // namespace skymeter::platform
