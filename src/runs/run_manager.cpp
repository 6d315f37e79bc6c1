#include "runs/run_manager.hpp"

#include <algorithm>
#include <thread>

#include "common/errors.hpp"
#include "common/text_form.hpp"
#include "config/validators.hpp"
#include "platform/file_modes.hpp"
#include "platform/files.hpp"
#include "platform/thread_name.hpp"
#include "runs/active_run.hpp"
#include "runs/report_files.hpp"
#include "runs/run_rules.hpp"

namespace skymeter::runs {

RunManager::RunManager() : RunManager(default_manager_services()) {}

RunManager::RunManager(ManagerServices services) : services_(std::move(services)) {
  status_ = Json::object();
  status_["state"] = "idle";
  status_["updated_at_utc"] = _now_utc();
  config_ = std::make_shared<const Json>(services_.load_config());
  capabilities_ = std::make_shared<const Json>(services_.detect_capabilities(*config_));
  // Owner-only also when an earlier start left the folder open to others, since it holds every stored
  // run; a reports folder that is a link is refused, so the start says which folder and why.
  make_reports_folders(services_.paths.REPORTS_ROOT, {}, platform::ExistingFolder::narrowed);
}

RunManager::~RunManager() {
  try {
    stop();
  } catch (...) {
    // A manager that goes away must still wait for its threads below.
  }
  std::unique_lock hold(threads_mutex_);
  closing_ = true;
  threads_done_.notify_all();
  threads_done_.wait(hold, [this] { return live_threads_ == 0; });
}

std::string RunManager::_now_utc() const { return config::utc_iso(services_.wall_clock()); }

void RunManager::_start_thread(std::function<void()> body, const std::string& name) {
  {
    std::lock_guard hold(threads_mutex_);
    ++live_threads_;
  }
  try {
    std::thread([this, body = std::move(body), name] {
      platform::name_current_thread(name);
      try {
        body();
      } catch (...) {
        // The bodies handle their own failures; nothing may end the process from here.
      }
      std::lock_guard hold(threads_mutex_);
      --live_threads_;
      threads_done_.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard hold(threads_mutex_);
    --live_threads_;
    throw;
  }
}

void RunManager::emit(std::string_view event_type, const Json& data) {
  // Written once for every reader, before the event is queued.
  events_.push(event_type, std::make_shared<const std::string>(to_wire_json(data)));
}

void RunManager::set_status(const Json& fields) {
  Json copy;
  {
    std::lock_guard hold(lock_);
    for (const auto& [key, value] : fields.items()) status_[key] = value;
    status_["updated_at_utc"] = _now_utc();
    copy = status_;
  }
  emit("status", copy);
}

Json RunManager::get_status() const {
  Json view;
  std::shared_ptr<const ActiveRun> active;
  double now = 0.0;
  {
    // The stored record and the active run are taken in one hold; what the view reads of the run
    // afterwards never changes or is read in one indivisible step.
    std::lock_guard hold(lock_);
    view = status_;
    active = active_;
    now = services_.monotonic_clock();
  }
  view["active"] = active != nullptr;
  if (!active) return view;
  const ActiveRun& run = *active;
  view["run_id"] = run.run_id;
  view["run_name"] = run.run_name;
  view["request"] = run.request;
  view["elapsed_s"] = rounded_seconds(now - run.started_monotonic);
  const double measurement_started = run.measurement_started_monotonic.load();
  view["phase"] = measurement_started == 0.0 ? "starting" : "active";
  if (auto reason = run.failure_reason(); !reason.empty()) view["failure_reason"] = reason;
  const Json duration = member_or_null(run.request, "duration");
  if (truth_value(duration)) {
    view["duration"] = duration;
    if (measurement_started == 0.0) {
      view["progress_pct"] = 0.0;
    } else {
      const double measured = std::max(0.0, now - measurement_started);
      view["measurement_elapsed_s"] = rounded_seconds(measured);
      const auto planned = planned_duration(run.request);
      const double progress = planned ? std::min(99.0, measured / *planned * 100.0) : 0.0;
      view["progress_pct"] = rounded_seconds(progress);
    }
  }
  return view;
}

std::vector<EventRecord> RunManager::get_events_since(std::int64_t since, double timeout, std::size_t most) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(std::max(0.0, timeout)));
  return events_.since(since, deadline, most);
}

Json RunManager::config() const { return *_records().first; }

Json RunManager::capabilities() const { return *_records().second; }

void RunManager::replace_capabilities(Json capabilities) {
  // After a probe of a settings change still in progress, never overwritten by it.
  std::lock_guard changing(settings_mutex_);
  auto replacement = std::make_shared<const Json>(std::move(capabilities));
  std::lock_guard hold(lock_);
  capabilities_ = std::move(replacement);
}

namespace {

RunManager* process_manager = nullptr;
std::mutex process_manager_mutex;

}  // namespace

RunManager& create_manager() {
  std::lock_guard hold(process_manager_mutex);
  // Never destroyed: at exit nobody waits for the reader and watcher threads.
  if (process_manager == nullptr) process_manager = new RunManager();
  return *process_manager;
}

RunManager& MANAGER() {
  std::lock_guard hold(process_manager_mutex);
  if (process_manager == nullptr) throw_other_failure("The run manager has not been created");
  return *process_manager;
}

}  // namespace skymeter::runs
