#include "web/public_server_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "frame_harness.hpp"
#include "network/probe_servers.hpp"
#include "runs/run_manager.hpp"
#include "support/temp_folder.hpp"
#include "web/routes.hpp"

namespace skymeter::web {
namespace {

// Short enough for a test; a loopback port answers or refuses at once anyway.
constexpr std::chrono::milliseconds SHORT_TIMEOUT{300};

ServerCheckFacilities loopback_facilities() {
  ServerCheckFacilities facilities = system_server_check();
  facilities.connection_timeout = SHORT_TIMEOUT;
  return facilities;
}

Json servers_body(const Json& servers) { return Json{{"servers", servers}}; }

Json entry(const std::string& host, const Json& port = Json()) {
  Json record = Json::object();
  record["host"] = host;
  if (!port.is_null()) record["port"] = port;
  return record;
}

// Records every resolution and connection attempt; every name resolves to itself and every
// connection is accepted unless the test says otherwise.
class RecordingSystem {
 public:
  ServerCheckFacilities facilities() {
    ServerCheckFacilities facilities;
    facilities.resolve = [this](const std::string& name) -> std::optional<std::vector<std::string>> {
      std::lock_guard hold(mutex_);
      names_.push_back(name);
      if (unresolvable_ == name) return std::nullopt;
      return std::vector<std::string>{name};
    };
    facilities.connect = [this](const std::string& address, int port, std::chrono::milliseconds timeout) {
      std::lock_guard hold(mutex_);
      attempts_.push_back(address + ":" + std::to_string(port));
      timeouts_.push_back(timeout);
      return refused_ != address;
    };
    facilities.wall_clock = [] { return platform::WallTime{1766341805, 0}; };
    facilities.monotonic_clock = [] { return 1.0; };
    return facilities;
  }

  std::vector<std::string> names() {
    std::lock_guard hold(mutex_);
    return names_;
  }
  std::vector<std::string> attempts() {
    std::lock_guard hold(mutex_);
    std::vector<std::string> sorted = attempts_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
  std::vector<std::chrono::milliseconds> timeouts() {
    std::lock_guard hold(mutex_);
    return timeouts_;
  }

  std::string unresolvable_;
  std::string refused_;

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
  std::vector<std::string> attempts_;
  std::vector<std::chrono::milliseconds> timeouts_;
};

std::vector<std::string> health_hosts(const Json& reply) {
  std::vector<std::string> hosts;
  for (const auto& [host, health] : reply.at("health").items()) hosts.push_back(host);
  return hosts;
}

// Against listeners of the test's own on 127.0.0.1.

TEST(PublicServerCheckOnLoopback, AnOpenPortIsAvailableAndAClosedOneIsNot) {
  skymeter::testing::TcpListener listener;
  const int closed_port = skymeter::testing::free_tcp_port();
  const Json reply = validate_public_servers(
      servers_body(Json::array({entry("127.0.0.1", listener.port()), entry("127.0.0.2", closed_port)})),
      loopback_facilities());

  const Json& health = reply.at("health");
  ASSERT_EQ(health.size(), 2u);
  EXPECT_EQ(health.at("127.0.0.1").at("available"), true);
  EXPECT_EQ(health.at("127.0.0.2").at("available"), false);
  for (const auto& [host, record] : health.items()) {
    SCOPED_TRACE(host);
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"available", "checked_at", "latency_ms"}));
    EXPECT_TRUE(std::regex_match(record.at("checked_at").get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)")));
    EXPECT_TRUE(record.at("latency_ms").is_number_float());
    EXPECT_GE(record.at("latency_ms").get<double>(), 0.0);
  }
}

TEST(PublicServerCheckOnLoopback, ANameIsResolvedAndEveryAddressTried) {
  // "localhost" may give ::1 first, which refuses: the listener on 127.0.0.1 still answers.
  skymeter::testing::TcpListener listener;
  const Json reply =
      validate_public_servers(servers_body(Json::array({entry("localhost", listener.port())})), loopback_facilities());
  EXPECT_EQ(reply.at("health").at("localhost").at("available"), true);
}

TEST(PublicServerCheckOnLoopback, OnlyTheFirstSixtyEntriesAreProbed) {
  const int closed_port = skymeter::testing::free_tcp_port();
  Json servers = Json::array();
  for (int last = 1; last <= 61; ++last) servers.push_back(entry("127.0.0." + std::to_string(last), closed_port));
  const Json reply = validate_public_servers(servers_body(servers), loopback_facilities());

  const Json& health = reply.at("health");
  EXPECT_EQ(health.size(), 60u);
  EXPECT_TRUE(health.contains("127.0.0.60"));
  EXPECT_FALSE(health.contains("127.0.0.61"));
  for (const auto& [host, record] : health.items()) EXPECT_EQ(record.at("available"), false) << host;
}

TEST(PublicServerCheckOnLoopback, BadPortsAndHostsFailTheRequest) {
  skymeter::testing::TcpListener listener;
  const Json bad_port = Json::array({entry("127.0.0.1", listener.port()), entry("127.0.0.2", "open")});
  try {
    validate_public_servers(servers_body(bad_port), loopback_facilities());
    FAIL() << "a port that is a word was accepted";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
    EXPECT_EQ(error.message(), "invalid literal for int() with base 10: 'open'");
  }
  const Json bad_host = Json::array({entry("127..1", listener.port())});
  try {
    validate_public_servers(servers_body(bad_host), loopback_facilities());
    FAIL() << "a host with an empty label was accepted";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
    EXPECT_EQ(error.message(), "encoding with 'idna' codec failed (UnicodeError: label empty or too long)");
  }
}

// The health record's exact form, with pinned clocks.

// A monotonic clock that gives the readings one a call, in turn, whichever probe thread asks.
std::function<double()> clock_reading(std::vector<double> readings) {
  struct Readings {
    std::mutex mutex;
    std::vector<double> values;
  };
  auto state = std::make_shared<Readings>();
  state->values = std::move(readings);
  return [state] {
    std::lock_guard hold(state->mutex);
    const double value = state->values.front();
    state->values.erase(state->values.begin());
    return value;
  };
}

TEST(ServerHealthRecord, HasItsExactWireForm) {
  RecordingSystem system;
  ServerCheckFacilities facilities = system.facilities();
  facilities.wall_clock = [] { return platform::WallTime{1766341805, 42}; };
  facilities.monotonic_clock = clock_reading({1.0, 1.03125});
  const Json reply = validate_public_servers(servers_body(Json::array({entry("a.example")})), facilities);
  // 31.25 ms is a tie at one decimal and goes to the even digit.
  EXPECT_EQ(to_wire_json(reply),
            R"({"health":{"a.example":{"available":true,"checked_at":"2025-12-21T18:30:05.000042+00:00",)"
            R"("latency_ms":31.2}}})");
}

TEST(ServerHealthRecord, AWholeSecondHasNoFractionAndAWholeLatencyKeepsItsDecimal) {
  RecordingSystem system;
  system.refused_ = "a.example";
  ServerCheckFacilities facilities = system.facilities();
  facilities.monotonic_clock = clock_reading({5.0, 6.0});
  const Json reply = validate_public_servers(servers_body(Json::array({entry("a.example")})), facilities);
  EXPECT_EQ(to_wire_json(reply),
            R"({"health":{"a.example":{"available":false,"checked_at":"2025-12-21T18:30:05+00:00",)"
            R"("latency_ms":1000.0}}})");
}

TEST(ServerHealthRecord, AHostThatDoesNotResolveIsUnavailable) {
  RecordingSystem system;
  system.unresolvable_ = "nowhere.invalid";
  const Json reply =
      validate_public_servers(servers_body(Json::array({entry("nowhere.invalid")})), system.facilities());
  EXPECT_EQ(reply.at("health").at("nowhere.invalid").at("available"), false);
  EXPECT_TRUE(system.attempts().empty());
}

TEST(ServerHealthRecord, TheProductUsesOneSecondForEachAttempt) {
  EXPECT_EQ(system_server_check().connection_timeout, std::chrono::milliseconds(1000));
}

// Which entries are probed, and under which key.

struct BodyCase {
  const char* name;
  Json body;
  std::vector<std::string> attempts;
  std::vector<std::string> hosts;
};

class ServerCheckBodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ServerCheckBodies, ProbeTheEntriesWithAHost) {
  RecordingSystem system;
  const Json reply = validate_public_servers(GetParam().body, system.facilities());
  EXPECT_EQ(system.attempts(), GetParam().attempts);
  std::vector<std::string> hosts = health_hosts(reply);
  std::sort(hosts.begin(), hosts.end());
  EXPECT_EQ(hosts, GetParam().hosts);
}

const std::string LONG_HOST = [] {
  std::string host;
  while (host.size() < 300) host += "abcdefghi.";
  return host.substr(0, 300);
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerCheckBodies,
    ::testing::Values(
        BodyCase{"no_servers_member", Json::object(), {}, {}},
        BodyCase{"empty_array", servers_body(Json::array()), {}, {}},
        BodyCase{"null_servers", servers_body(Json()), {}, {}},
        BodyCase{"false_servers", servers_body(false), {}, {}},
        BodyCase{"zero_servers", servers_body(0), {}, {}},
        BodyCase{"empty_text_servers", servers_body(""), {}, {}},
        BodyCase{"empty_object_servers", servers_body(Json::object()), {}, {}},
        BodyCase{"entries_without_a_host_are_skipped",
                 servers_body(Json::array({Json::object(), Json{{"host", ""}}, Json{{"host", nullptr}},
                                           Json{{"host", false}}, Json{{"host", 0}}, entry("b.example")})),
                 {"b.example:5201"},
                 {"b.example"}},
        BodyCase{"default_port_for_empty_ports",
                 servers_body(Json::array({entry("a.example"), Json{{"host", "b.example"}, {"port", nullptr}},
                                           entry("c.example", 0), entry("d.example", "")})),
                 {"a.example:5201", "b.example:5201", "c.example:5201", "d.example:5201"},
                 {"a.example", "b.example", "c.example", "d.example"}},
        BodyCase{"port_forms",
                 servers_body(Json::array({entry("a.example", "8080"), entry("b.example", " +5202 "),
                                           entry("c.example", 5203.9), entry("d.example", "0"),
                                           entry("e.example", 65535)})),
                 {"a.example:8080", "b.example:5202", "c.example:5203", "d.example:0", "e.example:65535"},
                 {"a.example", "b.example", "c.example", "d.example", "e.example"}},
        BodyCase{"same_host_twice_gives_one_key",
                 servers_body(Json::array({entry("a.example", 5201), entry("a.example", 5202)})),
                 {"a.example:5201", "a.example:5202"},
                 {"a.example"}},
        BodyCase{"host_in_its_text_form", servers_body(Json::array({Json{{"host", 12}}})), {"12:5201"}, {"12"}},
        BodyCase{"long_host_cut_to_255_characters", servers_body(Json::array({entry(LONG_HOST)})),
                 {LONG_HOST.substr(0, 255) + ":5201"}, {LONG_HOST.substr(0, 255)}},
        BodyCase{"other_members_ignored",
                 servers_body(Json::array({Json{{"host", "a.example"}, {"name", "A"}, {"port", 7}}})),
                 {"a.example:7"},
                 {"a.example"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerCheckNames, ANameOutsideAsciiGoesToTheResolverInItsAsciiForm) {
  RecordingSystem system;
  const Json reply =
      validate_public_servers(servers_body(Json::array({entry("b\xc3\xbc" "cher.example")})), system.facilities());
  EXPECT_EQ(system.names(), std::vector<std::string>{"xn--bcher-kva.example"});
  EXPECT_TRUE(reply.at("health").contains("b\xc3\xbc" "cher.example"));
}

TEST(ServerCheckNames, AConnectionAttemptGetsTheTimeOut) {
  RecordingSystem system;
  ServerCheckFacilities facilities = system.facilities();
  facilities.connection_timeout = std::chrono::milliseconds(123);
  validate_public_servers(servers_body(Json::array({entry("a.example")})), facilities);
  EXPECT_EQ(system.timeouts(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(123)});
}

// Domain names.

struct NameCase {
  const char* name;
  std::string host;
  std::string encoded;  // empty: refused
  std::string reason;
};

class DomainNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DomainNames, EncodeOrRefuse) {
  const NameCase& row = GetParam();
  if (row.reason.empty()) {
    EXPECT_EQ(encode_domain_name(row.host), row.encoded);
    return;
  }
  try {
    encode_domain_name(row.host);
    FAIL() << "accepted";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
    EXPECT_EQ(error.message(), "encoding with 'idna' codec failed (UnicodeError: " + row.reason + ")");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DomainNames,
    ::testing::Values(
        NameCase{"ascii_name_unchanged", "iperf.example.net", "iperf.example.net", ""},
        NameCase{"address_unchanged", "192.0.2.7", "192.0.2.7", ""},
        NameCase{"trailing_dot_allowed", "iperf.example.", "iperf.example.", ""},
        NameCase{"label_of_63", std::string(63, 'a') + ".example", std::string(63, 'a') + ".example", ""},
        NameCase{"long_name_of_short_labels", LONG_HOST.substr(0, 255), LONG_HOST.substr(0, 255), ""},
        NameCase{"two_dots_in_a_row", "a..example", "", "label empty or too long"},
        NameCase{"leading_dot", ".example", "", "label empty or too long"},
        NameCase{"only_a_dot", ".", "", "label empty or too long"},
        NameCase{"label_of_64", std::string(64, 'a') + ".example", "", "label empty or too long"},
        NameCase{"last_label_of_64", "example." + std::string(64, 'a'), "", "label too long"},
        NameCase{"unicode_label", "b\xc3\xbc" "cher.example", "xn--bcher-kva.example", ""},
        NameCase{"ideographic_full_stop_separates", "b\xc3\xbc" "cher\xe3\x80\x82" "example",
                 "xn--bcher-kva.example", ""},
        NameCase{"unicode_trailing_dot", "b\xc3\xbc" "cher.", "xn--bcher-kva.", ""},
        NameCase{"unicode_empty_label", "b\xc3\xbc" "cher..example", "", "label empty or too long"},
        NameCase{"unicode_label_too_long", std::string(60, 'a') + "\xc3\xbc" ".example", "", "label empty or too long"},
        NameCase{"private_use_character_prohibited", "a\xee\x80\x80" "b.example", "", "Invalid character"},
        NameCase{"ideographic_space_maps_to_a_blank", "a\xe3\x80\x80" "b.example", "a b.example", ""},
        NameCase{"ace_prefix_with_unicode", "xn--b\xc3\xbc" "cher.example", "", "Label starts with ACE prefix"}),
    [](const auto& info) { return std::string(info.param.name); });

// Ports.

struct BadPortCase {
  const char* name;
  Json port;
  std::string message;
};

class BadPorts : public ::testing::TestWithParam<BadPortCase> {};

TEST_P(BadPorts, AreInvalidValues) {
  try {
    entry_port(Json{{"host", "a.example"}, {"port", GetParam().port}});
    FAIL() << "accepted";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
    EXPECT_EQ(error.message(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadPorts,
    ::testing::Values(BadPortCase{"word", "open", "invalid literal for int() with base 10: 'open'"},
                      BadPortCase{"fraction_text", "52.5", "invalid literal for int() with base 10: '52.5'"},
                      BadPortCase{"true", true, "invalid literal for int() with base 10: 'True'"},
                      BadPortCase{"array", Json::array({5201}), "invalid literal for int() with base 10: '[5201]'"},
                      BadPortCase{"object", Json{{"p", 1}}, "invalid literal for int() with base 10: \"{'p': 1}\""},
                      BadPortCase{"above_range", 65536, "port must be 0-65535"},
                      BadPortCase{"negative", -1, "port must be 0-65535"},
                      BadPortCase{"huge_text", "99999999999999999999999", "port must be 0-65535"},
                      BadPortCase{"huge_float", 1e300, "port must be 0-65535"},
                      BadPortCase{"not_a_number", std::numeric_limits<double>::quiet_NaN(),
                                  "cannot convert float NaN to integer"},
                      BadPortCase{"infinity", std::numeric_limits<double>::infinity(),
                                  "cannot convert float infinity to integer"}),
    [](const auto& info) { return std::string(info.param.name); });

// Failures of the whole request.

TEST(ServerCheckFailures, AnEntryThatIsNoObjectFailsAfterTheEarlierEntriesWereProbed) {
  RecordingSystem system;
  const Json body = servers_body(Json::array({entry("a.example"), "b.example", entry("c.example")}));
  try {
    validate_public_servers(body, system.facilities());
    FAIL() << "accepted";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::other_failure);
    EXPECT_EQ(error.message(), "Each public server entry must be an object");
  }
  EXPECT_EQ(system.attempts(), std::vector<std::string>{"a.example:5201"});
}

TEST(ServerCheckFailures, ServersThatAreNoArrayFailBeforeAnyProbe) {
  for (const Json& servers : {Json("a.example"), Json(5), Json{{"host", "a.example"}}, Json(true)}) {
    SCOPED_TRACE(to_wire_json(servers));
    RecordingSystem system;
    try {
      validate_public_servers(servers_body(servers), system.facilities());
      FAIL() << "accepted";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), ErrorKind::other_failure);
      EXPECT_EQ(error.message(), "The public server list must be an array");
    }
    EXPECT_TRUE(system.attempts().empty());
  }
}

TEST(ServerCheckFailures, AFailedProbeEndsTheRequestOnceEveryProbeHasEnded) {
  RecordingSystem system;
  const Json body = servers_body(Json::array({entry("a.example"), entry("b.example", "x"), entry("c.example")}));
  EXPECT_THROW(validate_public_servers(body, system.facilities()), Error);
  EXPECT_EQ(system.attempts(), (std::vector<std::string>{"a.example:5201", "c.example:5201"}));
}

// The pool.

struct WorkerCase {
  const char* name;
  Json servers;
  std::size_t workers;
};

Json entries(std::size_t count) {
  Json servers = Json::array();
  for (std::size_t index = 0; index < count; ++index) {
    servers.push_back(entry("h" + std::to_string(index) + ".example"));
  }
  return servers;
}

class PoolSize : public ::testing::TestWithParam<WorkerCase> {};

TEST_P(PoolSize, CountsEveryEntry) { EXPECT_EQ(server_check_workers(GetParam().servers), GetParam().workers); }

INSTANTIATE_TEST_SUITE_P(Cases, PoolSize,
                         ::testing::Values(WorkerCase{"none", Json::array(), 1}, WorkerCase{"one", entries(1), 1},
                                           WorkerCase{"nineteen", entries(19), 19},
                                           WorkerCase{"twenty", entries(20), 20},
                                           WorkerCase{"sixty_one", entries(61), 20},
                                           WorkerCase{"entries_without_host_count",
                                                      Json::array({Json::object(), Json::object(), Json::object()}),
                                                      3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Holds every connection attempt until `expected` attempts are under way at once (or a generous
// deadline passes), and remembers the most that ever were.
class ConcurrencyProbe {
 public:
  explicit ConcurrencyProbe(int expected) : expected_(expected) {}

  bool connect() {
    std::unique_lock hold(mutex_);
    ++running_;
    most_ = std::max(most_, running_);
    changed_.notify_all();
    changed_.wait_for(hold, std::chrono::seconds(5), [&] { return most_ >= expected_; });
    --running_;
    return false;
  }
  int most() {
    std::lock_guard hold(mutex_);
    return most_;
  }

 private:
  const int expected_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  int most_ = 0;
};

TEST(ServerCheckPool, AtMostTwentyProbesRunAtOnce) {
  RecordingSystem system;
  ConcurrencyProbe concurrency(20);
  ServerCheckFacilities facilities = system.facilities();
  facilities.connect = [&](const std::string&, int, std::chrono::milliseconds) { return concurrency.connect(); };
  const Json reply = validate_public_servers(servers_body(entries(60)), facilities);
  EXPECT_EQ(concurrency.most(), 20);
  EXPECT_EQ(reply.at("health").size(), 60u);
}

TEST(ServerCheckPool, FewEntriesRunTogether) {
  RecordingSystem system;
  ConcurrencyProbe concurrency(3);
  ServerCheckFacilities facilities = system.facilities();
  facilities.connect = [&](const std::string&, int, std::chrono::milliseconds) { return concurrency.connect(); };
  validate_public_servers(servers_body(entries(3)), facilities);
  EXPECT_EQ(concurrency.most(), 3);
}

TEST(ServerCheckPool, HostsStandInTheOrderTheirProbesFinished) {
  // Each probe waits until the one before it has ended its attempt, and a moment more for its
  // worker to hand the result in, so they finish in the reverse of the array order.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> done;
  RecordingSystem system;
  ServerCheckFacilities facilities = system.facilities();
  const std::vector<std::string> order = {"c.example", "b.example", "a.example"};
  facilities.connect = [&](const std::string& address, int, std::chrono::milliseconds) {
    std::unique_lock hold(mutex);
    const auto position = std::find(order.begin(), order.end(), address) - order.begin();
    changed.wait_for(hold, std::chrono::seconds(5), [&] { return done.size() == static_cast<std::size_t>(position); });
    if (position > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    done.push_back(address);
    changed.notify_all();
    return true;
  };
  const Json reply = validate_public_servers(
      servers_body(Json::array({entry("a.example"), entry("b.example"), entry("c.example")})), facilities);
  EXPECT_EQ(health_hosts(reply), order);
}

// The route, through the request handler and the console's route table.

class ValidateRoute : public ::testing::Test {
 protected:
  ValidateRoute() : manager_(services()) { harness_.frame.routes = api_routes(manager_); }

  runs::ManagerServices services() {
    runs::ManagerServices services;
    services.paths.REPORTS_ROOT = folder_ / "reports";
    services.load_config = [] { return Json::object(); };
    services.detect_capabilities = [](const Json&) { return Json::object(); };
    return services;
  }

  testing::ParsedReply post(const std::string& body) {
    return harness_.exchange(testing::json_request("POST", "/api/public-servers/validate", body)).reply;
  }

  skymeter::testing::TempFolder folder_;
  runs::RunManager manager_;
  testing::FrameHarness harness_;
};

TEST_F(ValidateRoute, AnswersWithTheHealthOfEachHost) {
  skymeter::testing::TcpListener listener;
  const testing::ParsedReply reply =
      post(R"({"servers":[{"host":"127.0.0.1","port":)" + std::to_string(listener.port()) + "}]}");
  EXPECT_EQ(reply.status_line, "HTTP/1.0 200 OK");
  const Json body = parse_json(reply.body);
  EXPECT_EQ(body.at("health").at("127.0.0.1").at("available"), true);
}

TEST_F(ValidateRoute, FailuresGetTheStatusOfTheirKind) {
  struct RouteCase {
    const char* name;
    std::string body;
    std::string status_line;
    std::string reply;
  };
  const RouteCase cases[] = {
      {"no servers", "{}", "HTTP/1.0 200 OK", R"({"health":{}})"},
      {"port that is a word", R"({"servers":[{"host":"127.0.0.1","port":"open"}]})", "HTTP/1.0 400 Bad Request",
       R"({"error":"invalid literal for int() with base 10: 'open'"})"},
      {"host with an empty label", R"({"servers":[{"host":"a..b"}]})", "HTTP/1.0 400 Bad Request",
       R"x({"error":"encoding with 'idna' codec failed (UnicodeError: label empty or too long)"})x"},
      {"entry that is no object", R"({"servers":["a.example"]})", "HTTP/1.0 500 Internal Server Error",
       R"({"error":"Each public server entry must be an object"})"},
      {"servers that are no array", R"({"servers":"a.example"})", "HTTP/1.0 500 Internal Server Error",
       R"({"error":"The public server list must be an array"})"},
  };
  for (const RouteCase& row : cases) {
    SCOPED_TRACE(row.name);
    const testing::ParsedReply reply = post(row.body);
    EXPECT_EQ(reply.status_line, row.status_line);
    EXPECT_EQ(reply.body, row.reply);
  }
}

}  // namespace
}  // namespace skymeter::web
