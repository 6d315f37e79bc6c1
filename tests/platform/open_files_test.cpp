#include "platform/open_files.hpp"

// The test lowers its own limit with the system call itself, and puts it back.
#include <sys/resource.h>

#include <gtest/gtest.h>

namespace skymeter::platform {
namespace {

TEST(OpenFileLimit, RaisingTakesTheSoftLimitToTheHardLimit) {
  rlimit original = {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max < 256) GTEST_SKIP() << "the hard limit is too low to lower the soft one";
  rlimit lowered = original;
  lowered.rlim_cur = 200;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  ASSERT_EQ(open_file_limit()->soft, 200u);

  const std::optional<OpenFileLimit> raised = raise_open_file_limit();
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->soft, raised->hard);
  EXPECT_EQ(raised->hard, static_cast<std::uint64_t>(original.rlim_max));
  EXPECT_EQ(open_file_limit()->soft, raised->hard);
  ::setrlimit(RLIMIT_NOFILE, &original);
}

}  // namespace
}  // namespace skymeter::platform
