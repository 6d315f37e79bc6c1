#pragma once
// The run manager: the one owner of the configuration in memory, the engine capabilities, the
// running test, the status record and the event ring. Every other subsystem reaches a test run
// through its operations.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "config/paths.hpp"
#include "engines/command_context.hpp"
#include "platform/clock.hpp"
#include "platform/open_folder.hpp"
#include "runs/event_ring.hpp"

namespace skymeter::runs {

struct ActiveRun;

// How long stopping and the run watcher wait; tests shorten them.
struct RunTimings {
  std::chrono::milliseconds stop_wait{3000};
  std::chrono::milliseconds watch_period{500};
  double startup_limit_s = 12.0;
  double duration_grace_s = 8.0;
};

// What the manager takes from the machine and from the neighbouring subsystems.
struct ManagerServices {
  config::FolderPaths paths;
  std::function<Json()> load_config;
  std::function<void(const Json& config)> save_config;
  std::function<Json(const Json& config)> detect_capabilities;
  std::function<Json()> load_public_servers;
  std::function<engines::BuiltCommand(const Json& payload, const Json& config, const Json& capabilities)>
      build_client_command;
  std::function<engines::BuiltCommand(const Json& payload, const Json& config, const Json& capabilities)>
      build_server_command;
  std::function<std::string(const Json& request)> make_run_name;
  std::function<std::string(const std::vector<std::string>& arguments)> command_display;
  platform::WallClock wall_clock = platform::wall_now;
  std::function<double()> monotonic_clock = platform::monotonic_seconds;
  RunTimings timings;
};

// The process-wide folders, the configuration store, the real engines and the real clocks.
ManagerServices default_manager_services();

class RunManager {
 public:
  // Loads the configuration (a first start writes "config.json"), probes both engines and creates
  // the reports folder; a failure of either file step passes to the caller, as does a reports folder
  // that is a symbolic link (refused with a message naming it).
  RunManager();
  explicit RunManager(ManagerServices services);
  // Stops a test that still runs and waits for its threads; the process-wide manager is never
  // destroyed, so at exit nobody waits for them.
  ~RunManager();
  RunManager(const RunManager&) = delete;
  RunManager& operator=(const RunManager&) = delete;

  // Queues one event and wakes every waiter; `data` must be a record. Takes none of the manager's locks.
  void emit(std::string_view event_type, const Json& data);
  // Merges the fields of `fields` (a record) into the status, stamps it, and queues a copy.
  void set_status(const Json& fields);
  // The live view of the status: a new record owned by the caller.
  Json get_status() const;

  // config, profiles, capabilities, public_servers.
  Json get_config_payload() const;
  // Both fail with the invalid value of validate_config; update_config also with the state
  // conflict "Stop the active iPerf process before changing settings"; a failed save passes on.
  Json update_config(const Json& payload);
  Json update_transports(const Json& payload);

  // The LaunchReply: ok, run_id, run_name, command. Fails with the builder's error, the state
  // conflict "An iPerf process is already running on this node", or the system's error.
  Json start_client(const Json& payload);
  Json start_server(const Json& payload);

  // The StopReply: ok, message and, when a run was active, run_id.
  Json stop();
  // The stop at shut-down: stops a test that still runs, then waits at most `bound` until its reader
  // has finalised it (every run file written, the run listed), so that ending the process never
  // loses a run. True when no run was left unfinished; a failure of the stop passes on after the wait.
  bool stop_and_wait_until_finalised(std::chrono::milliseconds bound);

  // The events with an id above `since`, oldest first and at most `most` of them, waiting up to
  // `timeout` seconds for one; a position beyond the newest id gets a "reset" at once (EventRing::since).
  std::vector<EventRecord> get_events_since(std::int64_t since, double timeout = 15.0,
                                            std::size_t most = EVENT_RING_SIZE);

  // The ReportEntry records, newest first.
  Json list_reports() const;
  // The DeleteReply: ok, run_id. Fails as report_dir does, or with the state conflict "This report
  // belongs to a test that is still running", or with the file system's error.
  Json delete_report(const Json& run_id);
  // The run folder's real path. No link in the reports tree is followed: a reports folder or a run
  // folder that is a link is refused, and a date folder that is one is not searched. Fails (not found)
  // with "Invalid report id", "Report not found" or "Invalid report path".
  std::filesystem::path report_dir(const Json& run_id) const;
  // The run folder of report_dir held open, reached from the reports folder without following a
  // link; fails as report_dir does, and with "Invalid report path" when a level turned into a link.
  platform::OpenFolder open_report_folder(const Json& run_id) const;
  // The BatchDeleteReply (ok, deleted, failed) for a list of run ids: the first 500 entries, empty
  // ones skipped, each text once; every failure is collected as a DeleteFailure (run_id, error).
  Json delete_reports(const Json& run_ids);

  // At start-up: finishes every run folder that a console which stopped unexpectedly left without
  // "summary.json", from what the folder holds: its output read as the reader reads it, the run
  // "failed" with the reason "console_stopped", every run file written. A folder that a running
  // console (this one or another) still writes is left alone, and nothing below the reports folder
  // is reached or written through a link. Returns the ids of the runs finished; never fails.
  std::vector<std::string> finish_unfinished_runs();

  // Snapshots taken under the lock; both records are only ever replaced whole.
  Json config() const;
  Json capabilities() const;
  // The engine installation stores freshly probed capabilities through this.
  void replace_capabilities(Json capabilities);

  // The reports folder in use.
  const std::filesystem::path& reports_root() const { return services_.paths.REPORTS_ROOT; }

 private:
  // The configuration and capabilities taken together in one hold of the lock.
  std::pair<std::shared_ptr<const Json>, std::shared_ptr<const Json>> _records() const;
  // The same for a launch, which first waits while a settings change probes the engines, so that
  // it never sees new settings with the capabilities of the old executables.
  std::pair<Json, Json> _launch_inputs();
  // Waits, holding `hold`, until no settings change is probing the engines.
  void _wait_while_probing(std::unique_lock<std::recursive_mutex>& hold);
  // Ends the probe of a settings change: stores `probed` when given and lets waiting launches go on.
  void _end_probing(Json* probed);
  Json _launch(const std::vector<std::string>& command, const Json& request);
  void _read_process(const std::shared_ptr<ActiveRun>& run);
  void _watch_client_run(const std::shared_ptr<ActiveRun>& run);
  // The stop itself; `stopped` receives the run it found active.
  Json _stop(std::shared_ptr<ActiveRun>& stopped);
  // Waits until `run` is no longer the active run, at most `bound`; true when it is not.
  bool _wait_until_finalised(const std::shared_ptr<ActiveRun>& run, std::chrono::milliseconds bound);
  void _write_report_files(ActiveRun& run, const Json& summary);
  // Finishes one unfinished run folder, held locked by the caller.
  void _finish_unfinished_run(const platform::OpenFolder& folder);
  void _finish(const std::shared_ptr<ActiveRun>& run, const std::string& state, const Json& exit_code,
               const Json& summary);
  void _start_thread(std::function<void()> body, const std::string& name);
  std::string _now_utc() const;

  ManagerServices services_;
  mutable std::recursive_mutex lock_;
  // Wakes a launch waiting for a settings probe and a shut-down waiting for the run's end; event
  // readers sleep on the ring instead.
  mutable std::condition_variable_any condition_;
  std::shared_ptr<ActiveRun> active_;
  Json status_;
  // Guarded by nothing of the manager's: it orders its producers itself, and its readers take no
  // lock, so that the reader thread never waits for the event-stream connections.
  EventRing events_;
  // Both records are only ever replaced whole, so a snapshot under the lock is a pointer copy and
  // the deep copy is made after the lock is released.
  std::shared_ptr<const Json> config_;
  std::shared_ptr<const Json> capabilities_;
  // Orders the changes of the settings and capabilities among themselves, so that the engine probe
  // runs without `lock_`; it is always taken before `lock_`, never while holding it.
  std::mutex settings_mutex_;
  // A settings change has stored its configuration and is probing the engines (guarded by `lock_`).
  bool probing_ = false;

  // Threads of runs still going, so that a destroyed manager can wait for them.
  std::mutex threads_mutex_;
  std::condition_variable threads_done_;
  std::size_t live_threads_ = 0;
  bool closing_ = false;
};

// Creates the process-wide manager once (later calls return it) and returns it.
RunManager& create_manager();
// The process-wide manager; fails (other failure) when create_manager has not run.
RunManager& MANAGER();

}  // namespace skymeter::runs
