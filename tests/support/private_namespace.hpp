#pragma once
// A network namespace of a test's own, made and removed with the ip command, in which a program such
// as the built console runs through "ip netns exec" (which mounts the namespace's own sysfs) and
// which the test's own connections and look-ups join from a thread of their own.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/network_namespace.hpp"
#include "platform/process.hpp"

namespace skymeter::testing {

class PrivateNamespace {
 public:
  explicit PrivateNamespace(const std::string& purpose) {
    static std::atomic<int> counter{0};
    name_ = "skymeter-" + purpose + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    if (::geteuid() != 0) {
      problem_ = "network namespaces need root";
    } else if (!ip({"netns", "add", name_})) {
      problem_ = "ip netns is not available: " + problem_;
    } else {
      made_ = true;
    }
  }
  ~PrivateNamespace() {
    if (made_) ip({"netns", "del", name_});
  }
  PrivateNamespace(const PrivateNamespace&) = delete;
  PrivateNamespace& operator=(const PrivateNamespace&) = delete;

  // False when the namespace could not be made; `problem()` says why.
  bool made() const { return made_; }
  const std::string& problem() const { return problem_; }
  const std::string& name() const { return name_; }

  // Runs "ip -n <namespace>" with the arguments; false where it fails, with its error in `problem()`.
  bool run_ip(const std::vector<std::string>& arguments) {
    std::vector<std::string> inside = {"-n", name_};
    inside.insert(inside.end(), arguments.begin(), arguments.end());
    return ip(inside);
  }

  // The command that runs a program inside the namespace.
  std::vector<std::string> launcher() const { return {"ip", "netns", "exec", name_}; }

  // Runs the body on a thread inside the namespace; the sockets it opens and the threads it starts
  // are there too, while the rest of the process stays outside.
  void inside(const std::function<void()>& body) {
    std::thread worker([&] {
      platform::join_network_namespace(name_);
      body();
    });
    worker.join();
  }

 private:
  bool ip(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "ip");
    try {
      platform::CompletedProcess done = platform::run_process(arguments, {}, std::chrono::seconds(10));
      problem_ = done.standard_error;
      return done.exit_status == 0 && !done.timed_out;
    } catch (const std::exception& error) {
      problem_ = error.what();
      return false;
    }
  }

  std::string name_;
  std::string problem_;
  bool made_ = false;
};

}  // namespace skymeter::testing
