#pragma once
// Asking each engine what it is and what it supports: the "--help" and "--version" probes, the
// engine's confirmation of each option its help text leaves out, and the capabilities record built
// from them.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "engines/binaries.hpp"
#include "platform/process.hpp"

namespace skymeter::engines {

// The options looked for in the help text, in record order: 6 for iPerf 3, 18 for iPerf 2.
const std::vector<std::string>& probe_options(int generation);

// Whether the help text lists the option by its whole name ("--name", "--name=", "--name <arg>",
// "-x, --name", "--name[=#]"): a longer option that begins with the same text ("--bounceback-congest"
// for "--bounceback") does not count.
bool help_lists_option(std::string_view help_text, std::string_view option);

// What the probes use; tests hand in their own bin folder and, if they wish, their own runner,
// which the confirmations of one engine call from several threads at once.
struct ProbeContext {
  EngineSearch search;
  platform::ProcessRunner run = platform::run_process;
  std::chrono::milliseconds timeout{5000};
};

ProbeContext default_probe_context();

// One engine's EngineCapabilities record: available, engine, generation, binary, version,
// options, error. Never fails: every failure of the probe ends up in `error`.
Json detect_engine_capabilities(const Json& config, std::string_view engine);
Json detect_engine_capabilities(const Json& config, std::string_view engine, const ProbeContext& context);

// The capabilities record: engines (iperf2, then iperf3, probed one after the other) and
// default_engine.
Json detect_capabilities(const Json& config);
Json detect_capabilities(const Json& config, const ProbeContext& context);

// One argument quoted for a POSIX shell, and an argument list as such quoted items joined by spaces.
std::string shell_quote(std::string_view item);
std::string shell_display(const std::vector<std::string>& arguments);

// Cuts a text into lines at every line boundary: \n, \r\n, \r, \v, \f, \x1c, \x1d, \x1e, U+0085, U+2028, U+2029.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace skymeter::engines
