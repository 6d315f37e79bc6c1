#pragma once
// A scripted system for the guard: a listener table, processes, a clock that sleeping moves on,
// recorded hand-over requests and ended process trees. The lock is the real flock in a test folder.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/http_client.hpp"
#include "instance_manager/instance_manager.hpp"

namespace skymeter::testing {

inline constexpr int OWN_PID = 4000;
inline constexpr const char* TEST_TOKEN = "own-token-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
inline constexpr const char* PROGRAM = "/opt/skymeter/skymeter";

struct FakeSystem {
  double now = 100.0;
  std::vector<int> listening;
  int listener_queries = 0;
  // A socket on the port whose owner cannot be seen, as another user's listener.
  bool hidden_listener = false;
  int port_queries = 0;
  std::map<int, std::vector<std::string>> arguments;
  std::map<int, std::filesystem::path> executables;
  std::set<int> running_this_program;
  std::vector<HttpRequest> requests;
  std::function<void(const HttpRequest&)> on_request;
  // The body of every hand-over reply.
  std::string reply_body = "{\"ok\":true,\"message\":\"Instance shutdown accepted\"}";
  std::vector<int> ended;
  std::vector<double> ended_at;
  std::function<void(int pid)> on_end;
  int busy_attempts = 0;  // attempts that find the lock busy before the real lock is tried
  int lock_attempts = 0;
  std::vector<double> lock_attempted_at;
  std::ostringstream output;

  instance::InstanceFacilities facilities() {
    instance::InstanceFacilities facilities;
    facilities.listening_process_ids = [this](int) {
      ++listener_queries;
      return listening;
    };
    facilities.port_listening = [this](int) {
      ++port_queries;
      return hidden_listener || !listening.empty();
    };
    facilities.process_executable = [this](int pid) -> std::optional<std::filesystem::path> {
      const auto found = executables.find(pid);
      if (found == executables.end()) return std::nullopt;
      return found->second;
    };
    facilities.process_arguments = [this](int pid) -> std::optional<std::vector<std::string>> {
      const auto found = arguments.find(pid);
      if (found == arguments.end()) return std::nullopt;
      return found->second;
    };
    facilities.runs_executable = [this](int pid, const std::filesystem::path& executable) {
      return executable == PROGRAM && running_this_program.contains(pid);
    };
    facilities.end_process_tree = [this](int pid) {
      ended.push_back(pid);
      ended_at.push_back(now);
      if (on_end) on_end(pid);
    };
    facilities.try_lock = [this](const std::filesystem::path& path) -> std::optional<platform::FileLock> {
      ++lock_attempts;
      lock_attempted_at.push_back(now);
      if (busy_attempts > 0) {
        --busy_attempts;
        return std::nullopt;
      }
      return platform::FileLock::try_acquire(path);
    };
    facilities.send_request = [this](const HttpRequest& request) {
      requests.push_back(request);
      if (on_request) on_request(request);
      HttpResult result;
      result.response.status = 200;
      result.response.body = reply_body;
      return result;
    };
    facilities.monotonic_seconds = [this] { return now; };
    facilities.sleep_seconds = [this](double seconds) { now += seconds; };
    facilities.new_token = [] { return std::string(TEST_TOKEN); };
    facilities.own_process_id = OWN_PID;
    facilities.executable = PROGRAM;
    facilities.output = &output;
    return facilities;
  }
};

}  // namespace skymeter::testing
