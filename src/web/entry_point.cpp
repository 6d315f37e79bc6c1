#include "web/entry_point.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "common/text_form.hpp"
#include "config/paths.hpp"
#include "config/patterns.hpp"
#include "config/tables.hpp"
#include "instance_manager/instance_manager.hpp"
#include "platform/environment.hpp"
#include "platform/open_files.hpp"
#include "platform/process.hpp"
#include "platform/resolver.hpp"
#include "platform/signals.hpp"
#include "web/command_line.hpp"
#include "web/http_server.hpp"
#include "web/routes.hpp"
#include "web/shutdown_routes.hpp"

namespace skymeter::web {

namespace {

constexpr std::chrono::milliseconds ACCEPT_POLL_INTERVAL{500};
constexpr std::chrono::milliseconds BROWSER_DELAY{600};
// How long the closing steps wait for a stopped run's report files before they go on.
constexpr std::chrono::seconds RUN_FINALISATION_LIMIT{15};

// Each line is flushed at once, so that a reader of a pipe sees the banner as it is written.
void write_line(const std::string& line) { std::cout << line << std::endl; }

// Opens the console address in the browser once, a moment after the banner.
class BrowserTimer {
 public:
  explicit BrowserTimer(std::string address) : fired_(std::make_shared<std::atomic<bool>>(false)) {
    thread_ = std::thread([fired = fired_, address = std::move(address)] {
      std::this_thread::sleep_for(BROWSER_DELAY);
      fired->store(true);
      open_in_browser(address);
    });
  }
  BrowserTimer(const BrowserTimer&) = delete;
  BrowserTimer& operator=(const BrowserTimer&) = delete;

  // A timer that has not fired yet fires first; one that has is not waited for.
  void finish() {
    if (!thread_.joinable()) return;
    if (fired_->load()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  ~BrowserTimer() { finish(); }

 private:
  std::shared_ptr<std::atomic<bool>> fired_;
  std::thread thread_;
};

bool single_instance_enabled(const Json& config) {
  auto found = config.find("single_instance_enabled");
  return found == config.end() || truth_value(*found);
}

}  // namespace

void open_in_browser(const std::string& address, const std::string& opener) {
  try {
    // Some openers run the browser itself in the foreground: it must outlive them and the console.
    platform::start_detached({opener, address});
  } catch (const std::exception&) {
    // No opener on this machine: the user opens the address from the banner.
  }
}

std::string console_address(const std::string& host, unsigned short port) {
  const std::string shown = host == "0.0.0.0" || host.empty() ? "127.0.0.1" : host;
  return "http://" + shown + ":" + std::to_string(port);
}

std::string engine_line(const std::string& engine_id, const Json& engine) {
  auto member = [&](const char* name) {
    auto found = engine.find(name);
    return found == engine.end() ? Json() : *found;
  };
  const Json version = member("version");
  const Json available = member("available");
  const Json error = member("error");
  std::string state;
  if (available.is_boolean() && available.get<bool>()) {
    state = "available";
  } else if (error.is_string() && !error.get<std::string>().empty()) {
    state = error.get<std::string>();
  } else {
    state = "not found";
  }
  return "  " + engine_id + ": " + (version.is_string() ? version.get<std::string>() : text_form(version)) + " (" +
         state + ")";
}

int console_main(const std::vector<std::string>& arguments, const std::string& program, runs::RunManager& manager,
                 ServiceFrame& frame) {
  const Json config = manager.config();
  const OptionDefaults defaults = option_defaults(platform::process_environment(), config);
  const CommandLineOutcome command_line = parse_command_line(arguments, defaults, program);
  if (!command_line.options) {
    std::cout << command_line.standard_output << std::flush;
    std::cerr << command_line.standard_error << std::flush;
    return command_line.exit_status;
  }
  const ConsoleOptions& options = *command_line.options;
  const int port = static_cast<int>(std::clamp<std::int64_t>(options.port, INT_MIN, INT_MAX));

  auto guard = std::make_shared<instance::SingleInstanceManager>(single_instance_enabled(config),
                                                                 config::folder_paths().DATA_HOME);
  instance::INSTANCE_MANAGER.install(guard);
  // Before the bind, so that an earlier copy can give the port up first.
  guard->replace_and_acquire(options.host, port);
  // After the guard, so that an earlier copy on this port has finished its own run first; before the
  // bind, so that no test of this copy starts meanwhile.
  manager.finish_unfinished_runs();

  std::unique_ptr<HttpServer> server;
  try {
    ServerLimits limits;
    limits.head_timeout = frame.read_timeout;
    server = std::make_unique<HttpServer>(
        options.host, port,
        [&frame](ByteStream& stream, const std::string& client) { Handler(frame, stream, client).handle(); }, limits);
  } catch (...) {
    guard->release();
    throw;
  }
  // The shut-down routes stop the loop from their own background thread; the slot is emptied before
  // the server goes away, also when the start fails after this point.
  ACCEPT_LOOP.install([&server] { server->shutdown(); });
  struct LoopSlotRelease {
    ~LoopSlotRelease() { ACCEPT_LOOP.clear(); }
  } loop_slot_release;
  frame.listener = ListenerIdentity{server->port(), server->loopback(), {}};
  if (!server->loopback()) {
    // Pages of other sites may name a listener on a network address only by this machine's names.
    const std::optional<std::string> name = platform::host_name();
    frame.listener.host_names = machine_host_names(name, name ? platform::canonical_name(*name) : std::nullopt);
  }
  platform::watch_stop_signals();

  const std::string address = console_address(options.host, server->port());
  write_line("Skymeter Network Performance Console listening at " + address);
  write_line("iPerf engines:");
  const Json capabilities = manager.capabilities();
  if (auto engines = capabilities.find("engines"); engines != capabilities.end() && engines->is_object()) {
    for (const auto& [engine_id, engine] : engines->items()) write_line(engine_line(engine_id, engine));
  }

  std::optional<BrowserTimer> browser;
  if (!options.no_browser) browser.emplace(address);

  std::exception_ptr loop_failure;
  try {
    const HttpServer::StopCause cause =
        server->serve_forever(ACCEPT_POLL_INTERVAL, [] { return platform::stop_signal_received().has_value(); });
    if (cause == HttpServer::StopCause::interrupted) {
      write_line("");
      write_line("Stopping...");
    }
  } catch (...) {
    // A failed loop still stops in order; its failure ends the program afterwards.
    loop_failure = std::current_exception();
  }
  // Waits for a shut-down thread still inside server->shutdown(), which returns now that the loop has ended.
  ACCEPT_LOOP.clear();
  // The reader thread finishes the run folder after the engine has ended; the process waits for it.
  manager.stop_and_wait_until_finalised(RUN_FINALISATION_LIMIT);
  server->close();
  guard->release();
  if (browser) browser->finish();
  if (loop_failure) std::rethrow_exception(loop_failure);
  return 0;
}

int run_program(int argc, char** argv) {
  // A client or child that goes away must never end the process.
  platform::ignore_broken_pipe();
  // Every connection holds a descriptor; the connection cap is fitted to what this allows.
  platform::raise_open_file_limit();
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  const std::string program =
      argc > 0 && argv[0][0] != '\0' ? std::filesystem::path(argv[0]).filename().string() : "skymeter";
  try {
    // Steps 1 to 4: every facility is linked in, the folder paths are fixed, the public server
    // list values are constants, and the guard's slot exists empty.
    config::install_folder_paths(
        config::compute_folder_paths(platform::process_environment(), platform::executable_path()));
    // Steps 5 to 7: the patterns, then the tables with every profile's engine policy merged in.
    config::patterns();
    config::build_tables();
    // Step 9: the run manager loads the configuration, probes both engines and creates the reports folder.
    runs::RunManager& manager = runs::create_manager();
    // Step 10: the request handler's frame. It lives until the process ends, since connection
    // threads are never waited for.
    auto* frame = new ServiceFrame();
    frame->static_root = config::folder_paths().STATIC_ROOT;
    frame->routes = api_routes(manager);
    // Step 11.
    return console_main(arguments, program, manager, *frame);
  } catch (const std::exception& error) {
    if (auto guard = instance::INSTANCE_MANAGER.get()) guard->release();
    std::cerr << error.what() << std::endl;
    return 1;
  }
}

}  // namespace skymeter::web
