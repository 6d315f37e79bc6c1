// The console under a bounded load: 64 connections on "/api/status" for 15 s while 16 event
// streams follow a real iPerf 3 run. No request may fail and the run must end with all its files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "console_process.hpp"
#include "engine_fixtures.hpp"
#include "platform/process.hpp"

namespace skymeter::web {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Console;
using testing::EventStream;
using testing::Iperf3Listener;

// The streams are opened first, then the run is launched, then wrk loads the status route while
// reader threads follow the streams. The run lasts 10 s and the load 15 s, so the load covers the
// end of the run as well.
TEST(ConsoleLoad, StatusRequestsAndEventStreamsDuringARealRun) {
  if (!platform::is_executable_file("/usr/bin/wrk")) GTEST_SKIP() << "wrk is not installed";
  Iperf3Listener listener;
  Console console;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();

  constexpr int STREAMS = 16;
  std::vector<std::unique_ptr<EventStream>> streams;
  for (int index = 0; index < STREAMS; ++index) streams.push_back(std::make_unique<EventStream>(console.port()));
  HttpResult launched = console.request("POST", "/api/run", to_wire_json(testing::udp_test_payload(listener.port(), 10)));
  // Must come before the check for 202, which would turn this skip into a failure.
  if (launched.response.body.find("not available yet") != std::string::npos) {
    GTEST_SKIP() << "engine command building is not in this build";
  }
  ASSERT_EQ(launched.response.status, 202) << launched.response.body;
  const std::string run_id = parse_json(launched.response.body)["run_id"];

  // Each stream starts at 0, so it receives the whole run whenever it is read.
  std::atomic<int> finished_streams{0};
  // One thread for each stream, as a read may block for up to 60 s. The lambdas refer to elements
  // of `streams`, so that vector must not change until the join. No ASSERT may stand in between
  // either: returning with unjoined threads ends the program.
  std::vector<std::thread> readers;
  for (auto& stream : streams) {
    readers.emplace_back([&stream, &finished_streams] {
      if (testing::run_finished(stream->read_until_finished(60s))) ++finished_streams;
    });
  }

  platform::SpawnOptions options;
  platform::CompletedProcess load = platform::run_process(
      {"wrk", "-t4", "-c64", "-d15s", "--timeout", "5s", console.url("/api/status")}, options, 60s);
  EXPECT_EQ(load.exit_status, 0) << load.standard_error;
  EXPECT_THAT(load.standard_output, HasSubstr("requests in"));
  // wrk can exit with 0 although requests failed. It prints these two lines only when there were
  // such failures, so their absence is the real check.
  EXPECT_THAT(load.standard_output, Not(HasSubstr("Socket errors"))) << load.standard_output;
  EXPECT_THAT(load.standard_output, Not(HasSubstr("Non-2xx"))) << load.standard_output;

  for (auto& reader : readers) reader.join();
  EXPECT_EQ(finished_streams.load(), STREAMS);
  Json status = console.json("GET", "/api/status");
  // The streams may finish before the status turns inactive, so this polls for up to 200 times 100
  // ms, about 20 s, before the files are requested.
  for (int attempt = 0; attempt < 200 && status["active"] == true; ++attempt) {
    std::this_thread::sleep_for(100ms);
    status = console.json("GET", "/api/status");
  }
  EXPECT_EQ(status["state"], "completed");
  for (const char* file : {"command.txt", "manifest.sha256", "summary.json", "metrics.csv", "raw.txt", "report.html",
                           "request.json", "report_bundle.zip"}) {
    EXPECT_EQ(console.request("GET", "/api/reports/" + run_id + "/file/" + file).response.status, 200) << file;
  }
}

}  // namespace
}  // namespace skymeter::web
