#pragma once
// The single-instance guard: one running copy of the console per user, with a hand-over from an
// earlier copy that holds the port. The lock is an flock on "instance.lock" and the record
// "instance.json" beside it, in the folder "Skymeter" under the user's data folder.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_client.hpp"
#include "platform/file_lock.hpp"
#include "platform/listeners.hpp"

namespace skymeter::instance {

inline constexpr const char* INSTANCE_FOLDER_NAME = "Skymeter";
inline constexpr const char* RECORD_FILE_NAME = "instance.json";
inline constexpr const char* RECORD_TEMPORARY_NAME = "instance.tmp";
// Never deleted: a copy that removed it could let the next two copies lock different files.
inline constexpr const char* LOCK_FILE_NAME = "instance.lock";
inline constexpr const char* INSTANCE_TOKEN_HEADER = "X-Orbitline-Instance-Token";
// Earlier builds of the console were started with this name in their command line.
inline constexpr const char* PROGRAM_MARKER = "orbitline-iperf-web";

// What the guard uses of the system; tests replace any of these.
struct InstanceFacilities {
  platform::ListenerQuery listening_process_ids;
  // Sees a listening socket also where its owner stays hidden (another user's process).
  platform::PortListeningQuery port_listening;
  std::function<std::optional<std::vector<std::string>>(int pid)> process_arguments;
  // The file a process runs, where it can be read.
  std::function<std::optional<std::filesystem::path>(int pid)> process_executable;
  std::function<bool(int pid, const std::filesystem::path& executable)> runs_executable;
  // Ends the process and its descendants by force, within a bound; the outcome is not needed.
  std::function<void(int pid)> end_process_tree;
  platform::LockAttempt try_lock;
  std::function<HttpResult(const HttpRequest& request)> send_request;
  std::function<double()> monotonic_seconds;
  std::function<void(double seconds)> sleep_seconds;
  std::function<std::string()> new_token;
  int own_process_id = 0;
  // This program's executable, links resolved; its folder is the program folder.
  std::filesystem::path executable;
  // Where the progress lines go.
  std::ostream* output = nullptr;
};

// The real system: /proc, flock, SIGKILL, the HTTP client, the monotonic clock, standard output.
InstanceFacilities system_facilities();

// 32 bytes of the system's secure random source in unpadded URL-safe Base64: 43 characters.
std::string make_instance_token();

// Whether a process's arguments show this program: the program it runs is named like the
// executable, and its command line holds the program folder or the program marker.
bool command_line_shows_program(const std::vector<std::string>& arguments, const std::filesystem::path& executable);

// The `run_id` of the hand-over reply: the test that the earlier copy stops before it lets the port
// go. Nothing when the reply names none or is no JSON record.
std::optional<std::string> stopped_run_in_reply(std::string_view body);

// The address of the hand-over request to a copy listening on that host and port.
std::string handover_url(std::string_view host, std::int64_t port);

class SingleInstanceManager {
 public:
  // Draws the token and works out the record's place, in `data_home`/"Skymeter"; touches nothing
  // outside the object.
  SingleInstanceManager(bool enabled, const std::filesystem::path& data_home,
                        InstanceFacilities facilities = system_facilities());
  // Releases, so that a guard that goes away never keeps the lock.
  ~SingleInstanceManager();
  SingleInstanceManager(const SingleInstanceManager&) = delete;
  SingleInstanceManager& operator=(const SingleInstanceManager&) = delete;

  // Takes the port over from an earlier copy of this program, takes the lock and publishes the
  // record, writing progress lines (one of them names the test the earlier copy stopped). Fails with
  // a state conflict when a foreign program (another copy of this console from another program folder
  // among them) or a process that cannot be inspected holds the port, an earlier copy does not let it
  // go or the lock stays busy. Does nothing when disabled.
  void replace_and_acquire(std::string_view host, int port);

  // True only when enabled and the token is this copy's own (compared in constant time). A token
  // with characters outside ASCII fails as an other failure.
  bool authorize_shutdown(std::string_view token) const;

  // Deletes the record while it still holds this copy's token and gives the lock up. Does nothing
  // when disabled, not holding, or released already; never fails.
  void release() noexcept;

  bool enabled() const { return enabled_; }
  bool holding() const { return lock_.has_value(); }
  const std::filesystem::path& state_dir() const { return state_dir_; }
  const std::filesystem::path& record_path() const { return record_path_; }
  const std::filesystem::path& app_root() const { return app_root_; }

 private:
  bool _try_acquire();
  std::vector<int> _port_owners(int port);
  bool _port_listening(int port);
  bool _is_our_process(int pid);
  [[noreturn]] void _refuse_foreign_owner(int port, int pid);
  // Sends the hand-over request; the run id of the test the earlier copy said it stops.
  std::optional<std::string> _graceful_from_record(int pid);
  bool _wait_port_free(int port, double timeout);
  void _publish_record(std::string_view host, int port);
  void _end_process_tree(int pid);
  void _write_line(const std::string& line);

  const bool enabled_;
  std::optional<platform::FileLock> lock_;
  const std::string token_;
  const std::filesystem::path state_dir_;
  const std::filesystem::path record_path_;
  const std::filesystem::path app_root_;
  InstanceFacilities facilities_;
};

// The process-wide slot of the guard. The entry point installs the guard right after making it;
// the instance shut-down route reads it from connection threads.
class InstanceManagerSlot {
 public:
  // Stores the guard and, the first time, has the installed guard released at process exit.
  void install(std::shared_ptr<SingleInstanceManager> manager);
  // Empty until a guard is installed.
  std::shared_ptr<SingleInstanceManager> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<SingleInstanceManager> manager_;
};

extern InstanceManagerSlot INSTANCE_MANAGER;

}  // namespace skymeter::instance
