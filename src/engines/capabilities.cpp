#include "engines/capabilities.hpp"

#include <exception>
#include <future>
#include <map>
#include <set>
#include <system_error>

#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "common/text_form.hpp"
#include "common/unicode.hpp"

namespace skymeter::engines {

namespace {

struct ProbeOutput {
  std::string standard_output;
  std::string standard_error;
};

// Probe output is read as UTF-8, undecodable bytes becoming U+FFFD, every line end becoming "\n".
std::string decode_probe_text(std::string_view bytes) {
  std::string repaired = repair_utf8(bytes);
  std::string text;
  text.reserve(repaired.size());
  for (std::size_t index = 0; index < repaired.size(); ++index) {
    char c = repaired[index];
    if (c == '\r') {
      text.push_back('\n');
      if (index + 1 < repaired.size() && repaired[index + 1] == '\n') ++index;
    } else {
      text.push_back(c);
    }
  }
  return text;
}

std::string seconds_text(std::chrono::milliseconds timeout) {
  if (timeout.count() % 1000 == 0) return integer_text(timeout.count() / 1000);
  return float_repr(static_cast<double>(timeout.count()) / 1000.0);
}

ProbeOutput probe(const std::vector<std::string>& prefix, const std::vector<std::string>& probe_arguments,
                  const ProbeContext& context) {
  std::vector<std::string> arguments = prefix;
  arguments.insert(arguments.end(), probe_arguments.begin(), probe_arguments.end());
  platform::SpawnOptions options = spawn_options(_windows_hidden_subprocess_kwargs());
  // On Linux a probe leads a group of its own, so that a time-out also ends whatever it started.
  options.group = platform::ProcessGroup::new_group;
  options.output = platform::OutputMode::separate;
  platform::CompletedProcess result = context.run(arguments, options, context.timeout);
  if (result.timed_out) {
    throw_other_failure("Command '" + shell_display(arguments) + "' timed out after " +
                        seconds_text(context.timeout) + " seconds");
  }
  return {decode_probe_text(result.standard_output), decode_probe_text(result.standard_error)};
}

// The version output cut into lines, as the identification reads it.
std::vector<std::string> version_lines_of(const ProbeOutput& output) {
  return split_lines(trim_unicode(output.standard_output + " " + output.standard_error));
}

// An option as the builders send it, with a value where it takes one, so that the engine reads the
// "--version" after it as the request for its version and not as the option's value.
std::vector<std::string> option_with_value(const std::string& option) {
  static const std::map<std::string, std::vector<std::string>, std::less<>> values = {
      {"--isochronous", {"--isochronous=30:2000000,0"}},
      {"--bounceback", {"--bounceback=10"}},
      {"--histograms", {"--histograms=1m,2000"}},
      {"--jitter-histograms", {"--jitter-histograms=100"}},
      {"--working-load", {"--working-load=bidir,1"}},
      {"--dscp", {"--dscp", "46"}},
      {"--tcp-cca", {"--tcp-cca", "cubic"}},
      {"--txstart-time", {"--txstart-time", "1767225600.000000"}},
      {"--burst-size", {"--burst-size", "1K"}},
      {"--burst-period", {"--burst-period", "1.0"}},
      {"--permit-key", {"--permit-key=probe"}},
      {"--bounceback-request", {"--bounceback-request", "200"}},
      {"--bounceback-reply", {"--bounceback-reply", "800"}},
      {"--bounceback-period", {"--bounceback-period=0.1"}},
      {"--bounceback-hold", {"--bounceback-hold", "1.0"}},
  };
  const auto found = values.find(option);
  return found == values.end() ? std::vector<std::string>{option} : found->second;
}

// Help texts leave out options that their engine runs (iPerf 2.1.8 omits its burst options), so
// each option the help does not list is asked about on its own: an engine that knows the option
// answers "OPTION VALUE --version" with its version alone, one that lacks it complains first.
// The questions run side by side, each with the probe's time-out.
std::set<std::string> confirmed_options(const std::vector<std::string>& prefix,
                                        const std::vector<std::string>& unlisted,
                                        const std::vector<std::string>& version_lines, const ProbeContext& context) {
  std::set<std::string> confirmed;
  if (version_lines.empty()) return confirmed;
  auto ask = [&prefix, &version_lines, &context](const std::string& option) {
    std::vector<std::string> arguments = option_with_value(option);
    arguments.emplace_back("--version");
    try {
      return version_lines_of(probe(prefix, arguments, context)) == version_lines;
    } catch (...) {
      return false;
    }
  };
  std::vector<std::future<bool>> answers;
  for (const auto& option : unlisted) {
    try {
      answers.push_back(std::async(std::launch::async, ask, option));
    } catch (const std::system_error&) {
      // Without a thread to spare the question is asked here; it never makes the engine unavailable.
      std::promise<bool> answer;
      answer.set_value(ask(option));
      answers.push_back(answer.get_future());
    }
  }
  for (std::size_t index = 0; index < unlisted.size(); ++index) {
    if (answers[index].get()) confirmed.insert(unlisted[index]);
  }
  return confirmed;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_option_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_shell_safe(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

}  // namespace

const std::vector<std::string>& probe_options(int generation) {
  static const std::vector<std::string> iperf3 = {"--reverse", "--bidir",  "--forceflush",
                                                  "--json-stream", "--dscp", "--get-server-output"};
  // After the fourteen options of old, the bounceback options that the client builder also sends:
  // every long option a builder may send is probed, and one the engine lacks is never sent.
  static const std::vector<std::string> iperf2 = {
      "--isochronous", "--bounceback", "--full-duplex",   "--reverse",    "--trip-times",
      "--histograms",  "--jitter-histograms", "--working-load", "--dscp", "--tcp-cca",
      "--txstart-time", "--burst-size", "--burst-period", "--permit-key",
      "--bounceback-request", "--bounceback-reply", "--bounceback-period", "--bounceback-hold"};
  return generation == 3 ? iperf3 : iperf2;
}

bool help_lists_option(std::string_view help_text, std::string_view option) {
  for (std::size_t found = help_text.find(option); found != std::string_view::npos;
       found = help_text.find(option, found + 1)) {
    const std::size_t end = found + option.size();
    const bool starts_name = found == 0 || !is_option_name_character(help_text[found - 1]);
    const bool ends_name = end == help_text.size() || !is_option_name_character(help_text[end]);
    if (starts_name && ends_name) return true;
  }
  return false;
}

ProbeContext default_probe_context() { return ProbeContext{default_engine_search(), platform::run_process, std::chrono::milliseconds(5000)}; }

std::string shell_quote(std::string_view item) {
  if (item.empty()) return "''";
  bool safe = true;
  for (char c : item) safe = safe && is_shell_safe(c);
  if (safe) return std::string(item);
  std::string quoted = "'";
  for (char c : item) {
    if (c == '\'') {
      quoted += "'\"'\"'";
    } else {
      quoted.push_back(c);
    }
  }
  quoted += "'";
  return quoted;
}

std::string shell_display(const std::vector<std::string>& arguments) {
  std::string display;
  for (const auto& argument : arguments) {
    if (!display.empty()) display.push_back(' ');
    display += shell_quote(argument);
  }
  return display;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::u32string code_points = to_code_points(text);
  std::u32string line;
  bool open = false;
  for (std::size_t index = 0; index < code_points.size(); ++index) {
    char32_t c = code_points[index];
    bool boundary = c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x1C || c == 0x1D ||
                    c == 0x1E || c == 0x85 || c == 0x2028 || c == 0x2029;
    if (!boundary) {
      line.push_back(c);
      open = true;
      continue;
    }
    if (c == U'\r' && index + 1 < code_points.size() && code_points[index + 1] == U'\n') ++index;
    lines.push_back(from_code_points(line));
    line.clear();
    open = false;
  }
  if (open) lines.push_back(from_code_points(line));
  return lines;
}

Json detect_engine_capabilities(const Json& config, std::string_view engine) {
  return detect_engine_capabilities(config, engine, default_probe_context());
}

Json detect_engine_capabilities(const Json& config, std::string_view engine, const ProbeContext& context) {
  const int generation = engine == "iperf3" ? 3 : 2;
  const char* key = generation == 3 ? "iperf3_binary" : "iperf2_binary";
  std::string configured = generation == 3 ? "iperf3" : "iperf";
  if (config.is_object() && config.contains(key)) configured = text_form(config.at(key));
  const auto& options = probe_options(generation);

  Json record = Json::object();
  record["available"] = false;
  record["engine"] = std::string(engine);
  record["generation"] = generation;
  record["binary"] = configured;
  record["version"] = "unknown";
  record["options"] = Json::object();
  record["error"] = nullptr;

  try {
    std::vector<std::string> prefix = resolve_binary(configured, generation, context.search);
    ProbeOutput help = probe(prefix, {"--help"}, context);
    std::string help_text = help.standard_output + "\n" + help.standard_error;
    std::vector<std::string> version_lines = version_lines_of(probe(prefix, {"--version"}, context));
    std::string identification;
    for (const auto& line : version_lines) {
      if (!identification.empty()) identification.push_back(' ');
      identification += line;
    }
    identification = to_lower_full(identification);
    bool names_iperf3 = contains(identification, "iperf 3") || contains(identification, "iperf3");
    if (generation == 3 && !names_iperf3) throw_invalid_value("Executable does not identify itself as iPerf 3");
    if (generation == 2 && names_iperf3) throw_invalid_value("Executable identifies itself as iPerf 3, not iPerf 2");
    // A program that does not name iPerf at all is not taken for iPerf 2: the configured path
    // comes from the settings, and any other program would be run with a test's destination.
    if (generation == 2 && !contains(identification, "iperf")) {
      throw_invalid_value("Executable does not identify itself as iPerf");
    }
    std::vector<std::string> unlisted;
    for (const auto& option : options) {
      if (!help_lists_option(help_text, option)) unlisted.push_back(option);
    }
    const std::set<std::string> confirmed = confirmed_options(prefix, unlisted, version_lines, context);
    record["available"] = true;
    record["binary"] = shell_display(prefix);
    record["version"] = version_lines.empty() ? std::string("unknown") : version_lines.front();
    for (const auto& option : options) {
      record["options"][option] = help_lists_option(help_text, option) || confirmed.contains(option);
    }
    return record;
  } catch (const Error& error) {
    record["error"] = error.message();
  } catch (const std::exception& error) {
    record["error"] = std::string(error.what());
  }
  record["options"] = Json::object();
  for (const auto& option : options) record["options"][option] = false;
  return record;
}

Json detect_capabilities(const Json& config) { return detect_capabilities(config, default_probe_context()); }

Json detect_capabilities(const Json& config, const ProbeContext& context) {
  Json engines = Json::object();
  engines["iperf2"] = detect_engine_capabilities(config, "iperf2", context);
  engines["iperf3"] = detect_engine_capabilities(config, "iperf3", context);
  Json capabilities = Json::object();
  capabilities["engines"] = std::move(engines);
  if (config.is_object() && config.contains("default_engine")) {
    capabilities["default_engine"] = config.at("default_engine");
  } else {
    capabilities["default_engine"] = "iperf2";
  }
  return capabilities;
}

}  // namespace skymeter::engines
