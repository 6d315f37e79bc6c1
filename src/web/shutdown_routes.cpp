#include "web/shutdown_routes.hpp"

#include <exception>
#include <iostream>
#include <thread>

#include "common/errors.hpp"
#include "platform/thread_name.hpp"

namespace skymeter::web {

namespace {

Json shutdown_reply(const char* message) {
  Json reply = Json::object();
  reply["ok"] = true;
  reply["message"] = message;
  return reply;
}

std::string failure_message(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Error& error) {
    return error.message();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

void report(const StopSteps& steps, const std::string& message) {
  const std::string line = "Shutdown failed: " + message;
  if (steps.report_failure) {
    steps.report_failure(line);
  } else {
    std::cerr << line + "\n" << std::flush;
  }
}

// A step that fails is told on standard error only: the client has had its reply already.
void run_step(const StopSteps& steps, const std::function<void()>& step) {
  if (!step) return;
  try {
    step();
  } catch (...) {
    report(steps, failure_message(std::current_exception()));
  }
}

void ordered_stop(const StopSteps& steps, std::chrono::milliseconds wait) {
  std::this_thread::sleep_for(wait);
  // The loop is stopped even when the run manager could not stop its test: the entry point's
  // closing steps stop it once more.
  run_step(steps, steps.stop_run_manager);
  run_step(steps, steps.stop_accept_loop);
}

void start_named(const char* name, void (*body)(const StopSteps&), StopSteps steps) {
  std::thread([name, body, steps = std::move(steps)] {
    platform::name_current_thread(name);
    body(steps);
  }).detach();
}

}  // namespace

AcceptLoopSlot ACCEPT_LOOP;

bool is_loopback_client(std::string_view client_address) {
  return client_address == "127.0.0.1" || client_address == "::1";
}

Json accept_system_shutdown(std::string_view client_address) {
  if (!is_loopback_client(client_address)) throw_permission_denied(SYSTEM_SHUTDOWN_REFUSED);
  return shutdown_reply(SYSTEM_SHUTDOWN_ACCEPTED);
}

Json accept_instance_shutdown(std::string_view token, const instance::SingleInstanceManager* guard) {
  if (guard == nullptr || !guard->authorize_shutdown(token)) throw_permission_denied(INSTANCE_SHUTDOWN_REFUSED);
  return shutdown_reply(INSTANCE_SHUTDOWN_ACCEPTED);
}

void shutdown_system(const StopSteps& steps) { ordered_stop(steps, SYSTEM_SHUTDOWN_WAIT); }

void shutdown_instance(const StopSteps& steps) { ordered_stop(steps, INSTANCE_SHUTDOWN_WAIT); }

void start_system_shutdown(StopSteps steps) { start_named(SYSTEM_SHUTDOWN_THREAD, shutdown_system, std::move(steps)); }

void start_instance_shutdown(StopSteps steps) {
  start_named(INSTANCE_SHUTDOWN_THREAD, shutdown_instance, std::move(steps));
}

std::vector<Route> shutdown_routes(runs::RunManager& manager) {
  runs::RunManager* runs = &manager;
  const auto steps = [runs] { return StopSteps{[runs] { runs->stop(); }, [] { ACCEPT_LOOP.stop(); }, nullptr}; };
  std::vector<Route> routes;
  routes.push_back(Route{"/api/system/shutdown", PathMatch::exact, [steps](Handler& handler, const RouteRequest&) {
    // A reply that cannot be written throws here, and then nothing is stopped.
    handler.send_json(accept_system_shutdown(handler.client_address()));
    start_system_shutdown(steps());
  }});
  routes.push_back(Route{"/api/instance/shutdown", PathMatch::exact,
                         [steps, runs](Handler& handler, const RouteRequest&) {
    const std::string token = handler.request().header(instance::INSTANCE_TOKEN_HEADER).value_or(std::string());
    const std::shared_ptr<instance::SingleInstanceManager> guard = instance::INSTANCE_MANAGER.get();
    Json reply = accept_instance_shutdown(token, guard.get());
    // The newer copy tells its user which test the hand-over stops.
    const Json status = runs->get_status();
    if (json_member(status, "active") == true && json_member(status, "run_id").is_string()) {
      reply["run_id"] = status["run_id"];
    }
    handler.send_json(reply);
    start_instance_shutdown(steps());
  }});
  return routes;
}

void AcceptLoopSlot::install(std::function<void()> stop_accept_loop) {
  std::lock_guard hold(mutex_);
  stop_ = std::move(stop_accept_loop);
}

void AcceptLoopSlot::clear() {
  // Waits for a stop in progress, so that the server is never used after the caller lets it go.
  std::lock_guard hold(mutex_);
  stop_ = nullptr;
}

void AcceptLoopSlot::stop() {
  std::lock_guard hold(mutex_);
  if (stop_) stop_();
}

}  // namespace skymeter::web
