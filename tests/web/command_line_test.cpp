#include "web/command_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "named_rows.hpp"

#include <limits>
#include <map>

#include "common/errors.hpp"

namespace skymeter::web {
namespace {

using testing::PrintTo;

using ::testing::HasSubstr;

platform::EnvironmentReader environment_of(std::map<std::string, std::string> variables) {
  return [variables](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

const Json CONFIG = Json{{"web_host", "10.1.2.3"}, {"web_port", 8181}};

struct DefaultsCase {
  const char* name;
  std::map<std::string, std::string> environment;
  Json config;
  std::string host;
  std::int64_t port;
};

class OptionDefaultsTable : public ::testing::TestWithParam<DefaultsCase> {};

TEST_P(OptionDefaultsTable, EnvironmentThenConfigurationThenBuiltIn) {
  OptionDefaults defaults = option_defaults(environment_of(GetParam().environment), GetParam().config);
  EXPECT_EQ(defaults.host, GetParam().host);
  EXPECT_EQ(defaults.port, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionDefaultsTable,
    ::testing::Values(DefaultsCase{"built_in", {}, Json::object(), "127.0.0.1", 8080},
                      DefaultsCase{"configuration", {}, CONFIG, "10.1.2.3", 8181},
                      DefaultsCase{"environment_wins", {{"IPERF_WEB_HOST", "0.0.0.0"}, {"IPERF_WEB_PORT", " 9090 "}},
                                   CONFIG, "0.0.0.0", 9090},
                      DefaultsCase{"empty_host_variable_counts_as_set", {{"IPERF_WEB_HOST", ""}}, CONFIG, "", 8181},
                      DefaultsCase{"port_text_in_the_configuration", {}, Json{{"web_port", "8282"}}, "127.0.0.1", 8282}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptionDefaults, PortThatIsNoNumberFailsWithTheReadersMessage) {
  try {
    option_defaults(environment_of({{"IPERF_WEB_PORT", "80a"}}), CONFIG);
    FAIL();
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
    EXPECT_EQ(error.message(), "invalid literal for int() with base 10: '80a'");
  }
  EXPECT_THROW(option_defaults(environment_of({}), Json{{"web_port", "eighty"}}), Error);
}

const OptionDefaults DEFAULTS{"127.0.0.1", 8080};

struct ParseCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string host;
  std::int64_t port;
  bool no_browser;
};

class CommandLineAccepted : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineAccepted, GivesTheOptions) {
  CommandLineOutcome outcome = parse_command_line(GetParam().arguments, DEFAULTS);
  ASSERT_TRUE(outcome.options) << outcome.standard_error;
  EXPECT_EQ(outcome.options->host, GetParam().host);
  EXPECT_EQ(outcome.options->port, GetParam().port);
  EXPECT_EQ(outcome.options->no_browser, GetParam().no_browser);
  EXPECT_EQ(outcome.standard_output, "");
  EXPECT_EQ(outcome.standard_error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineAccepted,
    ::testing::Values(ParseCase{"nothing", {}, "127.0.0.1", 8080, false},
                      ParseCase{"all_three", {"--host", "0.0.0.0", "--port", "9000", "--no-browser"}, "0.0.0.0", 9000, true},
                      ParseCase{"attached_values", {"--host=::", "--port=7000"}, "::", 7000, false},
                      ParseCase{"host_used_unchanged", {"--host", " odd name "}, " odd name ", 8080, false},
                      ParseCase{"negative_port_is_a_value", {"--port", "-5"}, "127.0.0.1", -5, false},
                      ParseCase{"port_beyond_64_bits", {"--port", "99999999999999999999"}, "127.0.0.1",
                                std::numeric_limits<std::int64_t>::max(), false},
                      ParseCase{"last_one_wins", {"--port", "1", "--port", "2"}, "127.0.0.1", 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, HelpIsWrittenToStandardOutputAndEndsWithZero) {
  for (const char* flag : {"-h", "--help"}) {
    CommandLineOutcome outcome = parse_command_line({"--no-browser", flag, "--bogus"}, DEFAULTS);
    EXPECT_FALSE(outcome.options);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.standard_error, "");
    EXPECT_EQ(outcome.standard_output,
              "usage: skymeter [-h] [--host HOST] [--port PORT] [--no-browser]\n"
              "\n"
              "Skymeter Network Performance Console\n"
              "\n"
              "options:\n"
              "  -h, --help    show this help message and exit\n"
              "  --host HOST   listening address (default: 127.0.0.1)\n"
              "  --port PORT   listening port (default: 8080)\n"
              "  --no-browser  Do not open the browser automatically\n");
  }
}

struct RejectCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string error_line;
};

class CommandLineRejected : public ::testing::TestWithParam<RejectCase> {};

TEST_P(CommandLineRejected, WritesUsageAndErrorAndEndsWithTwo) {
  CommandLineOutcome outcome = parse_command_line(GetParam().arguments, DEFAULTS, "skymeter");
  EXPECT_FALSE(outcome.options);
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(outcome.standard_output, "");
  EXPECT_EQ(outcome.standard_error, "usage: skymeter [-h] [--host HOST] [--port PORT] [--no-browser]\n" +
                                        GetParam().error_line + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineRejected,
    ::testing::Values(
        RejectCase{"port_not_a_number", {"--port", "eighty"}, "skymeter: error: argument --port: invalid int value: 'eighty'"},
        RejectCase{"port_fraction", {"--port=80.5"}, "skymeter: error: argument --port: invalid int value: '80.5'"},
        RejectCase{"port_missing", {"--port"}, "skymeter: error: argument --port: expected one argument"},
        RejectCase{"host_followed_by_an_option", {"--host", "--no-browser"},
                   "skymeter: error: argument --host: expected one argument"},
        RejectCase{"unknown_options", {"--verbose", "extra"}, "skymeter: error: unrecognized arguments: --verbose extra"},
        RejectCase{"value_for_the_flag", {"--no-browser=yes"},
                   "skymeter: error: argument --no-browser: ignored explicit argument 'yes'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skymeter::web
