// libFuzzer target for the JSON bodies of the POST and PUT routes. The first byte picks the route,
// the rest is the body; it goes to the request handler as a whole request with the loopback Host,
// so the body is read, parsed and handed on exactly as in the service. The routes are the console's
// own where their work stays inside this process and a scratch folder (settings, transports, stored
// run deletion, update installation, discovery cancel); elsewhere the same normaliser is called
// with its system replaced: client and listener starts build their command and request through the
// run manager's builder seam, which checks them and then refuses to launch; the public server
// check, the route probe and the discovery start get resolvers, connections and workers that do
// nothing. The update key is made here and its private half thrown away, so no body can pass the
// signature check and nothing is ever downloaded.
//
// Every route must either reply or fail with one of the system's own errors (a library exception
// means a bad value reached code that did not expect it), every reply must carry a JSON body, and
// a built request must be one the launch can store: written in every JSON form, named with a run
// name that is one plain folder name.

#include <openssl/evp.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "config/config_store.hpp"
#include "config/config_validation.hpp"
#include "config/paths.hpp"
#include "config/tables.hpp"
#include "engines/capabilities.hpp"
#include "engines/dispatch.hpp"
#include "engines/run_naming.hpp"
#include "fuzz_support.hpp"
#include "network/discovery.hpp"
#include "network/local_network.hpp"
#include "network/public_servers.hpp"
#include "runs/run_manager.hpp"
#include "web/byte_stream.hpp"
#include "web/handler.hpp"
#include "web/public_server_check.hpp"
#include "web/routes.hpp"

namespace {

using skymeter::Json;
using skymeter::fuzzing::base64url;
using skymeter::fuzzing::fail;
namespace fs = std::filesystem;
namespace web = skymeter::web;
namespace engines = skymeter::engines;
namespace network = skymeter::network;

constexpr const char* TARGET = "request_body_fuzz";
constexpr const char* NOT_LAUNCHED = "Built; this fuzz target launches nothing";
constexpr const char* RUN_ID = "20260101_000000_fuzz_run_a0000001";
constexpr const char* INTERFACE_ADDRESS = "192.0.2.10";

struct RouteChoice {
  const char* method;
  const char* path;
};

// The first input byte picks one of these, in this order.
constexpr RouteChoice ROUTES[] = {
    {"PUT", "/api/config"},
    {"PUT", "/api/transports"},
    {"POST", "/api/run"},
    {"POST", "/api/server/start"},
    {"POST", "/api/reports/delete"},
    {"POST", "/api/update/install"},
    {"POST", "/api/public-servers/validate"},
    {"POST", "/api/route"},
    {"POST", "/api/discovery/start"},
    {"POST", "/api/discovery/cancel"},
};

// The public server directory the builders and the settings reply read.
constexpr const char* DIRECTORY = R"({
  "source": "https://directory.example/listed.json",
  "source_home": "https://directory.example/",
  "retrieved_at": "2026-01-01T00:00:00Z",
  "servers": [
    {"host": "Speed.Example.net", "ports": {"start": 5201, "end": 5203}, "protocols": ["tcp", "udp"],
     "country_code": "DE", "city": "Berlin", "status": "listed"},
    {"host": "tcp-only.example.net", "ports": {"start": 5201, "end": 5201}, "protocols": ["TCP"]},
    {"host": "resting.example.net", "ports": {"start": 5201, "end": 5201}, "protocols": ["tcp", "udp"],
     "status": "OOS"},
    {"host": "198.51.100.7", "ports": {"start": 5201, "end": 5210}, "protocols": ["udp"]}
  ]
}
)";

// The settings every input starts from: saved domains for the saved tests and listeners to find.
constexpr const char* CONFIG = R"({
  "node_name": "Node-A", "transports": ["Fiber", "LTE"],
  "domains": [
    {"id": "lab", "name": "Lab Net", "port": 5201, "udp_payload": 1272, "multicast_group": "",
     "nodes": [{"name": "edge", "address": "192.0.2.20"}, {"name": "core", "address": "fe80::1%eth0"}]},
    {"id": "mc", "name": "Multicast", "port": 5001, "multicast_group": "239.9.9.9", "nodes": []}
  ]
})";

// An Ed25519 public key whose private half exists nowhere once this returns.
std::string orphan_public_key() {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY* key = nullptr;
  if (context == nullptr || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &key) != 1) {
    fail(TARGET, "no Ed25519 key could be made");
  }
  std::string raw(32, '\0');
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length) != 1) {
    fail(TARGET, "the Ed25519 public key could not be read");
  }
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(context);
  return base64url(raw.substr(0, length));
}

Json engine_record(const std::string& engine, int generation, const fs::path& binary) {
  Json record = Json::object();
  record["available"] = true;
  record["engine"] = engine;
  record["generation"] = generation;
  record["binary"] = binary.string();
  record["version"] = generation == 2 ? "iperf version 2.1.8 (12 August 2022) pthreads" : "iperf 3.12 (cJSON 1.7.15)";
  record["options"] = Json::object();
  for (const std::string& option : engines::probe_options(generation)) record["options"][option] = true;
  record["error"] = nullptr;
  return record;
}

void check_built(const engines::BuiltCommand& built, const char* role) {
  if (built.arguments.empty() || built.arguments.front().empty()) fail(TARGET, "a built command has no executable", role);
  if (!built.request.is_object()) fail(TARGET, "a built request is no record", role);
  if (built.request.value("run_type", "") != role) fail(TARGET, "a built request has the wrong run_type", role);
  // What the launch writes and sends: request.json, the reset event, the command line.
  (void)skymeter::to_file_json(built.request);
  (void)skymeter::to_wire_json(built.request);
  (void)engines::command_display(built.arguments);
  const std::string name = engines::make_run_name(built.request);
  // The run folder is named so; 255 bytes is the longest name a Linux file system takes.
  if (name.empty() || name.size() > 255 || name == "." || name == ".." ||
      name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    fail(TARGET, "a run name is no plain folder name", name);
  }
}

struct Fixture {
  skymeter::fuzzing::ScratchFolder folder;
  skymeter::config::FolderPaths paths;
  engines::CommandContext context;
  Json capabilities;
  web::ServiceFrame frame;
  web::ServerCheckFacilities server_check;
  network::NetworkSystem network_system;
  network::DiscoverySystem discovery_system;
  std::atomic<std::int64_t> ticks{0};

  Fixture() {
    using skymeter::fuzzing::write_file;
    const fs::path root = folder.path();
    paths.APP_ROOT = root / "app";
    paths.STATIC_ROOT = paths.APP_ROOT / "static";
    paths.BIN_ROOT = paths.APP_ROOT / "bin";
    paths.PACKAGED_CONFIG_PATH = paths.APP_ROOT / "config.json";
    paths.PACKAGED_PUBLIC_SERVERS_PATH = paths.APP_ROOT / "public_servers.json";
    paths.STATE_ROOT = root / "state";
    paths.REPORTS_ROOT = paths.STATE_ROOT / "reports";
    paths.CONFIG_PATH = paths.STATE_ROOT / "config.json";
    paths.PUBLIC_SERVERS_PATH = paths.STATE_ROOT / "public_servers.json";
    paths.SUPPORT_ROOT = paths.STATE_ROOT / "support";
    paths.DATA_HOME = root / "data";
    skymeter::config::install_folder_paths(paths);

    // Engines that are never run: the search only has to find them.
    for (const char* name : {"iperf", "iperf3"}) {
      write_file(paths.BIN_ROOT / name, "#!/bin/sh\nexit 1\n");
      fs::permissions(paths.BIN_ROOT / name, fs::perms::owner_all);
    }
    fs::create_directories(root / "path");
    fs::create_directories(root / "cwd");
    write_file(paths.PACKAGED_PUBLIC_SERVERS_PATH, DIRECTORY);
    write_file(paths.APP_ROOT / "distribution.json",
               "{\"service_url\": \"http://192.0.2.1:9/\", \"update_public_key\": \"" + orphan_public_key() + "\"}\n");

    const std::string path_variable = (root / "path").string();
    const std::string home = (root / "home").string();
    context.search = engines::EngineSearch{paths.BIN_ROOT, paths.APP_ROOT,
                                           [path_variable, home](std::string_view name) -> std::optional<std::string> {
                                             if (name == "PATH") return path_variable;
                                             if (name == "HOME") return home;
                                             return std::nullopt;
                                           },
                                           root / "cwd"};
    context.interface_address = [](const Json&) { return std::string(INTERFACE_ADDRESS); };
    context.clock = [] { return skymeter::platform::WallTime{1767225600, 123456}; };

    capabilities = Json::object();
    capabilities["engines"] = Json::object();
    capabilities["engines"]["iperf2"] = engine_record("iperf2", 2, paths.BIN_ROOT / "iperf");
    capabilities["engines"]["iperf3"] = engine_record("iperf3", 3, paths.BIN_ROOT / "iperf3");
    capabilities["default_engine"] = "iperf2";

    frame.static_root = paths.STATIC_ROOT;
    frame.listener.port = 8080;
    frame.listener.loopback = true;
    frame.clock = [] { return skymeter::platform::WallTime{1767225600, 0}; };
    frame.log = [](std::string_view) {};

    server_check.resolve = [](const std::string& name) -> std::optional<std::vector<std::string>> {
      if (name.find('x') != std::string::npos) return std::nullopt;
      return std::vector<std::string>{"192.0.2.1", "2001:db8::1"};
    };
    server_check.connect = [](const std::string&, int port, std::chrono::milliseconds) { return port % 2 == 1; };
    server_check.wall_clock = [] { return skymeter::platform::WallTime{1767225600, 250000}; };
    server_check.monotonic_clock = [this] { return static_cast<double>(++ticks) / 1000.0; };
    server_check.connection_timeout = std::chrono::milliseconds(1);

    network_system.interface_addresses = [] { return std::vector<skymeter::platform::InterfaceAddress>{}; };
    network_system.ipconfig_report = [] { return std::optional<std::string>(); };
    network_system.host_name = [] { return std::optional<std::string>("fuzz-host"); };
    network_system.resolve = [](std::string_view, skymeter::platform::AddressFamily) {
      return std::optional<std::vector<std::string>>();
    };
    network_system.udp_source_address = [](std::string_view, int, skymeter::platform::AddressFamily family,
                                           double) -> std::optional<std::string> {
      if (family == skymeter::platform::AddressFamily::ipv6) return std::string("2001:db8::10%eth0");
      return std::string(INTERFACE_ADDRESS);
    };
    network_system.system_identity = [] { return skymeter::platform::SystemIdentity{"Linux", "6.1.0", "#1", "x86_64"}; };

    discovery_system.resolve_iperf2 = [](std::string_view) { return std::vector<std::string>{"iperf"}; };
    discovery_system.probe = [](const std::string&, const std::vector<int>&, const network::CancelFlag&,
                                const std::vector<std::string>&) { return std::optional<network::DiscoveryResult>(); };
    // The worker is never started: no address is ever probed.
    discovery_system.start_worker = [](std::function<void()>) {};
  }

  // A stored run to delete; made again whenever an input has deleted it.
  void keep_stored_run() const {
    const fs::path run = paths.REPORTS_ROOT / "2026" / "01" / "01" / RUN_ID;
    if (fs::exists(run / "summary.json")) return;
    skymeter::fuzzing::write_file(run / "summary.json", "{\"status\": \"completed\", \"request\": {}}\n");
    skymeter::fuzzing::write_file(run / "raw.txt", "");
  }

  skymeter::runs::ManagerServices services() const {
    skymeter::runs::ManagerServices made;
    made.paths = paths;
    made.load_config = [] { return skymeter::config::validate_config(skymeter::parse_json(CONFIG)); };
    made.save_config = [paths = paths](const Json& config) { skymeter::config::save_config(config, paths); };
    made.detect_capabilities = [capabilities = capabilities](const Json&) { return capabilities; };
    made.load_public_servers = [paths = paths] { return network::load_public_servers(paths); };
    made.build_client_command = [this](const Json& payload, const Json& config, const Json& caps) {
      check_built(engines::build_client_command(payload, config, caps, context, paths), "client");
      throw skymeter::Error(skymeter::ErrorKind::state_conflict, NOT_LAUNCHED);
      return engines::BuiltCommand{};
    };
    made.build_server_command = [this](const Json& payload, const Json& config, const Json& caps) {
      check_built(engines::build_server_command(payload, config, caps, context), "server");
      throw skymeter::Error(skymeter::ErrorKind::state_conflict, NOT_LAUNCHED);
      return engines::BuiltCommand{};
    };
    made.make_run_name = [](const Json& request) { return engines::make_run_name(request); };
    made.command_display = [](const std::vector<std::string>& arguments) { return engines::command_display(arguments); };
    made.wall_clock = [] { return skymeter::platform::WallTime{1767225600, 500000}; };
    made.monotonic_clock = [] { return 100.0; };
    return made;
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

// A route's work, with any failure that is not one of the system's own errors reported.
web::RouteAction checked(web::RouteAction action) {
  return [action = std::move(action)](web::Handler& handler, const web::RouteRequest& request) {
    try {
      action(handler, request);
    } catch (const skymeter::Error&) {
      throw;
    } catch (const web::ConnectionClosed&) {
      throw;
    } catch (const fs::filesystem_error&) {
      throw;
    } catch (const std::exception& error) {
      fail(TARGET, "a route failed with a library exception", error.what());
    }
  };
}

web::RouteTable route_table(skymeter::runs::RunManager& manager) {
  const Fixture& fixed = fixture();
  web::RouteTable console = web::api_routes(manager);
  web::RouteTable table;
  auto take = [](const std::vector<web::Route>& from, std::vector<web::Route>& to, std::string_view path) {
    for (const web::Route& route : from) {
      if (route.path == path) to.push_back(web::Route{route.path, route.match, checked(route.action)});
    }
  };
  take(console.put, table.put, "/api/config");
  take(console.put, table.put, "/api/transports");
  for (const char* path : {"/api/run", "/api/server/start", "/api/reports/delete", "/api/update/install",
                           "/api/discovery/cancel"}) {
    take(console.post, table.post, path);
  }
  auto member_or_null = [](const Json& body, const char* name) {
    auto found = body.find(name);
    return found == body.end() ? Json() : *found;
  };
  table.post.push_back({"/api/public-servers/validate", web::PathMatch::exact,
                        checked([&fixed](web::Handler& handler, const web::RouteRequest& request) {
                          handler.send_json(web::validate_public_servers(request.body, fixed.server_check));
                        })});
  table.post.push_back({"/api/route", web::PathMatch::exact,
                        checked([&fixed, member_or_null](web::Handler& handler, const web::RouteRequest& request) {
                          const std::string local =
                              network::route_local_ip(member_or_null(request.body, "destination"), fixed.network_system);
                          handler.send_json(Json{{"local_ip", local}});
                        })});
  table.post.push_back({"/api/discovery/start", web::PathMatch::exact,
                        checked([&fixed, &manager](web::Handler& handler, const web::RouteRequest& request) {
                          handler.send_json(network::start_discovery(request.body, manager.config(), fixed.discovery_system),
                                            202);
                        })});
  return table;
}

int status_of(const std::string& reply) {
  if (reply.size() < 12 || reply.compare(0, 9, "HTTP/1.0 ") != 0) fail(TARGET, "no HTTP/1.0 status line", reply);
  return std::stoi(reply.substr(9, 3));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Fixture& fixed = fixture();
  const RouteChoice& route = ROUTES[data[0] % std::size(ROUTES)];
  const std::string_view body = skymeter::fuzzing::input_text(data + 1, size - 1);

  fixed.keep_stored_run();
  skymeter::runs::RunManager manager(fixed.services());
  fixed.frame.routes = route_table(manager);

  std::string request = std::string(route.method) + " " + route.path + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" +
                        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n";
  request += body;
  web::MemoryStream stream(std::move(request));
  web::Handler(fixed.frame, stream, "127.0.0.1").handle();

  const std::string& reply = stream.output();
  if (std::getenv("SKYMETER_FUZZ_SHOW") != nullptr) std::fprintf(stderr, "%s\n", reply.c_str());
  const int status = status_of(reply);
  const std::size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos) fail(TARGET, "the reply head does not end", reply);
  switch (status) {
    case 200: case 202: case 400: case 403: case 409: case 500: break;
    default: fail(TARGET, "a route answered with an unexpected status", reply);
  }
  Json answer;
  try {
    answer = skymeter::parse_json(std::string_view(reply).substr(end + 4));
  } catch (const skymeter::Error& error) {
    fail(TARGET, "a reply body is no JSON", reply);
  }
  if (!answer.is_object()) fail(TARGET, "a reply body is no JSON object", reply);
  if (status >= 400 && !answer.contains("error")) fail(TARGET, "an error reply without its message", reply);
  return 0;
}
