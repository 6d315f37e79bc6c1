#include "common/csv.hpp"
#include "common/errors.hpp"
#include "config/tables.hpp"
#include "metrics/metric.hpp"
#include "platform/file_tree.hpp"
#include "platform/files.hpp"
#include "runs/active_run.hpp"
#include "runs/report_files.hpp"
#include "runs/run_manager.hpp"
#include "runs/run_rules.hpp"

namespace skymeter::runs {

namespace {

// Run folders and their files belong to the user alone, whatever the umask.
constexpr std::uint32_t file_permissions = 0600;
constexpr std::uint32_t folder_permissions = 0700;

std::string two_digits(int value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

}  // namespace

std::pair<std::shared_ptr<const Json>, std::shared_ptr<const Json>> RunManager::_records() const {
  std::lock_guard hold(lock_);
  return {config_, capabilities_};
}

void RunManager::_wait_while_probing(std::unique_lock<std::recursive_mutex>& hold) {
  condition_.wait(hold, [this] { return !probing_; });
}

std::pair<Json, Json> RunManager::_launch_inputs() {
  std::shared_ptr<const Json> config;
  std::shared_ptr<const Json> capabilities;
  {
    std::unique_lock hold(lock_);
    _wait_while_probing(hold);
    config = config_;
    capabilities = capabilities_;
  }
  return {*config, *capabilities};
}

Json RunManager::start_client(const Json& payload) {
  auto [config_copy, capabilities_copy] = _launch_inputs();
  auto built = services_.build_client_command(payload, config_copy, capabilities_copy);
  return _launch(built.arguments, built.request);
}

Json RunManager::start_server(const Json& payload) {
  auto [config_copy, capabilities_copy] = _launch_inputs();
  auto built = services_.build_server_command(payload, config_copy, capabilities_copy);
  return _launch(built.arguments, built.request);
}

Json RunManager::_launch(const std::vector<std::string>& command, const Json& request) {
  auto run = std::make_shared<ActiveRun>();
  {
    std::unique_lock hold(lock_);
    // No test starts while a settings change still probes the engines of its new executables.
    _wait_while_probing(hold);
    if (active_) throw_state_conflict("An iPerf process is already running on this node");

    run->run_name = services_.make_run_name(request);
    run->run_id = run->run_name;
    const std::tm date = platform::local_time(services_.wall_clock().seconds);
    const std::filesystem::path date_folders = std::filesystem::path(std::to_string(date.tm_year + 1900)) /
                                               two_digits(date.tm_mon + 1) / two_digits(date.tm_mday);
    const std::filesystem::path& reports_root = services_.paths.REPORTS_ROOT;
    run->run_dir = reports_root / date_folders / run->run_name;
    run->request = request;
    run->command = command;
    run->command_text = services_.command_display(command);
    run->permit_key = permit_key_in(command);

    make_reports_folders(reports_root, date_folders, platform::ExistingFolder::mode_kept);
    platform::make_folder(run->run_dir, folder_permissions);
    // A refused start takes its run folder away again, so that no empty run folder is left behind (a
    // full disk refuses every start at its first file).
    try {
      // Before any run file: a starting console finishes only folders whose lock it can take.
      run->folder_lock = platform::FolderLock::acquire(run->run_dir);
      platform::write_file(run->run_dir / "request.json", to_file_json(request));
      platform::write_file(run->run_dir / "command.txt", run->command_text + "\n");
      run->raw_file = std::make_unique<platform::OutputFile>(run->run_dir / "raw.txt", file_permissions);
      run->csv_file = std::make_unique<platform::OutputFile>(run->run_dir / "metrics.csv", file_permissions);
      run->csv_file->write(csv_row(config::CSV_FIELDS()));
      run->process = ManagedProcess::start(command, services_.paths.APP_ROOT);
    } catch (...) {
      run->raw_file.reset();
      run->csv_file.reset();
      remove_refused_run_folder(run->run_dir);
      run->folder_lock.reset();
      throw;
    }
    run->started_monotonic = services_.monotonic_clock();

    active_ = run;
    Json running = Json::object();
    running["state"] = "running";
    running["role"] = member_or_null(request, "run_type");
    running["pid"] = run->process->pid();
    running["run_id"] = run->run_id;
    running["run_name"] = run->run_name;
    running["started_at_utc"] = member_or_null(request, "started_at_utc");
    running["command"] = run->command_text;
    running["updated_at_utc"] = _now_utc();
    status_ = std::move(running);
  }

  Json reset = Json::object();
  reset["run_id"] = run->run_id;
  reset["request"] = request;
  emit("reset", reset);
  emit("status", get_status());

  try {
    _start_thread([this, run] { _read_process(run); }, "iperf-reader-" + run->run_name);
  } catch (...) {
    // Without a reader nobody would ever end the run: stop the engine and finish it here.
    terminate_managed_process(*run->process, services_.timings.stop_wait);
    _read_process(run);
    throw;
  }
  // Any client test may meet a server that accepts and then stays silent; a listener waits by design.
  if (member_or_null(request, "run_type") == "client") {
    try {
      _start_thread([this, run] { _watch_client_run(run); }, "iperf-watch-" + run->run_name);
    } catch (...) {
      // A client test may not run unwatched; the reader then ends it.
      terminate_managed_process(*run->process, services_.timings.stop_wait);
      throw;
    }
  }

  Json reply = Json::object();
  reply["ok"] = true;
  reply["run_id"] = run->run_id;
  reply["run_name"] = run->run_name;
  reply["command"] = run->command_text;
  return reply;
}

}  // namespace skymeter::runs
