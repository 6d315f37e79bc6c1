#pragma once
// Two network namespaces of a test's own joined by a veth pair, made and removed with the ip
// command, so that real links and addresses stay private to the test.

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace skymeter::testing {

class NamespacePairTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& name : namespaces_) ip({"netns", "del", name});
  }

  // Makes the namespaces `near_` and `far_`, and a veth pair with its end `near_link` in the one
  // and `far_link` in the other. Skips the test where the machine allows neither; the caller
  // returns when the test is skipped or has failed.
  void add_namespace_pair(const std::string& near_link, const std::string& far_link) {
    if (!ip({"netns", "add", near_})) GTEST_SKIP() << "ip netns is not available (it needs root): " << last_error_;
    namespaces_.push_back(near_);
    ASSERT_TRUE(ip({"netns", "add", far_})) << last_error_;
    namespaces_.push_back(far_);
    if (!ip({"-n", near_, "link", "add", near_link, "type", "veth", "peer", "name", far_link, "netns", far_})) {
      GTEST_SKIP() << "veth pairs are not available: " << last_error_;
    }
  }

  // Runs "ip" with the arguments; false where it fails, with its error text in `last_error_`.
  bool ip(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "ip");
    try {
      platform::CompletedProcess done = platform::run_process(arguments, {}, std::chrono::seconds(10));
      last_error_ = done.standard_error;
      return done.exit_status == 0 && !done.timed_out;
    } catch (const std::exception& error) {
      last_error_ = error.what();
      return false;
    }
  }

  std::string near_;
  std::string far_;
  std::vector<std::string> namespaces_;
  std::string last_error_;
};

}  // namespace skymeter::testing
