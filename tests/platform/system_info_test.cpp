/*
 * Checks the kernel's identity: the system name exactly, but release and machine only for being
 * filled in, as they differ between hosts.
 */
#include "platform/system_info.hpp"

#include <gtest/gtest.h>

namespace skymeter::platform {
namespace {

TEST(SystemIdentity, NamesTheKernel) {
  SystemIdentity identity = system_identity();

  EXPECT_EQ(identity.system, "Linux");
  EXPECT_FALSE(identity.release.empty());
  EXPECT_FALSE(identity.machine.empty());
}

}  // namespace
}  // namespace skymeter::platform
