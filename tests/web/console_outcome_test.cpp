// The built console tells how a real iPerf test failed: a failure reason and a message that says why
// (its server killed, its engine killed, a host name that does not resolve, an engine exiting 1), in
// the status, the run list, the summary and the report, beside the engine's own words in "raw.txt".

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/regex.hpp"
#include "console_process.hpp"
#include "engine_fixtures.hpp"
#include "named_rows.hpp"
#include "platform/process.hpp"
#include "support/private_namespace.hpp"

namespace skymeter::web {
namespace {

using testing::PrintTo;

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Console;
using testing::ConsoleOptions;
using testing::find_run_folder;
using testing::narrative_of;
using testing::wait_until;

constexpr int PLANNED_SECONDS = 30;

// The indicator cards of the report's "Measured Results".
std::string measured_results_of(const std::string& report) {
  const std::string opening = "<h3>Measured Results</h3><div class=\"grid\">";
  const std::size_t start = report.find(opening);
  if (start == std::string::npos) return {};
  return report.substr(start, report.find("</section>", start) - start);
}

Json report_entry(const Json& reports, const std::string& run_id) {
  for (const Json& entry : reports["reports"]) {
    if (entry["run_id"] == run_id) return entry;
  }
  return nullptr;
}

// A host name under the suffix that never resolves.
constexpr const char* UNRESOLVABLE_HOST = "skymeter-no-such-host.invalid";

// The namespace's own name service settings, which "ip netns exec" puts over the machine's: host
// names are looked up in the hosts file only, so no name lookup ever leaves the machine.
class NamespaceNameService {
 public:
  explicit NamespaceNameService(const std::string& namespace_name)
      : folder_(std::filesystem::path("/etc/netns") / namespace_name) {
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "nsswitch.conf") << "hosts: files\n";
  }
  ~NamespaceNameService() {
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
  }
  NamespaceNameService(const NamespaceNameService&) = delete;
  NamespaceNameService& operator=(const NamespaceNameService&) = delete;

 private:
  std::filesystem::path folder_;
};

enum class Cause { server_killed, engine_killed, none };

struct FailureCase {
  const char* name;
  Json payload;  // "PORT" and "HOST" stand for the listener's port and the unresolvable host
  Cause cause;
  const char* failure_reason;
  const char* message;
  const char* engine_says;  // in "raw.txt"; empty when the engine's words vary
};

Json filled(Json payload, unsigned short port) {
  for (auto& [key, value] : payload.items()) {
    if (value == "PORT") value = port;
    if (value == "HOST") value = UNRESOLVABLE_HOST;
  }
  return payload;
}

class ConsoleFailedTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ConsoleFailedTest, EndsWithAReasonAndAMessageThatSaysSo) {
  const FailureCase& row = GetParam();
  skymeter::testing::PrivateNamespace network("outcome");
  if (!network.made() || !network.run_ip({"link", "set", "lo", "up"})) GTEST_SKIP() << network.problem();
  NamespaceNameService names(network.name());
  // The resolver's own answer for the name, as the engine prints it.
  std::vector<std::string> probe = network.launcher();
  probe.insert(probe.end(), {"iperf3", "-c", UNRESOLVABLE_HOST, "-p", "9", "-t", "1"});
  const platform::CompletedProcess resolved = platform::run_process(probe, {}, std::chrono::seconds(10));
  ASSERT_THAT(resolved.standard_output + resolved.standard_error, HasSubstr("Name or service not known"));

  testing::Iperf3Listener listener(network.launcher());
  ConsoleOptions options;
  options.launcher = network.launcher();
  Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  // The console and the listener are reached inside the namespace only.
  const auto json = [&](const std::string& method, const std::string& path, const std::string& body = {}) {
    Json reply;
    network.inside([&] { reply = console.json(method, path, body); });
    return reply;
  };

  const Json launched = json("POST", "/api/run", to_wire_json(filled(row.payload, listener.port())));
  ASSERT_TRUE(launched.contains("run_id")) << launched;
  const std::string run_id = launched["run_id"];
  if (row.cause != Cause::none) {
    ASSERT_TRUE(wait_until([&] { return json("GET", "/api/status").value("phase", "") == "active"; }, 20s));
    std::this_thread::sleep_for(1s);
    if (row.cause == Cause::server_killed) listener.kill();
    if (row.cause == Cause::engine_killed) ::kill(json("GET", "/api/status")["pid"].get<int>(), SIGKILL);
  }
  ASSERT_TRUE(wait_until([&] { return json("GET", "/api/status")["active"] == false; }, 40s));

  const Json status = json("GET", "/api/status");
  EXPECT_EQ(status["state"], "failed");
  EXPECT_EQ(status["failure_reason"], std::string(row.failure_reason)) << status;
  const Json entry = report_entry(json("GET", "/api/reports"), run_id);
  EXPECT_EQ(entry["status"], "failed");
  EXPECT_EQ(entry["assessment_reason"], std::string("Test failed: ") + row.message);

  const std::filesystem::path folder = find_run_folder(console.state_dir(), run_id);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(parse_json(testing::read_text(folder / "summary.json"))["failure_reason"], std::string(row.failure_reason));
  EXPECT_THAT(testing::read_text(folder / "raw.txt"), HasSubstr(row.engine_says));
  const std::string report = testing::read_text(folder / "report.html");
  EXPECT_THAT(narrative_of(report), HasSubstr(std::string(" The test failed because ") + row.message + " (" +
                                              row.failure_reason + ")."));
  // What the run did not measure reads "Not measured", with no unit after it and no dash for it.
  static const Regex unit_after(R"(Not measured [^<])");
  EXPECT_FALSE(unit_after.search(report)) << report.substr(report.find("<tbody>"), 2000);
  EXPECT_THAT(measured_results_of(report), Not(HasSubstr("<strong>\u2014</strong>")));
}

const Json IPERF3_UDP = {{"engine", "iperf3"}, {"test_mode", "adhoc"}, {"destination", "127.0.0.1"},
                         {"port", "PORT"},     {"protocol", "udp"},    {"bitrate", "2M"},
                         {"duration", PLANNED_SECONDS}, {"interval", 1}};

Json changed(Json payload, const Json& changes) {
  for (const auto& [key, value] : changes.items()) payload[key] = value;
  return payload;
}

INSTANTIATE_TEST_SUITE_P(
    EachFailure, ConsoleFailedTest,
    ::testing::Values(
        FailureCase{"iperf3_udp_server_killed", IPERF3_UDP, Cause::server_killed, "server_unavailable",
                    "the server could not be reached", "control socket has closed unexpectedly"},
        FailureCase{"iperf3_tcp_server_killed", changed(IPERF3_UDP, {{"protocol", "tcp"}}), Cause::server_killed,
                    "server_unavailable", "the server could not be reached", ""},
        FailureCase{"engine_killed_by_a_signal", IPERF3_UDP, Cause::engine_killed, "engine_killed",
                    "the engine was killed by signal 9", ""},
        FailureCase{"iperf3_host_name_does_not_resolve",
                    changed(IPERF3_UDP, {{"destination", "HOST"}, {"port", 5201}}), Cause::none, "host_not_found",
                    "the host name skymeter-no-such-host.invalid could not be resolved",
                    "unable to connect to server: Name or service not known"},
        FailureCase{"iperf2_host_name_does_not_resolve",
                    changed(IPERF3_UDP, {{"engine", "iperf2"}, {"destination", "HOST"}, {"port", 5001}}),
                    Cause::none, "host_not_found", "the host name skymeter-no-such-host.invalid could not be resolved",
                    "skymeter-no-such-host.invalid: Unknown host"},
        FailureCase{"iperf2_exits_1",
                    changed(IPERF3_UDP, {{"engine", "iperf2"}, {"protocol", "tcp"}, {"mode", "byte_count"},
                                         {"transfer_size", "0"}}),
                    Cause::none, "engine_error", "the engine ended with exit code 1",
                    "Invalid value for -n amount of '0'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skymeter::web
