/*
 * Ends a running engine, either on request or when the watcher finds it overdue. Both paths first
 * record why on the run and then terminate the process; neither clears the active run, which
 * _wait_until_finalised waits to see replaced or gone. The process is terminated without holding
 * `lock_`.
 */
#include <algorithm>
#include <exception>

#include "common/errors.hpp"
#include "runs/active_run.hpp"
#include "runs/run_manager.hpp"
#include "runs/run_rules.hpp"

namespace skymeter::runs {

Json RunManager::stop() {
  std::shared_ptr<ActiveRun> stopped;
  return _stop(stopped);
}

bool RunManager::stop_and_wait_until_finalised(std::chrono::milliseconds bound) {
  std::shared_ptr<ActiveRun> stopped;
  std::exception_ptr failure;
  try {
    _stop(stopped);
  } catch (...) {
    // The reader may still finish the run; the failure is told once it had its chance.
    failure = std::current_exception();
  }
  // _stop fills in `stopped` before it terminates anything, so the wait also happens after a
  // failed termination.
  const bool finalised = !stopped || _wait_until_finalised(stopped, bound);
  if (failure) std::rethrow_exception(failure);
  return finalised;
}

// Call it without holding `lock_`: the mutex is recursive and the wait releases one level only, so
// an outer hold would keep the run from being finalised.
bool RunManager::_wait_until_finalised(const std::shared_ptr<ActiveRun>& run, std::chrono::milliseconds bound) {
  std::unique_lock hold(lock_);
  return condition_.wait_for(hold, bound, [&] { return active_ != run; });
}

Json RunManager::_stop(std::shared_ptr<ActiveRun>& run) {
  {
    std::lock_guard hold(lock_);
    if (!active_) {
      Json reply = Json::object();
      reply["ok"] = true;
      reply["message"] = "No managed iPerf process is running";
      return reply;
    }
    run = active_;
    // Set before the process is ended, because settle_final_state would otherwise judge the exit
    // as a failure.
    run->stop_requested = true;
    Json fields = Json::object();
    fields["state"] = "stopping";
    fields["run_id"] = run->run_id;
    // set_status takes `lock_` again, which works because the mutex is recursive.
    set_status(fields);
  }
  Json reply = Json::object();
  reply["ok"] = true;
  try {
    terminate_managed_process(*run->process, services_.timings.stop_wait);
    reply["message"] = "Stop requested";
  } catch (const Error& error) {
    // A process that is already gone still gets an ok reply.
    if (error.kind() != ErrorKind::not_found) throw;
    reply["message"] = "Process already exited";
  }
  reply["run_id"] = run->run_id;
  return reply;
}

void RunManager::_watch_client_run(const std::shared_ptr<ActiveRun>& run) {
  const RunTimings& timings = services_.timings;
  // The first measurement comes one report interval after the start: a test that reports every
  // minute is not stuck after twelve seconds.
  double startup_limit = timings.startup_limit_s;
  try {
    // With the default limit, an interval of 60 allows 12 + 59 = 71 seconds; an unreadable one
    // keeps 12.
    startup_limit += std::max(0.0, report_interval(run->request) - 1.0);
  } catch (const Error&) {
  }
  while (true) {
    {
      std::unique_lock hold(threads_mutex_);
      // Serves as the pause between checks, yet ends at once when the manager is being destroyed.
      if (threads_done_.wait_for(hold, timings.watch_period, [this] { return closing_; })) return;
    }
    {
      std::lock_guard hold(lock_);
      if (active_ != run) return;
    }
    if (run->process->poll()) return;
    const double now = services_.monotonic_clock();
    const double measurement_started = run->measurement_started_monotonic.load();
    if (measurement_started == 0.0 && now - run->started_monotonic > startup_limit) {
      // Recorded before the termination, and an earlier reason is kept.
      run->set_failure_reason_if_unset("startup_timeout");
      terminate_managed_process(*run->process, timings.stop_wait);
      return;
    }
    // No planned duration becomes 0.0, which switches this limit off. With 10 seconds planned and
    // the default grace, the run is ended once 18 have passed since measuring began.
    const double duration = planned_duration(run->request).value_or(0.0);
    if (duration > 0.0 && measurement_started != 0.0 &&
        now - measurement_started > duration + timings.duration_grace_s) {
      run->set_failure_reason_if_unset("run_timeout");
      terminate_managed_process(*run->process, timings.stop_wait);
      return;
    }
  }
}

}  // namespace skymeter::runs
