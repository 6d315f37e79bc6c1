// The built console from the outside: start-up order, the command line, failures and stopping.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "named_rows.hpp"

#include <filesystem>
#include <fstream>

#include "console_process.hpp"

namespace skymeter::web {
namespace {

using testing::PrintTo;

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using testing::Console;
using testing::ConsoleOptions;
using testing::text_lines;

// Help prints this line to standard output, and a wrong command line prints it to standard error
// ahead of the error line.
constexpr const char* USAGE = "usage: skymeter [-h] [--host HOST] [--port PORT] [--no-browser]";
const std::string ENGINE_LINE = "  iperf[23]: .* \\(.*\\)";

TEST(ConsoleStartUp, FirstStartWritesTheConfigurationAndTheReportsFolderThenTheBanner) {
  ConsoleOptions options;
  // No configuration is supplied, so the config.json found below has to come from the console
  // itself.
  options.config = nullptr;
  Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();

  EXPECT_TRUE(std::filesystem::is_regular_file(console.state_dir() / "config.json"));
  EXPECT_TRUE(std::filesystem::is_directory(console.state_dir() / "reports"));
  EXPECT_TRUE(std::filesystem::is_empty(console.state_dir() / "reports"));
  const std::vector<std::string> lines = text_lines(console.standard_output());
  // This also protects the subtraction below: the size is unsigned, so fewer than 4 lines would
  // wrap round to a huge index. Counting from the end, 7 lines put the banner at index 3.
  ASSERT_GE(lines.size(), 4u);
  // The guard is on by default: its progress lines come first.
  const std::size_t banner = lines.size() - 4;
  EXPECT_GE(banner, 1u);
  EXPECT_EQ(lines[banner], "Skymeter Network Performance Console listening at http://127.0.0.1:" +
                               std::to_string(console.port()));
  EXPECT_EQ(lines[banner + 1], "iPerf engines:");
  // MatchesRegex has to match the whole line, and the escaped parentheses stand for themselves.
  // Both engines must be installed on the machine that runs the test.
  EXPECT_THAT(lines[banner + 2], MatchesRegex("  iperf2: .* \\(available\\)"));
  EXPECT_THAT(lines[banner + 3], MatchesRegex("  iperf3: .* \\(available\\)"));
  EXPECT_TRUE(std::filesystem::exists(console.data_home() / "Skymeter" / "instance.json"));
}

TEST(ConsoleStartUp, WithoutTheGuardTheBannerIsAllThereIs) {
  Console console;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  const std::vector<std::string> lines = text_lines(console.standard_output());
  // The exact count is the point: the banner, the heading and two engine lines, with no progress
  // line of the guard before them.
  ASSERT_EQ(lines.size(), 4u) << console.standard_output();
  EXPECT_EQ(lines[0], "Skymeter Network Performance Console listening at " + console.url(""));
  EXPECT_EQ(lines[1], "iPerf engines:");
  EXPECT_FALSE(std::filesystem::exists(console.data_home() / "Skymeter" / "instance.json"));
}

TEST(ConsoleStartUp, MissingEngineIsListedAndTheConsoleStillStarts) {
  ConsoleOptions options;
  // The engines are hidden in two ways: iPerf 3 by a configured path that does not exist, and
  // programs looked up by name through a PATH that leads nowhere.
  options.config = Json{{"single_instance_enabled", false}, {"iperf3_binary", "/nonexistent/iperf3"}};
  options.environment = {{"PATH", "/nonexistent"}};
  Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  const std::vector<std::string> lines = text_lines(console.standard_output());
  // A missing engine keeps its line and merely lacks "(available)", so the count stays at 4.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[2], StartsWith("  iperf2: "));
  EXPECT_THAT(lines[2], ::testing::Not(HasSubstr("(available)")));
  EXPECT_THAT(lines[3], StartsWith("  iperf3: "));
  EXPECT_THAT(lines[3], ::testing::Not(HasSubstr("(available)")));
  EXPECT_EQ(console.json("GET", "/api/health")["ok"], true);
}

TEST(ConsoleStartUp, StateFolderThatCannotBeWrittenEndsTheStartBeforeAnyPortIsBound) {
  skymeter::testing::TempFolder place;
  // The temporary stream is closed at the end of this statement, so the file exists before the
  // console starts. A regular file in the middle of a path makes creating the folder fail even for
  // root, which missing write permission would not.
  std::ofstream(place / "blocker") << "a file where a folder should be";
  ConsoleOptions options;
  options.config = nullptr;
  options.environment = {{"SKYMETER_STATE_DIR", (place / "blocker" / "state").string()}};
  Console console(options);
  EXPECT_EQ(console.wait_for_exit(), 1);
  EXPECT_THAT(console.standard_error(), HasSubstr("Not a directory"));
  // Not even the guard's first progress line appears, so the state folder is prepared before the
  // guard looks for another instance.
  EXPECT_EQ(console.standard_output(), "");
}

TEST(ConsoleStartUp, AnyAddressIsShownAsTheLoopbackAddress) {
  ConsoleOptions options;
  options.arguments = {"--host", "0.0.0.0"};
  Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  EXPECT_EQ(text_lines(console.standard_output())[0],
            "Skymeter Network Performance Console listening at http://127.0.0.1:" + std::to_string(console.port()));
}

TEST(ConsoleStartUp, HostAndPortComeFromTheEnvironmentBeforeTheConfiguration) {
  const unsigned short port = skymeter::testing::unused_local_port();
  ConsoleOptions options;
  // Just "--no-browser" is passed, so no host or port on the command line competes with the
  // environment.
  options.own_arguments = true;
  options.arguments = {"--no-browser"};
  // These values could not serve this test: the address belongs to a range reserved for
  // documentation. A console that preferred them to the environment would fail to start or show
  // another banner.
  options.config = Json{{"single_instance_enabled", false}, {"web_host", "192.0.2.1"}, {"web_port", 1}};
  options.environment = {{"IPERF_WEB_HOST", "127.0.0.1"}, {"IPERF_WEB_PORT", std::to_string(port)}};
  Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  EXPECT_EQ(text_lines(console.standard_output())[0],
            "Skymeter Network Performance Console listening at http://127.0.0.1:" + std::to_string(port));
}

TEST(ConsoleStartUp, HelpIsWrittenAfterTheStartUpSteps) {
  ConsoleOptions options;
  options.own_arguments = true;
  options.arguments = {"-h"};
  options.config = nullptr;
  Console console(options);
  EXPECT_EQ(console.wait_for_exit(), 0);
  // StartsWith also shows that no progress line is written ahead of the help.
  EXPECT_THAT(console.standard_output(), StartsWith(std::string(USAGE) + "\n\nSkymeter Network Performance Console\n"));
  EXPECT_THAT(console.standard_output(), HasSubstr("--no-browser  Do not open the browser automatically\n"));
  EXPECT_EQ(console.standard_error(), "");
  // Asking for help still leaves the configuration and the reports folder behind, because both are
  // made before the arguments are acted on.
  EXPECT_TRUE(std::filesystem::is_regular_file(console.state_dir() / "config.json"));
  EXPECT_TRUE(std::filesystem::is_directory(console.state_dir() / "reports"));
}

// The field error is the whole of standard error, closing newline included, not a part to search
// for.
struct FailedStartCase {
  const char* name;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  int exit_status;
  std::string error;
};

class ConsoleFailedStart : public ::testing::TestWithParam<FailedStartCase> {};

TEST_P(ConsoleFailedStart, EndsWithItsStatusAndMessage) {
  ConsoleOptions options;
  options.own_arguments = true;
  options.arguments = GetParam().arguments;
  options.environment = GetParam().environment;
  // The guard is switched on so that the check for a left-over instance record at the end means
  // something.
  options.config = Json{{"single_instance_enabled", true}};
  Console console(options);
  EXPECT_EQ(console.wait_for_exit(), GetParam().exit_status);
  EXPECT_EQ(console.standard_error(), GetParam().error);
  EXPECT_THAT(console.standard_output(), ::testing::Not(HasSubstr("listening at")));
  // The guard holds nothing afterwards.
  EXPECT_FALSE(std::filesystem::exists(console.data_home() / "Skymeter" / "instance.json"));
}

// Status 2 marks a command line that can't be parsed, status 1 a failure after that. Port 70000 is
// a valid integer, so it passes the parser and fails with 1 when listening. The word in
// IPERF_WEB_PORT fails although --port gives a usable number, so the variable is still converted.
// Host and port are joined by a colon, which turns "::" and 18082 into ":::18082".
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleFailedStart,
    ::testing::Values(
        FailedStartCase{"port_not_a_number", {"--no-browser", "--port", "http"}, {}, 2,
                        std::string(USAGE) + "\nskymeter: error: argument --port: invalid int value: 'http'\n"},
        FailedStartCase{"unknown_option", {"--browser"}, {}, 2,
                        std::string(USAGE) + "\nskymeter: error: unrecognized arguments: --browser\n"},
        FailedStartCase{"environment_port_not_a_number", {"--no-browser", "--port", "18080"},
                        {{"IPERF_WEB_PORT", "eighty"}}, 1, "invalid literal for int() with base 10: 'eighty'\n"},
        FailedStartCase{"address_of_another_machine", {"--no-browser", "--host", "192.0.2.1", "--port", "18081"}, {}, 1,
                        "Cannot listen on 192.0.2.1:18081: Cannot assign requested address\n"},
        FailedStartCase{"ipv6_address", {"--no-browser", "--host", "::", "--port", "18082"}, {}, 1,
                        "Cannot listen on :::18082: the name is no IPv4 address and does not resolve to one\n"},
        FailedStartCase{"port_out_of_range", {"--no-browser", "--port", "70000"}, {}, 1,
                        "Cannot listen on 127.0.0.1:70000: the port must be 0 to 65535\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StopCase {
  const char* name;
  int signal;
};

class ConsoleStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ConsoleStop, WritesStoppingReleasesTheGuardAndEndsWithZero) {
  ConsoleOptions options;
  options.config = Json{{"single_instance_enabled", true}};
  Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  // The record must exist before the signal, or its absence afterwards would prove nothing about
  // the release.
  ASSERT_TRUE(std::filesystem::exists(console.data_home() / "Skymeter" / "instance.json"));

  console.send_signal(GetParam().signal);
  EXPECT_EQ(console.wait_for_exit(10s), 0);
  const std::vector<std::string> lines = text_lines(console.standard_output());
  ASSERT_GE(lines.size(), 2u);
  // An empty line comes before "Stopping...", and nothing may follow that word. The size check
  // above keeps this index valid.
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_EQ(lines.back(), "Stopping...");
  EXPECT_FALSE(std::filesystem::exists(console.data_home() / "Skymeter" / "instance.json"));
  HttpRequest health;
  health.url = console.url("/api/health");
  // The request is built by hand to give it a short limit. A network failure is the expected
  // result, since nothing should be listening on the port any more.
  health.timeout_seconds = 2;
  EXPECT_EQ(http_request(health).failure, HttpFailure::network);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleStop,
                         ::testing::Values(StopCase{"interrupt", SIGINT}, StopCase{"terminate", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleBrowser, OpensTheConsoleAddressThroughXdgOpen) {
  skymeter::testing::TempFolder tools;
  const auto opened = tools / "opened.txt";
  {
    // The inner block closes the script before it is run. Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream script(tools / "xdg-open");
    // "$@" records all the arguments, so an extra one would show up in the comparison with the
    // console's address.
    script << "#!/bin/sh\necho \"$@\" > '" << opened.string() << "'\n";
  }
  std::filesystem::permissions(tools / "xdg-open", std::filesystem::perms::owner_all);
  ConsoleOptions options;
  options.open_browser = true;
  options.environment = {{"PATH", tools.path().string() + ":" + std::string(std::getenv("PATH"))}};
  Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  // The opener is a separate process and may run after the console is already serving, so the test
  // polls for its file: 250 attempts of 20 ms, about 5 seconds at most.
  for (int attempt = 0; attempt < 250 && !std::filesystem::exists(opened); ++attempt) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(testing::read_text(opened), console.url("") + "\n");
}

TEST(ConsoleBrowser, MissingXdgOpenIsNoError) {
  ConsoleOptions options;
  options.open_browser = true;
  options.environment = {{"PATH", "/nonexistent"}};
  Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  // The pause gives the failed attempt to open a browser time to do harm before the health check.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(console.json("GET", "/api/health")["ok"], true);
  console.send_signal(SIGINT);
  EXPECT_EQ(console.wait_for_exit(10s), 0);
  // Exactly one line is required on standard error, not just tolerated. It is counted after the
  // exit, when no more output can come.
  EXPECT_EQ(testing::text_lines(console.standard_error()).size(), 1u) << console.standard_error();
}

}  // namespace
}  // namespace skymeter::web
