// Real iPerf 3 runs driven through the built console: the event stream of a run, its stored files
// and downloads, the refusals while a test is active, and stopping the console during a test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <filesystem>
#include <thread>
#include <vector>

#include "console_process.hpp"
#include "engine_fixtures.hpp"
#include "reply_parsing.hpp"

namespace skymeter::web {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Console;
using testing::ConsoleOptions;
using testing::EventStream;
using testing::Iperf3Listener;
using testing::WireEvent;

// Names come back in the order the record yields them, and the callers compare them with
// ElementsAre, so a reply passes only with exactly these members in this order: "ok", "run_id",
// "run_name", "command" is not alphabetical and must stay as sent.
std::vector<std::string> member_names(const Json& record) {
  std::vector<std::string> names;
  for (const auto& [name, value] : record.items()) names.push_back(name);
  return names;
}

// Starts a run; skips the test while this build cannot build engine commands yet.
Json launch(const Console& console, const Json& payload) {
  HttpResult result = console.request("POST", "/api/run", to_wire_json(payload));
  // The body is looked at before the status, so this refusal gives a null Json and records no
  // failure. Callers must test is_null() before they read "run_id" from the result.
  if (result.response.body.find("not available yet") != std::string::npos) return nullptr;
  // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
  // cannot be used in a function that returns Json. On another status the failure is recorded and
  // the body is still parsed and returned.
  EXPECT_EQ(result.response.status, 202) << result.response.body;
  return parse_json(result.response.body);
}

TEST(ConsoleRun, EventStreamFollowsARealRunAndItsFilesCanBeFetched) {
  Iperf3Listener listener;
  Console console;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  // Both streams are opened before the launch, because the checks below count on the run's "reset"
  // being the first event received.
  EventStream stream(console.port());
  // Held by pointer so that this stream can be destroyed in the middle of the run, while the other
  // one stays open.
  auto leaving = std::make_unique<EventStream>(console.port());

  const Json launched = launch(console, testing::udp_test_payload(listener.port(), 2));
  if (launched.is_null()) GTEST_SKIP() << "engine command building is not in this build";
  // A client that leaves while events flow ends only its own stream.
  leaving->read_until([](const std::string& bytes) { return bytes.find("event: raw") != std::string::npos; }, 10s);
  leaving.reset();
  EXPECT_THAT(member_names(launched), ElementsAre("ok", "run_id", "run_name", "command"));
  const std::string run_id = launched["run_id"];

  stream.read_until_finished(60s);
  const std::vector<WireEvent> events = stream.events();
  // The fixed frame is four events, "reset" and "status" in front and "complete" and "status" at
  // the end, so five means at least one event between them. ASSERT stops the test here, since the
  // indexing below would otherwise run out of range.
  ASSERT_GE(events.size(), 5u);
  // Ids count from 1 without gaps, so the event at index 0 has id 1; a lost or repeated event
  // shows up as a shifted id.
  for (std::size_t index = 0; index < events.size(); ++index) EXPECT_EQ(events[index].id, index + 1) << index;
  EXPECT_EQ(events[0].event, "reset");
  EXPECT_EQ(events[0].data["run_id"], run_id);
  EXPECT_EQ(events[1].event, "status");
  EXPECT_EQ(events[1].data["state"], "running");
  std::size_t raw = 0;
  std::size_t metrics = 0;
  // Covers what lies between the two opening and the two closing events. With 8 events it checks
  // indexes 2 to 5, leaving 6 for "complete" and 7 for the last "status".
  for (std::size_t index = 2; index + 2 < events.size(); ++index) {
    const WireEvent& event = events[index];
    EXPECT_THAT(event.event, ::testing::AnyOf("raw", "metric")) << index;
    EXPECT_EQ(event.data["run_id"], run_id);
    if (event.event == "raw") ++raw;
    if (event.event == "metric") {
      ++metrics;
      // The index starts at 2, so the one before it exists. A metric directly after the opening
      // "status", or after another metric, fails here.
      EXPECT_EQ(events[index - 1].event, "raw") << "a metric follows the line it came from";
      EXPECT_EQ(event.data["metric"]["engine"], "iperf3");
    }
  }
  EXPECT_GT(raw, 0u);
  EXPECT_GT(metrics, 0u);
  const WireEvent& complete = events[events.size() - 2];
  EXPECT_EQ(complete.event, "complete");
  EXPECT_THAT(member_names(complete.data), ElementsAre("run_id", "state", "exit_code", "summary"));
  EXPECT_EQ(complete.data["state"], "completed");
  EXPECT_EQ(events.back().event, "status");
  EXPECT_EQ(events.back().data["state"], "completed");

  // A late client with since=0 receives the whole run again.
  EventStream late(console.port(), "/api/events?since=0");
  late.read_until_finished(10s);
  // Only the number of events is compared with the live stream, not their contents.
  EXPECT_EQ(late.events().size(), events.size());

  const Json reports = console.json("GET", "/api/reports");
  ASSERT_EQ(reports["reports"].size(), 1u);
  EXPECT_EQ(reports["reports"][0]["run_id"], run_id);
  EXPECT_EQ(console.json("GET", "/api/reports/" + run_id + "/summary")["status"], "completed");

  // An empty disposition marks the report page, which is expected without an attachment name; the
  // other seven files are to be saved under a name that begins with the run id.
  struct Download {
    std::string file;
    std::string type;
    std::string disposition;
  };
  for (const Download& download :
       {Download{"report.html", "text/html", ""},
        Download{"report_bundle.zip", "application/zip", "attachment; filename=\"" + run_id + ".zip\""},
        Download{"metrics.csv", "text/csv", "attachment; filename=\"" + run_id + "-metrics.csv\""},
        Download{"raw.txt", "text/plain", "attachment; filename=\"" + run_id + "-raw.txt\""},
        Download{"summary.json", "application/json", "attachment; filename=\"" + run_id + "-summary.json\""},
        Download{"request.json", "application/json", "attachment; filename=\"" + run_id + "-request.json\""},
        Download{"command.txt", "text/plain", "attachment; filename=\"" + run_id + "-command.txt\""},
        Download{"manifest.sha256", "application/octet-stream",
                 "attachment; filename=\"" + run_id + "-manifest.sha256\""}}) {
    HttpResult result = console.request("GET", "/api/reports/" + run_id + "/file/" + download.file);
    EXPECT_EQ(result.response.status, 200) << download.file;
    EXPECT_EQ(http_header(result.response, "Content-Type"), download.type) << download.file;
    EXPECT_EQ(http_header(result.response, "Content-Disposition"), download.disposition) << download.file;
    EXPECT_FALSE(result.response.body.empty()) << download.file;
  }
  // Deletion comes last because the steps above read the run's files. The console has a state
  // folder of its own with this single run in it, so the list must then be empty.
  EXPECT_EQ(console.json("POST", "/api/reports/delete", "{\"run_id\":\"" + run_id + "\"}"),
            Json({{"ok", true}, {"run_id", run_id}}));
  EXPECT_EQ(console.json("GET", "/api/reports"), Json({{"reports", Json::array()}}));
}

TEST(ConsoleRun, ActiveTestRefusesConflictingRequestsUntilStopped) {
  Iperf3Listener listener;
  Console console;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  // A length of 60 keeps the run active through all the requests below; the stop request ends it,
  // not the end of its time.
  const Json launched = launch(console, testing::udp_test_payload(listener.port(), 60));
  if (launched.is_null()) GTEST_SKIP() << "engine command building is not in this build";
  const std::string run_id = launched["run_id"];

  HttpResult second = console.request("POST", "/api/run", to_wire_json(testing::udp_test_payload(listener.port(), 5)));
  EXPECT_EQ(second.response.status, 409);
  EXPECT_EQ(second.response.body, "{\"error\":\"An iPerf process is already running on this node\"}");
  // A valid configuration, so that only the active test stands in the way.
  const Json current = console.json("GET", "/api/config")["config"];
  HttpResult settings = console.request("PUT", "/api/config", to_wire_json(current));
  EXPECT_EQ(settings.response.status, 400);
  EXPECT_EQ(settings.response.body, "{\"error\":\"Stop the active iPerf process before changing settings\"}");
  // Unlike the settings, the transports may be changed during a test, so this request is expected
  // to succeed.
  EXPECT_EQ(console.request("PUT", "/api/transports", "{\"transports\":[\"fibre\"]}").response.status, 200);
  HttpResult removal = console.request("POST", "/api/reports/delete", "{\"run_id\":\"" + run_id + "\"}");
  EXPECT_EQ(removal.response.status, 409);
  EXPECT_EQ(removal.response.body, "{\"error\":\"This report belongs to a test that is still running\"}");
  EXPECT_EQ(console.json("GET", "/api/status")["active"], true);

  const Json stopped = console.json("POST", "/api/stop", "{}");
  EXPECT_THAT(member_names(stopped), ElementsAre("ok", "message", "run_id"));
  // The stop reply is not taken as the end of the run. Up to 200 polls with 50 ms between them
  // give it at least 10 s; after that the loop gives up and the state check below decides.
  for (int attempt = 0; attempt < 200 && console.json("GET", "/api/status")["active"] == true; ++attempt) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(console.json("GET", "/api/status")["state"], "stopped");
}

TEST(ConsoleRun, LocalListenerStartsAndStops) {
  Console console;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  const Json payload{{"engine", "iperf3"}, {"port", skymeter::testing::unused_local_port()}, {"bind", "127.0.0.1"}};
  HttpResult started = console.request("POST", "/api/server/start", to_wire_json(payload));
  ASSERT_EQ(started.response.status, 202) << started.response.body;
  EXPECT_THAT(member_names(parse_json(started.response.body)), ElementsAre("ok", "run_id", "run_name", "command"));
  EXPECT_EQ(console.json("GET", "/api/status")["role"], "server");
  // The listener is ended through the same stop request as a client test.
  EXPECT_EQ(console.json("POST", "/api/stop", "{}")["ok"], true);
}

TEST(ConsoleRun, InterruptDuringATestStopsTheEngineAndTheConsole) {
  Iperf3Listener listener;
  ConsoleOptions options;
  // ConsoleOptions turns the single-instance guard off by default; it is on here for the check of
  // "instance.json" after the exit.
  options.config = Json{{"single_instance_enabled", true}};
  Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  const Json launched = launch(console, testing::udp_test_payload(listener.port(), 60));
  if (launched.is_null()) GTEST_SKIP() << "engine command building is not in this build";
  const Json status = console.json("GET", "/api/status");
  // The pid has to be read now, as the console answers no requests once it has ended. The
  // existence check that follows shows that it names a live process, which gives its later absence
  // a meaning.
  const int engine_pid = status["pid"];
  ASSERT_TRUE(std::filesystem::exists("/proc/" + std::to_string(engine_pid)));

  console.send_signal(SIGINT);
  // Zero means that the console handled the signal and exited by itself. Death by SIGINT would
  // give -2, and a console still running after 20 s gives no value; both fail.
  EXPECT_EQ(console.wait_for_exit(20s), 0);
  EXPECT_THAT(console.standard_output(), ::testing::EndsWith("\nStopping...\n"));
  EXPECT_FALSE(std::filesystem::exists(console.data_home() / "Skymeter" / "instance.json"));
  std::string state;
  std::ifstream stat("/proc/" + std::to_string(engine_pid) + "/stat");
  if (stat) std::getline(stat, state);
  // Empty means that the engine's /proc entry is gone. A zombie counts as ended too, since it only
  // waits to be reaped: in a line such as "4711 (iperf3) Z 1" the state letter follows the name's
  // closing parenthesis.
  EXPECT_TRUE(state.empty() || state.find(") Z") != std::string::npos) << state;
}

// A TCP server that accepts every connection and never writes a byte, holding each open.
class SilentAcceptor {
 public:
  SilentAcceptor()
      : acceptor_(context_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    // The first accept is queued before the thread starts, because run() returns at once when the
    // context has no work.
    accept();
    thread_ = std::thread([this] { context_.run(); });
  }
  ~SilentAcceptor() {
    // A pending accept would keep run() going for ever, so the context is stopped before the join.
    // The join must come before the members are destroyed, as the thread uses them.
    context_.stop();
    thread_.join();
  }
  SilentAcceptor(const SilentAcceptor&) = delete;
  SilentAcceptor& operator=(const SilentAcceptor&) = delete;

  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
      // Returning without a new accept ends the chain.
      if (error) return;
      // A socket that is not kept would close when the handler returns, and the engine would see a
      // closed connection instead of silence.
      held_.push_back(std::move(socket));
      accept();
    });
  }

  // Declared first so that it is destroyed last, after the acceptor and the sockets that are bound
  // to it.
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<boost::asio::ip::tcp::socket> held_;
  std::thread thread_;
};

TEST(ConsoleRun, AClientTestAgainstASilentServerEndsAtTheStartUpLimit) {
  SilentAcceptor silent;
  Console console;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  EventStream stream(console.port());
  Json payload = testing::udp_test_payload(silent.port(), 5);
  payload["protocol"] = "tcp";
  const Json launched = launch(console, payload);
  if (launched.is_null()) GTEST_SKIP() << "engine command building is not in this build";

  // The engine waits for the server's first word for ever; the console ends it 12 s after the start.
  stream.read_until_finished(40s);
  const Json status = console.json("GET", "/api/status");
  EXPECT_EQ(status["state"], "failed");
  EXPECT_EQ(status["failure_reason"], "startup_timeout");
  // The lower bound shows that the engine was not ended before the limit; the upper one leaves up
  // to 8 s for ending it.
  EXPECT_GE(status["elapsed_s"].get<double>(), 12.0);
  EXPECT_LT(status["elapsed_s"].get<double>(), 20.0);
  // The stored summary must give the same reason as the live status.
  EXPECT_EQ(console.json("GET", "/api/reports/" + launched["run_id"].get<std::string>() + "/summary")["failure_reason"],
            "startup_timeout");
}

}  // namespace
}  // namespace skymeter::web
