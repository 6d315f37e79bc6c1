/*
 * Names a thread and reads the name back from /proc: of its 30 bytes Linux keeps 15, the sixteenth
 * being the terminator.
 */
#include "platform/thread_name.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

namespace skymeter::platform {
namespace {

TEST(ThreadNameTest, TheSystemKeepsTheFirstFifteenBytes) {
  std::string seen;
  // A thread of its own keeps the test runner's name unchanged.
  std::thread([&seen] {
    name_current_thread("iperf-reader-20260101_000000_x");
    std::ifstream comm("/proc/thread-self/comm");
    std::getline(comm, seen);
  }).join();
  EXPECT_EQ(seen, "iperf-reader-20");
}

}  // namespace
}  // namespace skymeter::platform
