#pragma once
// The built console started as a child process for black-box tests: its own state, data and home
// folders, a free port, and its output streams captured in files.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "support/local_http_server.hpp"
#include "support/temp_folder.hpp"

extern char** environ;

namespace skymeter::web::testing {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

struct ConsoleOptions {
  // Given after "--no-browser --port <port>" unless `own_arguments` is set.
  std::vector<std::string> arguments;
  bool own_arguments = false;
  // Leaves "--no-browser" out.
  bool open_browser = false;
  std::map<std::string, std::string> environment;
  // Written as the state folder's "config.json" before the start; nothing written when null.
  Json config = Json{{"single_instance_enabled", false}};
  // Copy the executable into a program folder of the test's own (for files beside it).
  bool own_program_folder = false;
  // Files placed in that program folder before the start, by relative path.
  std::map<std::string, std::string> program_files;
  // A command that runs the program, such as {"ip", "netns", "exec", name}; looked up on the search path.
  std::vector<std::string> launcher;
};

class Console {
 public:
  explicit Console(ConsoleOptions options = {}) : options_(std::move(options)) {
    port_ = skymeter::testing::unused_local_port();
    std::filesystem::create_directories(state_dir());
    std::filesystem::create_directories(data_home());
    std::filesystem::create_directories(folder_ / "home");
    if (!options_.config.is_null()) {
      std::ofstream(state_dir() / "config.json") << to_file_json(options_.config);
    }
    program_ = std::filesystem::path(SKYMETER_PROGRAM_DIR) / "skymeter";
    if (options_.own_program_folder) {
      const auto program_folder = folder_ / "program";
      std::filesystem::create_directories(program_folder);
      for (const auto& entry : std::filesystem::directory_iterator(SKYMETER_PROGRAM_DIR)) {
        if (entry.is_regular_file()) std::filesystem::copy_file(entry.path(), program_folder / entry.path().filename());
      }
      for (const auto& [relative, content] : options_.program_files) {
        const auto path = program_folder / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
      }
      program_ = program_folder / "skymeter";
    }
    start();
  }

  ~Console() {
    if (!exit_status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  unsigned short port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::filesystem::path state_dir() const { return folder_ / "state"; }
  std::filesystem::path data_home() const { return folder_ / "data"; }
  std::filesystem::path folder() const { return folder_.path(); }
  std::string standard_output() const { return read_text(folder_ / "stdout.txt"); }
  std::string standard_error() const { return read_text(folder_ / "stderr.txt"); }

  // Waits until the banner's engine list is out (or the process ends); true when it is.
  bool wait_until_serving(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string output = standard_output();
      const std::size_t engines = output.find("iPerf engines:\n");
      if (engines != std::string::npos && text_lines(output.substr(engines)).size() >= 3) return true;
      if (poll_exit()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The exit status once the process has ended, waiting at most `limit`; a signal gives minus its number.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!poll_exit()) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exit_status_;
  }

  void send_signal(int number) { ::kill(pid_, number); }

  HttpResult request(const std::string& method, const std::string& path, const std::string& body = {},
                     std::vector<std::pair<std::string, std::string>> headers = {}, double timeout = 30.0) const {
    HttpRequest request;
    request.method = method;
    request.url = url(path);
    request.body = body;
    request.headers = std::move(headers);
    if (!body.empty()) request.headers.emplace_back("Content-Type", "application/json");
    request.timeout_seconds = timeout;
    return http_request(request);
  }

  // The parsed body of a request that must succeed at the HTTP level.
  Json json(const std::string& method, const std::string& path, const std::string& body = {}) const {
    HttpResult result = request(method, path, body);
    if (result.failure != HttpFailure::none) throw std::runtime_error(result.error);
    return parse_json(result.response.body);
  }

 private:
  void start() {
    std::vector<std::string> arguments = options_.launcher;
    arguments.push_back(program_.string());
    if (!options_.own_arguments) {
      if (!options_.open_browser) arguments.push_back("--no-browser");
      arguments.insert(arguments.end(), {"--port", std::to_string(port_)});
    }
    arguments.insert(arguments.end(), options_.arguments.begin(), options_.arguments.end());

    std::map<std::string, std::string> variables = {
        {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
        {"HOME", (folder_ / "home").string()},
        {"SKYMETER_STATE_DIR", state_dir().string()},
        {"XDG_DATA_HOME", data_home().string()},
        {"LANG", "C.UTF-8"},
    };
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TZ"}) {
      if (const char* value = std::getenv(name)) variables[name] = value;
    }
    for (const auto& [name, value] : options_.environment) variables[name] = value;
    std::vector<std::string> environment_texts;
    for (const auto& [name, value] : variables) environment_texts.push_back(name + "=" + value);

    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& text : environment_texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = (folder_ / "stdout.txt").string();
    const std::string error = (folder_ / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int failed = options_.launcher.empty()
                           ? posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data())
                           : posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + program_.string());
  }

  bool poll_exit() {
    if (exit_status_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return true;
  }

  ConsoleOptions options_;
  skymeter::testing::TempFolder folder_;
  std::filesystem::path program_;
  unsigned short port_ = 0;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

// The files of a finished run folder, in name order.
inline const std::vector<std::string> RUN_FILES = {"command.txt", "manifest.sha256",   "metrics.csv",  "raw.txt",
                                                   "report.html", "report_bundle.zip", "request.json", "summary.json"};

// The run folder of `run_id` below the state folder's reports, wherever its date folders are; empty
// when there is none.
inline std::filesystem::path find_run_folder(const std::filesystem::path& state, const std::string& run_id) {
  std::error_code error;
  for (auto entry = std::filesystem::recursive_directory_iterator(state / "reports", error);
       entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
    if (entry->is_directory() && entry->path().filename() == run_id) return entry->path();
  }
  return {};
}

// The text of the narrative paragraph of a run's "report.html".
inline std::string narrative_of(const std::string& report) {
  const std::string opening = "<p class=\"context-narrative\">";
  const std::size_t start = report.find(opening);
  if (start == std::string::npos) return {};
  const std::size_t end = report.find("</p>", start);
  return report.substr(start + opening.size(), end - start - opening.size());
}

// Polls until the condition holds, at most `limit`.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The console's status once its run `run_id` has ended, waiting at most `limit`; where it has not
// ended by then, the last status seen, and the test fails.
inline Json status_once_ended(const Console& console, const std::string& run_id,
                              std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  Json status;
  const bool ended = wait_until(
      [&] {
        status = console.json("GET", "/api/status");
        return status["run_id"] == run_id && status["active"] == false;
      },
      limit);
  if (!ended) ADD_FAILURE() << "the run " << run_id << " did not end: " << to_wire_json(status);
  return status;
}

// A console on an existing state folder, with its own instance record folder unless told otherwise.
inline ConsoleOptions on_state(const std::filesystem::path& state) {
  ConsoleOptions options;
  options.config = nullptr;  // the state folder's own "config.json"
  options.environment = {{"SKYMETER_STATE_DIR", state.string()}};
  return options;
}

// The options of a console that listens on `port`, such as a newer copy on the port of one running.
inline ConsoleOptions on_port(ConsoleOptions options, unsigned short port) {
  options.own_arguments = true;
  options.arguments = {"--no-browser", "--port", std::to_string(port)};
  return options;
}

enum class SingleInstance { off, on };

// A console with the single-instance guard on or off, its instance record kept in `data_home`.
inline ConsoleOptions with_instance_record(const std::filesystem::path& data_home, SingleInstance guard) {
  ConsoleOptions options;
  options.config = Json{{"single_instance_enabled", guard == SingleInstance::on}};
  options.environment = {{"XDG_DATA_HOME", data_home.string()}};
  return options;
}

}  // namespace skymeter::web::testing
