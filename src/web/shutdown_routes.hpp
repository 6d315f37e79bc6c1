#pragma once
// The two ways to end the running copy from outside: quit from the local browser interface and
// the hand-over request of a newer copy. Each answers first; a background thread then stops the
// run manager and the accept loop, and the entry point runs its closing steps.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "instance_manager/instance_manager.hpp"
#include "runs/run_manager.hpp"
#include "web/handler.hpp"

namespace skymeter::web {

inline constexpr const char* SYSTEM_SHUTDOWN_ACCEPTED = "Skymeter shutdown accepted";
inline constexpr const char* SYSTEM_SHUTDOWN_REFUSED = "Quit is available only from the local Skymeter interface";
inline constexpr const char* INSTANCE_SHUTDOWN_ACCEPTED = "Instance shutdown accepted";
inline constexpr const char* INSTANCE_SHUTDOWN_REFUSED = "Unauthorized instance shutdown request";

inline constexpr const char* SYSTEM_SHUTDOWN_THREAD = "system-shutdown";
inline constexpr const char* INSTANCE_SHUTDOWN_THREAD = "instance-shutdown";
inline constexpr std::chrono::milliseconds SYSTEM_SHUTDOWN_WAIT{150};
inline constexpr std::chrono::milliseconds INSTANCE_SHUTDOWN_WAIT{100};

// Exactly "127.0.0.1" or "::1": another address of 127.0.0.0/8 or an IPv4 address in IPv6 form is
// not taken as the local interface.
bool is_loopback_client(std::string_view client_address);

// The ShutdownReply {ok: true, message} for a loopback client; otherwise fails as permission
// denied (403) with "Quit is available only from the local Skymeter interface".
Json accept_system_shutdown(std::string_view client_address);

// The ShutdownReply when a guard is installed and authorises the token of the request header
// (the empty text when it is absent); otherwise fails as permission denied (403) with
// "Unauthorized instance shutdown request". A token outside ASCII fails as the guard says (other failure).
Json accept_instance_shutdown(std::string_view token, const instance::SingleInstanceManager* guard);

// The ordered stop after an accepted request.
struct StopSteps {
  std::function<void()> stop_run_manager;
  // Asks the accept loop to end and waits until it has.
  std::function<void()> stop_accept_loop;
  // Where a failure inside the stop is told; standard error when not given.
  std::function<void(const std::string& message)> report_failure;
};

// The bodies of the two background threads: wait (0.15 s or 0.1 s), stop the run manager, then
// stop the accept loop. A failure of the first step is reported and the loop is still stopped.
void shutdown_system(const StopSteps& steps);
void shutdown_instance(const StopSteps& steps);

// Starts the named background thread that runs the body; nothing waits for it. Called only once
// the accepted reply has been written.
void start_system_shutdown(StopSteps steps);
void start_instance_shutdown(StopSteps steps);

// Where the routes find the accept loop's stop: the entry point installs it once the server is
// bound and clears it before the server goes away.
class AcceptLoopSlot {
 public:
  void install(std::function<void()> stop_accept_loop);
  void clear();
  // Stops the installed loop and waits for its end; does nothing when none is installed.
  void stop();

 private:
  std::mutex mutex_;
  std::function<void()> stop_;
};

extern AcceptLoopSlot ACCEPT_LOOP;

// POST "/api/system/shutdown" and "/api/instance/shutdown": each answers, and only once its reply
// is written starts the stop of the run manager and of the loop in ACCEPT_LOOP. The hand-over's
// reply adds `run_id` when a test is running, the test it stops.
std::vector<Route> shutdown_routes(runs::RunManager& manager);

}  // namespace skymeter::web
