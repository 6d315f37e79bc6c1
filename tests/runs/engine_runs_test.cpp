// Whole runs with the real iPerf engines on loopback: the test starts its own servers on free
// ports, bound to 127.0.0.1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <boost/asio.hpp>
#include <condition_variable>
#include <regex>
#include <thread>

#include "config/paths.hpp"
#include "engines/capabilities.hpp"
#include "engines/dispatch.hpp"
#include "engines/run_naming.hpp"
#include "platform/process.hpp"
#include "runs/report_files.hpp"
#include "runs/run_manager.hpp"
#include "runs/runs_fixtures.hpp"
#include "support/drop_namespace.hpp"
#include "support/local_http_server.hpp"

namespace skymeter::runs {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ManagerHarness;

// An engine process of the test's own, whose output is gathered on a thread.
class EngineProcess {
 public:
  // The child runs in a process group of its own. Its output is drained from the start, so it
  // can't stall on a full pipe while the test is busy elsewhere.
  explicit EngineProcess(const std::vector<std::string>& arguments)
      : child_(platform::ChildProcess::start(arguments, platform::ProcessGroup::new_group)) {
    // Started in the body and not in the initialiser list, because reader_ is declared before the
    // mutex, the condition variable and the lines that the thread uses.
    reader_ = std::thread([this] {
      // The blocking read happens outside the lock, so wait_for_line can scan the lines while the
      // reader waits for the next one. The loop ends when read_line gives nothing.
      while (auto line = child_->read_line()) {
        std::lock_guard hold(mutex_);
        lines_.push_back(*line);
        changed_.notify_all();
      }
    });
  }
  ~EngineProcess() {
    // Kill comes first: it ends the output, which lets the reader leave its loop. The join must
    // then finish before the members go, as destroying a joinable std::thread terminates the
    // program.
    child_->send_signal(platform::Signal::kill);
    child_->wait();
    reader_.join();
  }

  // Looks through all lines gathered so far, so a line printed before the call counts too. Returns
  // false once the limit passes. An engine that exits early doesn't shorten the wait, since the
  // reader notifies only for new lines.
  bool wait_for_line(const std::string& part, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, limit, [&] {
      for (const auto& line : lines_) {
        if (line.find(part) != std::string::npos) return true;
      }
      return false;
    });
  }

 private:
  std::unique_ptr<platform::ChildProcess> child_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Gives the names in archive order, which the caller's ElementsAre also checks. An archive that
// can't be opened gives an empty list, so the caller's comparison fails with a readable message.
std::vector<std::string> zip_member_names(const std::filesystem::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  std::vector<std::string> names;
  if (archive == nullptr) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    names.push_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
  }
  // Closes without writing anything back. Each name was copied into a std::string above, because
  // libzip's pointers end with the archive.
  zip_discard(archive);
  return names;
}

// The closing comma pins the first four columns by full name and order, and leaves the columns
// after them free to change.
const char* const csv_header_start = "timestamp_utc,engine,direction_label,stream,";

class EngineRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stopped long run test allows 4 seconds from stop request to final event, one second more
    // than this value, so change the two together.
    harness.timings.stop_wait = std::chrono::milliseconds(3000);
    // Set before create(), so the manager is built with these services. The lossy test calls
    // create() a second time and relies on this hook still being in place.
    harness.customise = [](ManagerServices& services) {
      // The real engines, probed and built for, with the source address seam on loopback.
      services.detect_capabilities = [](const Json& config) { return engines::detect_capabilities(config); };
      engines::CommandContext context = engines::default_command_context();
      context.interface_address = [](const Json&) { return std::string("127.0.0.1"); };
      // An empty payload still takes the argument list the test set.
      auto given = services.build_client_command;
      // The earlier builder was copied into given before this assignment. Calling
      // services.build_client_command from inside the lambda would instead reach the lambda
      // itself.
      services.build_client_command = [context, given](const Json& payload, const Json& config,
                                                       const Json& capabilities) {
        if (payload.empty()) return given(payload, config, capabilities);
        return engines::build_client_command(payload, config, capabilities, context, config::FolderPaths{});
      };
      services.build_server_command = [context](const Json& payload, const Json& config, const Json& capabilities) {
        return engines::build_server_command(payload, config, capabilities, context);
      };
      services.make_run_name = [](const Json& request) { return engines::make_run_name(request); };
      services.command_display = [](const std::vector<std::string>& arguments) {
        return engines::command_display(arguments);
      };
    };
    harness.create();
    // Kept as text because the engines' argument lists take it as it is; payloads convert it back
    // with stoi. The closed port test depends on nothing listening here.
    port = std::to_string(skymeter::testing::unused_local_port());
  }

  // An ad hoc client test of the browser's kind against the test's own server.
  Json client_payload(const std::string& engine, const std::string& protocol, int seconds) const {
    Json payload = Json::object();
    payload["engine"] = engine;
    payload["test_mode"] = "adhoc";
    payload["destination"] = "127.0.0.1";
    payload["port"] = std::stoi(port);
    payload["protocol"] = protocol;
    payload["duration"] = seconds;
    payload["interval"] = 1;
    // The UDP rate is kept low: with 1272-byte payloads and M as a million, 1M is about 98
    // datagrams a second. TCP gets a cap too, so loopback doesn't run flat out.
    payload["bitrate"] = protocol == "udp" ? "1M" : "200M";
    payload["udp_payload"] = 1272;
    return payload;
  }

  // Starts a client test through the real builders.
  Json start_client(const Json& payload) {
    // The mark is the id of the last event before the start, or 0 when there is none. It must be
    // read before start_client, or the run's first events could fall behind it.
    auto before = harness.all_events();
    harness.mark = before.empty() ? 0 : before.back().id;
    return harness.manager->start_client(payload);
  }

  // Only iPerf 2 has to be told the protocol, with -u; an iPerf 3 server learns it from the
  // client. Likewise one_off matters only to iPerf 3, where -1 makes the server exit after one
  // test.
  std::unique_ptr<EngineProcess> start_server(const std::string& engine, const std::string& protocol,
                                              bool one_off = true) {
    std::vector<std::string> arguments;
    if (engine == "iperf3") {
      // --forceflush matters because stdout is a pipe here: without it the "listening on" line
      // could sit in the engine's buffer until the wait below runs out.
      arguments = {"iperf3", "-s", "-B", "127.0.0.1", "-p", port, "--forceflush"};
      if (one_off) arguments.push_back("-1");
    } else {
      arguments = {"iperf", "-s", "-B", "127.0.0.1", "-p", port};
      if (protocol == "udp") arguments.push_back("-u");
    }
    auto server = std::make_unique<EngineProcess>(arguments);
    // No client may start before the server has its port. This is EXPECT and not ASSERT because
    // GoogleTest's fatal assertions need a function that returns void.
    EXPECT_TRUE(server->wait_for_line("listening on"));
    return server;
  }

  // Checks the folder from three sides: the files on disk, the digests in the manifest and the
  // members of the bundle. A fatal failure in here leaves only this helper, and the calling test
  // goes on.
  void expect_complete_folder(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().filename());
    // directory_iterator gives no fixed order, and ElementsAre compares position by position.
    std::sort(files.begin(), files.end());
    EXPECT_THAT(files, ElementsAre("command.txt", "manifest.sha256", "metrics.csv", "raw.txt", "report.html",
                                   "report_bundle.zip", "request.json", "summary.json"));
    std::istringstream manifest(testing::read_text(folder / "manifest.sha256"));
    std::vector<std::string> listed;
    for (std::string line; std::getline(manifest, line);) {
      ASSERT_EQ(line.size(), 64 + 2 + line.substr(66).size());
      // A manifest line is 64 hex digits, two separator characters and the name, so the name
      // starts at index 66. The line for raw.txt is 64 + 2 + 7 = 73 characters long.
      listed.push_back(line.substr(66));
      EXPECT_EQ(line.substr(0, 64), file_sha256(folder / line.substr(66))) << line;
    }
    // Six of the eight files are listed. The manifest can't hold its own digest, and the bundle
    // contains the manifest, so its digest can't be in there either.
    EXPECT_THAT(listed,
                ElementsAre("command.txt", "metrics.csv", "raw.txt", "report.html", "request.json", "summary.json"));
    // The bundle holds every file of the folder except itself: the six listed ones and the
    // manifest.
    EXPECT_THAT(zip_member_names(folder / "report_bundle.zip"),
                ElementsAre("command.txt", "manifest.sha256", "metrics.csv", "raw.txt", "report.html", "request.json",
                            "summary.json"));
    const std::string csv = testing::read_text(folder / "metrics.csv");
    EXPECT_EQ(csv.rfind(csv_header_start, 0), 0u);
    std::size_t rows = 0;
    // Counts line ends and checks that each is CRLF. The header's line end is counted too, so more
    // than 2 rows means at least two records under the header.
    for (std::size_t at = csv.find('\n'); at != std::string::npos; at = csv.find('\n', at + 1)) {
      EXPECT_EQ(csv[at - 1], '\r');
      ++rows;
    }
    EXPECT_GT(rows, 2u);
  }

  ManagerHarness harness;
  std::string port;
};

struct ClientCase {
  const char* engine;
  const char* protocol;
};

class ClientRunTest : public EngineRunsTest, public ::testing::WithParamInterface<ClientCase> {};

// Takes one engine and protocol through the real command builder, a real server and the report
// files. The two-second run with one-second intervals gives the scoring more than one interval to
// work on.
TEST_P(ClientRunTest, ARealClientRunCompletesWithAllEightFiles) {
  const auto [engine, protocol] = GetParam();
  auto server = start_server(engine, protocol);
  const Json reply = start_client(client_payload(engine, protocol, 2));
  // Read straight after the start and before the wait for the end, so command.txt has to be
  // written by the time start_client returns.
  EXPECT_EQ(testing::read_text(harness.run_folder(reply["run_id"]) / "command.txt"),
            reply["command"].get<std::string>() + "\n");
  auto events = harness.wait_for_end(reply["run_id"]);
  const Json complete = ManagerHarness::complete_data(events);
  EXPECT_EQ(complete["state"], "completed") << testing::read_text(harness.run_folder(reply["run_id"]) / "raw.txt");
  EXPECT_EQ(complete["exit_code"], 0);
  const Json& assessment = complete["summary"]["assessment"];
  // The case holds C strings, so they are wrapped in std::string; comparing the bare pointers
  // would compare addresses.
  if (std::string(engine) == "iperf2" && std::string(protocol) == "udp") {
    // iPerf 2 reports what arrived only at the end: its client's intervals count what it sent, so
    // the checks of the intervals are not measured, and everything else is.
    EXPECT_EQ(assessment["result"], "insufficient-data") << to_wire_json(assessment);
    for (const Json& check : assessment["checks"]) {
      const bool of_intervals = check["label"] == "Longest outage" || check["label"] == "Availability" ||
                                check["label"] == "Outage count";
      // Each check is tested in both directions: the three interval checks must be unmeasured, and
      // every other one must be measured.
      EXPECT_EQ(check["measurement_status"], of_intervals ? "not-measured" : "measured") << to_wire_json(check);
    }
  } else {
    // A loaded machine can stall a loopback interval long enough to count as an outage, so a scored
    // "review" is as good as a "pass" here; what matters is that the run was scored at all.
    EXPECT_THAT(assessment["result"].get<std::string>(), ::testing::AnyOf("pass", "review"))
        << to_wire_json(assessment);
  }
  EXPECT_EQ(events.back().data_json()["state"], "completed");
  // Compared as wire text so that the number's form is fixed as well: a plain 100 would equal
  // 100.0 as a number but not as text.
  EXPECT_EQ(to_wire_json(events.back().data_json()["progress_pct"]), "100.0");
  expect_complete_folder(harness.run_folder(reply["run_id"]));
}

INSTANTIATE_TEST_SUITE_P(Engines, ClientRunTest,
                         ::testing::Values(ClientCase{"iperf3", "udp"}, ClientCase{"iperf3", "tcp"},
                                           ClientCase{"iperf2", "udp"}, ClientCase{"iperf2", "tcp"}),
                         [](const auto& info) { return std::string(info.param.engine) + "_" + info.param.protocol; });

class ClosedPortTest : public EngineRunsTest, public ::testing::WithParamInterface<ClientCase> {};

// No server is started, so the fixture's port refuses the engine. iPerf 3 has no UDP case because
// it opens a TCP control connection for either protocol and would meet the same refusal. The
// reason must appear both in the last status event and in the stored summary.
TEST_P(ClosedPortTest, AClosedPortFailsAsServerUnavailable) {
  const auto [engine, protocol] = GetParam();
  const Json reply = start_client(client_payload(engine, protocol, 1));
  auto events = harness.wait_for_end(reply["run_id"], 30);
  const Json status = events.back().data_json();
  EXPECT_EQ(status["state"], "failed");
  EXPECT_EQ(status["failure_reason"], "server_unavailable");
  EXPECT_EQ(ManagerHarness::complete_data(events)["summary"]["failure_reason"], "server_unavailable");
}

INSTANTIATE_TEST_SUITE_P(Engines, ClosedPortTest,
                         ::testing::Values(ClientCase{"iperf3", "tcp"}, ClientCase{"iperf2", "tcp"},
                                           ClientCase{"iperf2", "udp"}),
                         [](const auto& info) { return std::string(info.param.engine) + "_" + info.param.protocol; });

TEST_F(EngineRunsTest, AStoppedLongRunEndsQuicklyWithThePartialSummaryKept) {
  auto server = start_server("iperf3", "tcp");
  const Json reply = start_client(client_payload("iperf3", "tcp", 60));
  // Stopping before the first metric would leave no partial figures to check. Each pass asks again
  // from the same mark, so a metric that arrives between two calls is still seen.
  while (true) {
    auto events = harness.manager->get_events_since(harness.mark, 10.0);
    if (std::any_of(events.begin(), events.end(), [](const EventRecord& event) { return event.event == "metric"; }))
      break;
  }
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(harness.manager->stop()["message"], "Stop requested");
  auto events = harness.wait_for_end(reply["run_id"]);
  // The run was asked for 60 seconds, so an end within 4 can only come from the stop.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  const Json complete = ManagerHarness::complete_data(events);
  EXPECT_EQ(complete["state"], "stopped");
  const std::string raw = testing::read_text(harness.run_folder(reply["run_id"]) / "raw.txt");
  // iPerf 3 prints this message and its closing totals when it handles an interrupt. An engine
  // killed outright would leave neither, so these lines show that the stop let it finish its
  // output.
  EXPECT_THAT(raw, HasSubstr("iperf3: interrupt - the client has terminated"));
  EXPECT_THAT(raw, HasSubstr("sender"));
  // The engine's end-of-test rows are kept as metric records.
  const std::string csv = testing::read_text(harness.run_folder(reply["run_id"]) / "metrics.csv");
  // The row ends with the word, so "sender" stands in the last column of the CSV.
  EXPECT_THAT(csv, HasSubstr("sender\r\n"));
  EXPECT_GT(complete["summary"]["overall"]["sample_count"].get<int>(), 0);
}

TEST_F(EngineRunsTest, ABusyServerGivesServerBusy) {
  // Started without -1, so the server outlives a single test. An iPerf 3 server runs one test at a
  // time and turns away a second client meanwhile.
  auto server = start_server("iperf3", "tcp", false);
  // Eight seconds keep the server occupied while the second client tries to connect.
  EngineProcess first({"iperf3", "-c", "127.0.0.1", "-p", port, "-t", "8", "-b", "10M", "--forceflush"});
  // The managed run may start only once this client is connected; otherwise it could take the
  // server's only place itself.
  ASSERT_TRUE(first.wait_for_line("connected to"));
  const Json reply = start_client(client_payload("iperf3", "tcp", 2));
  auto events = harness.wait_for_end(reply["run_id"], 30);
  EXPECT_EQ(events.back().data_json()["state"], "failed");
  EXPECT_EQ(events.back().data_json()["failure_reason"], "server_busy");
}

TEST_F(EngineRunsTest, ALocalListenerRunIsScoredReceiverSide) {
  const Json payload =
      Json::object({{"engine", "iperf3"}, {"port", std::stoi(port)}, {"bind_address", "127.0.0.1"}, {"interval", 1}});
  const Json reply = harness.manager->start_server(payload);
  // The client must not start before the engine listens, and the engine belongs to the manager
  // here, so its raw output events are the signal. Reading from 0 takes in events sent before this
  // loop began.
  while (true) {
    auto events = harness.manager->get_events_since(0, 10.0);
    if (std::any_of(events.begin(), events.end(), [](const EventRecord& event) {
          return event.event == "raw" && event.data->find("listening") != std::string::npos;
        })) {
      break;
    }
  }
  {
    // A UDP client, so the listener has loss and jitter to report as the receiver. The enclosing
    // block ends the client before the listener is stopped.
    EngineProcess client({"iperf3", "-c", "127.0.0.1", "-p", port, "-u", "-b", "1M", "-t", "2"});
    ASSERT_TRUE(client.wait_for_line("iperf Done."));
  }
  // The listener serves until it is stopped.
  harness.manager->stop();
  auto events = harness.wait_for_end(reply["run_id"]);
  const Json complete = ManagerHarness::complete_data(events);
  // A listener ends by being stopped, so "stopped" is its normal end, and the run must still be
  // scored and leave all its files.
  EXPECT_EQ(complete["state"], "stopped");
  EXPECT_EQ(complete["summary"]["request"]["run_type"], "server");
  const Json& assessment = complete["summary"]["assessment"];
  std::vector<std::string> labels;
  for (const auto& check : assessment["checks"]) labels.push_back(check["label"]);
  EXPECT_FALSE(labels.empty()) << to_wire_json(assessment);
  EXPECT_EQ(assessment["result"], "pass") << to_wire_json(assessment);
  expect_complete_folder(harness.run_folder(reply["run_id"]));
}

TEST_F(EngineRunsTest, AWatcherEndsAPublicRunAgainstASilentPort) {
  // A listener that never accepts: the handshake completes in the backlog and nothing ever answers.
  boost::asio::io_context context;
  // Port 0 lets the system choose a free port, which then replaces the fixture's port for the
  // command line. accept is never called, yet the kernel completes the connection from its
  // backlog.
  boost::asio::ip::tcp::acceptor silent(context,
                                        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  port = std::to_string(silent.local_endpoint().port());
  Json request = testing::client_request("iperf3", "tcp", 5);
  request["test_mode"] = "public";
  const auto started = std::chrono::steady_clock::now();
  const Json reply =
      harness.start({"iperf3", "-c", "127.0.0.1", "-p", port, "-t", "5", "-i", "1", "--forceflush"}, request);
  auto events = harness.wait_for_end(reply["run_id"], 40);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The window shows that the watcher ended the run: the engine was asked for 5 seconds of
  // traffic, and the end has to come after 12 and before 16.
  EXPECT_GT(took, 12.0);
  EXPECT_LT(took, 16.0);
  EXPECT_EQ(events.back().data_json()["state"], "failed");
  EXPECT_EQ(events.back().data_json()["failure_reason"], "startup_timeout");
}

// The rate a run asked for reaches the engine in the form it reads: the run's own figures show it.
struct RateCase {
  const char* name;
  const char* engine;
  Json payload;  // merged into the ad hoc UDP payload
};

class RunRateTest : public EngineRunsTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RunRateTest, TheRunsThroughputIsTheRequestedRate) {
  const RateCase& rate = GetParam();
  auto server = start_server(rate.engine, "udp");
  Json payload = client_payload(rate.engine, "udp", 2);
  // update overwrites only the keys the case names, so "2M" replaces the default "1M" while
  // destination, port and duration stay.
  payload.update(rate.payload);
  const Json reply = start_client(payload);
  auto events = harness.wait_for_end(reply["run_id"]);
  const auto folder = harness.run_folder(reply["run_id"]);
  const Json summary = parse_json(testing::read_text(folder / "summary.json"));
  const Json& overall = summary["overall"];
  // Fatal, because reading a null as a double below would throw and hide the raw output that
  // explains it.
  ASSERT_TRUE(overall["average_throughput_mbps"].is_number()) << testing::read_text(folder / "raw.txt");
  ASSERT_TRUE(overall["offered_rate_mbps"].is_number());
  // Compares what was measured with the rate the summary says was offered. An average of 1.9
  // against 2.0 offered gives 0.95, which is inside the 10 % allowed.
  const double attained = overall["average_throughput_mbps"].get<double>() / overall["offered_rate_mbps"].get<double>();
  EXPECT_NEAR(attained, 1.0, 0.10) << testing::read_text(folder / "command.txt");
  // Every number on the command line is written in ASCII digits.
  const std::string command = testing::read_text(folder / "command.txt");
  // The fullwidth two of one case is three bytes in UTF-8, all of them 0x80 or above, so it would
  // fail here if passed on unchanged. The cast is needed because a signed char holds such bytes as
  // negative numbers, which would pass.
  EXPECT_TRUE(std::all_of(command.begin(), command.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      << command;
}

// The cases write the rate in different ways. The packet rate one, for example, asks for 200
// packets of 1000 bytes a second, which is 200 x 1000 x 8 = 1.6 Mbit/s.
INSTANTIATE_TEST_SUITE_P(
    Engines, RunRateTest,
    ::testing::Values(RateCase{"Iperf2UpperCaseMegabits", "iperf2", {{"bitrate", "2M"}}},
                      RateCase{"Iperf3FullwidthDigits", "iperf3", {{"bitrate", "\uff12M"}}},
                      RateCase{"Iperf3PacketRate", "iperf3", {{"bitrate", "200pps"}, {"udp_payload", 1000}}},
                      RateCase{"Iperf2HdStreamFrames",
                               "iperf2",
                               {{"profile_id", "hd_stream"}, {"pattern", "isochronous"}, {"bitrate", "6M"},
                                {"rate_stdev", "1M"}, {"fps", 30}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The loss the engine counted over every flow, read from the run's raw output: iPerf 3's sum of the
// receivers, iPerf 2's server reports of each flow added.
double engine_loss_percent(const std::string& raw, const std::string& engine) {
  long lost = 0;
  long total = 0;
  std::istringstream lines(raw);
  // Set by an iPerf 2 "Server Report:" heading and kept until the next line with loss counts,
  // which may not follow directly.
  bool report_follows = false;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    // Matches lost/total with a percentage: "12/ 255 (4.7%)" gives 12 and 255. The space after the
    // slash is optional because the engines pad the total.
    if (!std::regex_search(line, match, std::regex(R"(([0-9]+)/\s*([0-9]+) \([0-9.]+%\))"))) {
      report_follows = report_follows || line.find("Server Report:") != std::string::npos;
      continue;
    }
    // From iPerf 3 only the receivers' sum row counts; adding the rows of single streams would
    // count the same datagrams twice. iPerf 2 gives one server report per flow, so those are added
    // up.
    const bool counted = engine == "iperf3" ? (line.rfind("[SUM]", 0) == 0 && line.find("receiver") != std::string::npos)
                                            : report_follows;
    if (!counted) continue;
    lost += std::stol(match[1]);
    total += std::stol(match[2]);
    // Each heading vouches for one line of counts only, so later rows aren't added by mistake.
    report_follows = false;
  }
  // The counts are added before dividing, so flows weigh by their datagrams: 15 lost of 300 gives
  // 5.0. The -1 tells "no counts found" apart from a loss of zero, and the test rejects it.
  return total == 0 ? -1.0 : 100.0 * static_cast<double>(lost) / static_cast<double>(total);
}

class LossyRunTest : public EngineRunsTest, public ::testing::WithParamInterface<const char*> {};

// Compares the summary's loss with the engine's own count from raw.txt and not with the configured
// 5 %, because random drops in a short run stray from that figure.
TEST_P(LossyRunTest, TheRunsLossIsTheEnginesCountOverEveryFlow) {
  const std::string engine = GetParam();
  // Declared before the server, so it is destroyed after it and the namespace outlasts the process
  // running inside.
  skymeter::testing::DropNamespace lossy;
  // A machine that can't provide the namespace skips the test instead of failing it.
  if (!lossy.ready()) GTEST_SKIP() << lossy.problem();
  ASSERT_TRUE(lossy.drop_udp(std::stoi(port), 5)) << lossy.problem();
  // The console starts its engine inside the namespace, where the server listens too.
  const std::string binary = engine == "iperf3" ? "iperf3" : "iperf";
  const auto wrapper = lossy.write_engine_wrapper(harness.folder / "netns" / binary, binary);
  // The key uses the engine's name and not the program's: iPerf 2 is configured under
  // "iperf2_binary" although its program is called iperf.
  harness.stored_config[engine + "_binary"] = wrapper.string();
  // SetUp already created a manager, but before the wrapper was in the stored configuration, so it
  // is created again here.
  harness.create();
  std::vector<std::string> listener = {binary, "-s", "-B", "127.0.0.1", "-p", port};
  if (engine == "iperf3") {
    listener.insert(listener.end(), {"-1", "--forceflush"});
  } else {
    listener.insert(listener.end(), {"-u", "-e", "-i", "1"});
  }
  EngineProcess server(lossy.inside(listener));
  ASSERT_TRUE(server.wait_for_line("listening on"));
  Json payload = client_payload(engine, "udp", 3);
  // Several flows make the test notice a summary that takes the loss of one flow for the whole
  // run.
  payload["parallel"] = 3;
  const Json reply = start_client(payload);
  auto events = harness.wait_for_end(reply["run_id"]);
  const auto folder = harness.run_folder(reply["run_id"]);
  const std::string raw = testing::read_text(folder / "raw.txt");
  const double counted = engine_loss_percent(raw, engine);
  ASSERT_GE(counted, 0.0) << raw;
  const Json summary = parse_json(testing::read_text(folder / "summary.json"));
  ASSERT_TRUE(summary["overall"]["average_loss_percent"].is_number()) << raw;
  // The tolerance is half a percentage point: a count of 4.8 accepts a summary from 4.3 to 5.3.
  EXPECT_NEAR(summary["overall"]["average_loss_percent"].get<double>(), counted, 0.5) << raw;
  // A 5 % drop is seen as loss, never as a clean run.
  EXPECT_GT(counted, 1.0) << raw;
}

INSTANTIATE_TEST_SUITE_P(Engines, LossyRunTest, ::testing::Values("iperf3", "iperf2"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace skymeter::runs
