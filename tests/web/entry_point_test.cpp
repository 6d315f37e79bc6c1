#include "web/entry_point.hpp"

#include <gtest/gtest.h>

#include "named_rows.hpp"

#include "web/access_log.hpp"
#include "web/byte_stream.hpp"

namespace skymeter::web {
namespace {

using testing::PrintTo;

TEST(ConsoleAddress, ShowsTheLoopbackAddressForEveryInterface) {
  EXPECT_EQ(console_address("127.0.0.1", 8080), "http://127.0.0.1:8080");
  EXPECT_EQ(console_address("0.0.0.0", 8081), "http://127.0.0.1:8081");
  EXPECT_EQ(console_address("", 8082), "http://127.0.0.1:8082");
  EXPECT_EQ(console_address("192.168.1.20", 80), "http://192.168.1.20:80");
  EXPECT_EQ(console_address("localhost", 9000), "http://localhost:9000");
}

struct EngineCase {
  const char* name;
  Json engine;
  std::string line;
};

class EngineLine : public ::testing::TestWithParam<EngineCase> {};

TEST_P(EngineLine, NamesTheStateInParentheses) { EXPECT_EQ(engine_line("iperf3", GetParam().engine), GetParam().line); }

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineLine,
    ::testing::Values(EngineCase{"available", Json{{"available", true}, {"version", "iperf 3.12"}, {"error", ""}},
                                 "  iperf3: iperf 3.12 (available)"},
                      EngineCase{"with_error", Json{{"available", false}, {"version", "unknown"}, {"error", "broken"}},
                                 "  iperf3: unknown (broken)"},
                      EngineCase{"without_error", Json{{"available", false}, {"version", "unknown"}, {"error", ""}},
                                 "  iperf3: unknown (not found)"},
                      EngineCase{"available_wins_over_error",
                                 Json{{"available", true}, {"version", "3.12"}, {"error", "old"}}, "  iperf3: 3.12 (available)"},
                      EngineCase{"nothing_known", Json::object(), "  iperf3: None (not found)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccessLogLine, IsClientDashesLocalTimeAndMessage) {
  std::tm local{};
  local.tm_year = 2025 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 2;
  local.tm_hour = 3;
  local.tm_min = 4;
  local.tm_sec = 5;
  EXPECT_EQ(access_log_line("10.0.0.7", local, "\"GET / HTTP/1.1\" 200 -"),
            "10.0.0.7 - - [02/Jan/2025 03:04:05] \"GET / HTTP/1.1\" 200 -\n");
}

TEST(MemoryStreamBehaviour, EndsStallsAndLosesItsPeerAsTold) {
  char buffer[8];
  MemoryStream closing("abc");
  EXPECT_EQ(closing.read_some(buffer, sizeof buffer, std::nullopt), 3u);
  EXPECT_EQ(closing.read_some(buffer, sizeof buffer, std::nullopt), 0u);

  MemoryStream stalling("", MemoryStream::AtEnd::stalls);
  EXPECT_THROW(stalling.read_some(buffer, sizeof buffer, SteadyClock::now()), ReadTimedOut);

  MemoryStream leaving("");
  leaving.close_after(4);
  leaving.write({"ab", "c"});
  EXPECT_THROW(leaving.write("de"), ConnectionClosed);
  EXPECT_EQ(leaving.output(), "abcd");
  EXPECT_EQ(leaving.write_calls(), 2u);
}

}  // namespace
}  // namespace skymeter::web
