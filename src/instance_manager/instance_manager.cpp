#include "instance_manager/instance_manager.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "common/unicode.hpp"
#include "instance_manager/instance_record.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/file_modes.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"

namespace skymeter::instance {

constinit InstanceManagerSlot INSTANCE_MANAGER;

namespace {

constexpr std::chrono::milliseconds PROCESS_TREE_BOUND{8000};
constexpr double HANDOVER_TIMEOUT_S = 2.0;
// Room for the reply's `run_id`, which names the test the earlier copy stops (up to 220 characters).
constexpr std::size_t HANDOVER_REPLY_BYTES = 1024;
// An earlier copy in the middle of a test first ends it and writes its run folder, which it allows up
// to 15 s, before it lets go of the port: it is not ended while it does.
constexpr double FIRST_RELEASE_WAIT_S = 18.0;
constexpr double KILLED_RELEASE_WAIT_S = 6.0;
constexpr double LOCK_RETRY_WINDOW_S = 5.0;
constexpr double POLL_INTERVAL_S = 0.2;

std::string base64url_unpadded(const unsigned char* bytes, std::size_t count) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  std::size_t index = 0;
  for (; index + 3 <= count; index += 3) {
    const unsigned value = (bytes[index] << 16) | (bytes[index + 1] << 8) | bytes[index + 2];
    text += alphabet[(value >> 18) & 63];
    text += alphabet[(value >> 12) & 63];
    text += alphabet[(value >> 6) & 63];
    text += alphabet[value & 63];
  }
  if (count - index == 1) {
    const unsigned value = bytes[index] << 16;
    text += alphabet[(value >> 18) & 63];
    text += alphabet[(value >> 12) & 63];
  } else if (count - index == 2) {
    const unsigned value = (bytes[index] << 16) | (bytes[index + 1] << 8);
    text += alphabet[(value >> 18) & 63];
    text += alphabet[(value >> 12) & 63];
    text += alphabet[(value >> 6) & 63];
  }
  return text;
}

std::string backslashed(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

void release_installed_guard() {
  if (auto manager = INSTANCE_MANAGER.get()) manager->release();
}

}  // namespace

InstanceFacilities system_facilities() {
  InstanceFacilities facilities;
  facilities.listening_process_ids = platform::tcp_listener_process_ids;
  facilities.port_listening = platform::tcp_port_listening;
  facilities.process_arguments = platform::process_arguments;
  facilities.process_executable = platform::process_executable;
  facilities.runs_executable = platform::process_runs_executable;
  facilities.end_process_tree = [](int pid) { platform::kill_process_tree(pid, PROCESS_TREE_BOUND); };
  facilities.try_lock = platform::FileLock::try_acquire;
  facilities.send_request = http_request;
  facilities.monotonic_seconds = platform::monotonic_seconds;
  facilities.sleep_seconds = [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
  facilities.new_token = make_instance_token;
  facilities.own_process_id = platform::current_process_id();
  facilities.executable = platform::executable_path();
  facilities.output = &std::cout;
  return facilities;
}

std::string make_instance_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw_other_failure("The secure random source is not available");
  std::string token = base64url_unpadded(bytes, sizeof bytes);
  OPENSSL_cleanse(bytes, sizeof bytes);
  return token;
}

bool command_line_shows_program(const std::vector<std::string>& arguments, const std::filesystem::path& executable) {
  if (arguments.empty()) return false;
  std::string joined;
  for (const std::string& argument : arguments) {
    if (!joined.empty()) joined += ' ';
    joined += argument;
  }
  const std::string command = to_lower_full(trim_unicode(joined));
  const std::string program_name = to_lower_full(executable.filename().string());
  if (command.empty() || program_name.empty()) return false;
  // Only the program the process runs may carry our name: a tool started from our folder, such as
  // an engine in bin/, has the folder in its command line too.
  const std::string program = to_lower_full(trim_unicode(arguments.front()));
  const std::size_t slash = program.find_last_of("/\\");
  const std::string_view program_file =
      slash == std::string::npos ? std::string_view(program) : std::string_view(program).substr(slash + 1);
  if (program_file != program_name) return false;
  const std::string root = backslashed(to_lower_full(executable.parent_path().string()));
  const std::string normalized = backslashed(command);
  return (!root.empty() && normalized.find(root) != std::string::npos) ||
         normalized.find(PROGRAM_MARKER) != std::string::npos;
}

std::optional<std::string> stopped_run_in_reply(std::string_view body) {
  try {
    const Json reply = parse_json(body);
    const Json& run_id = json_member(reply, "run_id");
    if (run_id.is_string() && !run_id.get_ref<const std::string&>().empty()) return run_id.get<std::string>();
  } catch (const std::exception&) {
    // An earlier build answers without a run, or not in JSON at all.
  }
  return std::nullopt;
}

std::string handover_url(std::string_view host, std::int64_t port) {
  // An IPv6 literal needs brackets, or its colons would be read as the port's.
  const bool bracket = host.find(':') != std::string_view::npos && !host.starts_with('[');
  std::string url = "http://";
  url += bracket ? "[" + std::string(host) + "]" : std::string(host);
  url += ":" + integer_text(port) + "/api/instance/shutdown";
  return url;
}

SingleInstanceManager::SingleInstanceManager(bool enabled, const std::filesystem::path& data_home,
                                             InstanceFacilities facilities)
    : enabled_(enabled),
      token_(facilities.new_token ? facilities.new_token() : make_instance_token()),
      state_dir_(data_home / INSTANCE_FOLDER_NAME),
      record_path_(state_dir_ / RECORD_FILE_NAME),
      app_root_(facilities.executable.parent_path()),
      facilities_(std::move(facilities)) {
  if (facilities_.output == nullptr) facilities_.output = &std::cout;
}

SingleInstanceManager::~SingleInstanceManager() { release(); }

void SingleInstanceManager::replace_and_acquire(std::string_view host, int port) {
  if (!enabled_) return;
  _write_line("Checking for existing Orbitline iPerf Web GUI instance...");

  const std::vector<int> owners = _port_owners(port);
  if (owners.empty() && _port_listening(port)) {
    throw_state_conflict("Port " + integer_text(port) +
                         " is already in use by a process that this console cannot inspect (it may belong to "
                         "another user). It was not terminated.");
  }
  if (owners.empty()) {
    _write_line("No existing instance detected.");
  } else {
    // Only a process that is positively this program is asked to stop or ended: a record may be
    // stale or forged, and its process id may since belong to anything.
    std::vector<int> earlier_copies;
    for (const int pid : owners) {
      if (!_is_our_process(pid)) _refuse_foreign_owner(port, pid);
      earlier_copies.push_back(pid);
    }
    for (const int pid : earlier_copies) {
      _write_line("Existing Orbitline iPerf instance detected on port " + integer_text(port) + " (PID " +
                  integer_text(pid) + ").");
      const std::optional<std::string> stopped_run = _graceful_from_record(pid);
      if (!_wait_port_free(port, FIRST_RELEASE_WAIT_S)) _end_process_tree(pid);
      if (!_wait_port_free(port, KILLED_RELEASE_WAIT_S)) {
        throw_state_conflict("Previous Orbitline iPerf instance did not release port " + integer_text(port));
      }
      // The earlier copy lets the port go only once its test has ended, so the test is stopped by now.
      if (stopped_run) {
        _write_line("Stopped the running test " + *stopped_run + " of the previous Orbitline iPerf instance (PID " +
                    integer_text(pid) + ").");
      }
    }
    _write_line("Port " + integer_text(port) + " released.");
  }

  if (!_try_acquire()) {
    const double deadline = facilities_.monotonic_seconds() + LOCK_RETRY_WINDOW_S;
    while (facilities_.monotonic_seconds() < deadline && !_try_acquire()) {
      facilities_.sleep_seconds(POLL_INTERVAL_S);
    }
    if (!lock_) throw_state_conflict("Another Orbitline iPerf instance is starting; application lock is busy");
  }
  _publish_record(host, port);
  _write_line("Single-instance application lock acquired.");
}

bool SingleInstanceManager::authorize_shutdown(std::string_view token) const {
  if (!enabled_ || token.empty()) return false;
  if (std::any_of(token.begin(), token.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    throw_other_failure("comparing strings with non-ASCII characters is not supported");
  }
  // The length of every token is public (43), so only the bytes need a constant-time test.
  if (token.size() != token_.size()) return false;
  return CRYPTO_memcmp(token.data(), token_.data(), token_.size()) == 0;
}

void SingleInstanceManager::release() noexcept {
  if (!enabled_ || !lock_) return;
  try {
    const std::optional<Json> record = read_instance_record(record_path_);
    if (record) {
      const auto member = record->find("token");
      if (member != record->end() && member->is_string() && member->get_ref<const std::string&>() == token_) {
        platform::remove_file(record_path_);
      }
    }
  } catch (...) {
    // A record that cannot be read or is gone already does not keep the lock.
  }
  lock_->release();
  lock_.reset();
}

bool SingleInstanceManager::_try_acquire() {
  platform::create_private_folder(state_dir_);
  std::optional<platform::FileLock> lock = facilities_.try_lock(state_dir_ / LOCK_FILE_NAME);
  if (!lock) return false;
  lock_ = std::move(lock);
  return true;
}

std::vector<int> SingleInstanceManager::_port_owners(int port) {
  std::vector<int> owners;
  try {
    owners = facilities_.listening_process_ids(port);
  } catch (...) {
    return {};  // a table that cannot be read counts as a free port
  }
  std::sort(owners.begin(), owners.end());
  owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
  return owners;
}

bool SingleInstanceManager::_is_our_process(int pid) {
  if (pid == facilities_.own_process_id) return true;
  if (facilities_.runs_executable(pid, facilities_.executable)) return true;
  const std::optional<std::vector<std::string>> arguments = facilities_.process_arguments(pid);
  return arguments && command_line_shows_program(*arguments, facilities_.executable);
}

void SingleInstanceManager::_refuse_foreign_owner(int port, int pid) {
  // A copy installed in another program folder is not ended, but the user is told where it runs from.
  const std::optional<std::filesystem::path> executable = facilities_.process_executable(pid);
  if (executable && !executable->filename().empty() && executable->filename() == facilities_.executable.filename()) {
    throw_state_conflict("Port " + integer_text(port) + " is already in use by another copy of this console from " +
                         executable->string() + " (PID " + integer_text(pid) + "). It was not terminated.");
  }
  throw_state_conflict("Port " + integer_text(port) + " is already in use by another application (PID " +
                       integer_text(pid) + "). It was not terminated.");
}

bool SingleInstanceManager::_port_listening(int port) {
  try {
    return facilities_.port_listening(port);
  } catch (...) {
    return false;  // a table that cannot be read counts as a free port
  }
}

std::optional<std::string> SingleInstanceManager::_graceful_from_record(int pid) {
  try {
    const std::optional<Json> record = read_instance_record(record_path_);
    if (!record) return std::nullopt;
    const std::optional<std::int64_t> recorded_pid = record_integer_member(*record, "pid", -1);
    const std::string token = record_text_member(*record, "token");
    if (!recorded_pid || *recorded_pid != pid || token.empty()) return std::nullopt;
    std::string host = record_text_member(*record, "host");
    if (host.empty()) host = "127.0.0.1";
    const auto port_member = record->find("port");
    if (port_member == record->end()) return std::nullopt;
    const std::optional<std::int64_t> port = record_integer(*port_member);
    if (!port) return std::nullopt;

    HttpRequest request;
    request.method = "POST";
    request.url = handover_url(host, *port);
    request.headers = {{"Content-Type", "application/json"}, {INSTANCE_TOKEN_HEADER, token}};
    request.body = "{}";
    request.timeout_seconds = HANDOVER_TIMEOUT_S;
    request.max_response_bytes = HANDOVER_REPLY_BYTES;
    const HttpResult result = facilities_.send_request(request);
    if (result.failure != HttpFailure::none || result.response.status != 200) return std::nullopt;
    return stopped_run_in_reply(result.response.body);
  } catch (...) {
    // The request is a courtesy: the waits that follow decide.
  }
  return std::nullopt;
}

bool SingleInstanceManager::_wait_port_free(int port, double timeout) {
  const double deadline = facilities_.monotonic_seconds() + timeout;
  while (facilities_.monotonic_seconds() < deadline) {
    if (_port_owners(port).empty()) return true;
    facilities_.sleep_seconds(POLL_INTERVAL_S);
  }
  return _port_owners(port).empty();
}

void SingleInstanceManager::_end_process_tree(int pid) {
  // This copy is never ended by itself, and a process that stopped being this program while the
  // port was awaited (it ended and its id was reused) is left alone.
  if (pid == facilities_.own_process_id || !_is_our_process(pid)) return;
  _write_line("Stopping previous Orbitline iPerf process tree (PID " + integer_text(pid) + ")...");
  facilities_.end_process_tree(pid);
}

void SingleInstanceManager::_publish_record(std::string_view host, int port) {
  platform::create_private_folder(state_dir_);
  const std::filesystem::path temporary = state_dir_ / RECORD_TEMPORARY_NAME;
  // The token must never be readable by others, not even for a moment in the temporary file.
  platform::create_private_file(temporary);
  platform::write_file_atomically(
      record_path_, temporary, instance_record_text(facilities_.own_process_id, recorded_host(host), port, token_));
}

void SingleInstanceManager::_write_line(const std::string& line) { *facilities_.output << line << '\n' << std::flush; }

void InstanceManagerSlot::install(std::shared_ptr<SingleInstanceManager> manager) {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(release_installed_guard); });
  std::lock_guard lock(mutex_);
  manager_ = std::move(manager);
}

std::shared_ptr<SingleInstanceManager> InstanceManagerSlot::get() const {
  std::lock_guard lock(mutex_);
  return manager_;
}

}  // namespace skymeter::instance
