#pragma once
// The command line of the console: --host, --port, --no-browser and -h, with defaults from the
// environment and the configuration.

#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "platform/environment.hpp"

namespace skymeter::web {

inline constexpr const char* PROGRAM_DESCRIPTION = "Skymeter Network Performance Console";
inline constexpr const char* NO_BROWSER_HELP = "Do not open the browser automatically";

struct OptionDefaults {
  std::string host;
  std::int64_t port = 8080;
};

// IPERF_WEB_HOST when set (whatever its text), else the configuration's web_host, else
// "127.0.0.1"; IPERF_WEB_PORT when set, else web_port, else 8080, read as a whole number at once:
// a port default that is no whole number fails as an invalid value, whatever the command line says.
OptionDefaults option_defaults(const platform::EnvironmentReader& environment, const Json& config);

struct ConsoleOptions {
  std::string host;
  std::int64_t port = 8080;
  bool no_browser = false;
};

// Either the options to run with, or the texts to write and the exit status to end with: 0 after
// the help text, 2 after a rejected option.
struct CommandLineOutcome {
  std::optional<ConsoleOptions> options;
  int exit_status = 0;
  std::string standard_output;
  std::string standard_error;
};

// `arguments` without the program name; `program` names the program in the usage text.
CommandLineOutcome parse_command_line(const std::vector<std::string>& arguments, const OptionDefaults& defaults,
                                      const std::string& program = "skymeter");

std::string usage_line(const std::string& program);

}  // namespace skymeter::web
