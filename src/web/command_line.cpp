/*
 * Turns the console's arguments into options to run with, or into texts and an exit status to end
 * with, without printing or exiting itself. option_defaults settles host and port from the
 * environment and the configuration; parse_command_line starts from those values and lets the
 * arguments replace them. Port text from these three sources goes through the same integer reader,
 * so they accept the same spellings. Unreadable port defaults throw, while bad arguments come back
 * as an outcome without options.
 */
#include "web/command_line.hpp"

#include <limits>

#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "web/reply_texts.hpp"

namespace skymeter::web {

namespace {

// A whole number as the integer reader takes it; invalid value with the reader's message otherwise.
// A number beyond 64 bits stays out of the port range, so the bind refuses it.
std::int64_t clamped(const IntegerText& number) {
  if (number.status == IntegerText::Status::too_large) return std::numeric_limits<std::int64_t>::max();
  if (number.status == IntegerText::Status::too_small) return std::numeric_limits<std::int64_t>::min();
  return number.value;
}

// A whole number as the integer reader takes it; invalid value with the reader's message otherwise.
std::int64_t whole_number_text(const std::string& text) {
  const IntegerText number = parse_integer_text(text);
  if (number.status == IntegerText::Status::invalid) throw_invalid_value(not_an_integer_message(text));
  return clamped(number);
}

// A null counts as not configured, true and false become 1 and 0, and the string "8080" reads as
// 8080. A fraction such as 8080.5 matches no branch and fails.
std::int64_t port_from_config(const Json& value) {
  if (value.is_null()) return 8080;
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_string()) return whole_number_text(value.get<std::string>());
  throw_invalid_value("The configured web_port is not a whole number");
}

// "-5" is a value; "--host" is the next option.
bool looks_like_option(const std::string& argument) {
  // A lone "-" is too short to be an option, so it can be taken as a value.
  if (argument.size() < 2 || argument.front() != '-') return false;
  return parse_integer_text(argument).status == IntegerText::Status::invalid;
}

std::string help_text(const std::string& program, const OptionDefaults& defaults) {
  std::string text = usage_line(program) + "\n";
  text += "\n";
  text += std::string(PROGRAM_DESCRIPTION) + "\n";
  text += "\n";
  text += "options:\n";
  text += "  -h, --help    show this help message and exit\n";
  text += "  --host HOST   listening address (default: " + defaults.host + ")\n";
  text += "  --port PORT   listening port (default: " + std::to_string(defaults.port) + ")\n";
  text += "  --no-browser  " + std::string(NO_BROWSER_HELP) + "\n";
  return text;
}

// The options stay empty, and that is what tells the caller to write the texts and end instead of
// starting.
CommandLineOutcome rejected(const std::string& program, const std::string& message) {
  CommandLineOutcome outcome;
  outcome.exit_status = 2;
  outcome.standard_error = usage_line(program) + "\n" + program + ": error: " + message + "\n";
  return outcome;
}

}  // namespace

OptionDefaults option_defaults(const platform::EnvironmentReader& environment, const Json& config) {
  OptionDefaults defaults;
  if (auto host = environment("IPERF_WEB_HOST")) {
    defaults.host = *host;
  } else if (auto configured = config.find("web_host"); configured != config.end() && configured->is_string()) {
    defaults.host = configured->get<std::string>();
  } else {
    // Also reached when web_host is present but no string: such a value is passed over, whereas a
    // web_port of an unfit type throws.
    defaults.host = "127.0.0.1";
  }
  if (auto port = environment("IPERF_WEB_PORT")) {
    defaults.port = whole_number_text(*port);
  } else if (auto configured = config.find("web_port"); configured != config.end()) {
    defaults.port = port_from_config(*configured);
  }
  return defaults;
}

std::string usage_line(const std::string& program) {
  return "usage: " + program + " [-h] [--host HOST] [--port PORT] [--no-browser]";
}

CommandLineOutcome parse_command_line(const std::vector<std::string>& arguments, const OptionDefaults& defaults,
                                      const std::string& program) {
  // Later arguments overwrite earlier ones: "--port 80 --port 90" ends with 90.
  ConsoleOptions options{defaults.host, defaults.port, false};
  std::vector<std::string> unrecognised;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    // Help wins over unknown arguments on either side of it, since those are reported after the
    // loop. A faulty --port ahead of it returns first.
    if (argument == "-h" || argument == "--help") {
      CommandLineOutcome outcome;
      outcome.standard_output = help_text(program, defaults);
      return outcome;
    }
    std::string name = argument;
    std::optional<std::string> attached;
    if (argument.starts_with("--")) {
      // The first "=" splits, so "--host=a=b" gives the value "a=b". "--host=" gives an empty
      // value that still counts as attached, so the next argument is not taken.
      if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
        name = argument.substr(0, equals);
        attached = argument.substr(equals + 1);
      }
    }
    if (name == "--no-browser") {
      if (attached) return rejected(program, "argument --no-browser: ignored explicit argument " + quoted_text(*attached));
      options.no_browser = true;
      continue;
    }
    if (name == "--host" || name == "--port") {
      std::string value;
      if (attached) {
        value = *attached;
      } else if (index + 1 < arguments.size() && !looks_like_option(arguments[index + 1])) {
        // The increment consumes the value; without it the loop would read the value again as an
        // argument of its own.
        value = arguments[++index];
      } else {
        return rejected(program, "argument " + name + ": expected one argument");
      }
      if (name == "--host") {
        options.host = value;
      } else {
        const IntegerText number = parse_integer_text(value);
        if (number.status == IntegerText::Status::invalid) {
          return rejected(program, "argument --port: invalid int value: " + quoted_text(value));
        }
        // The range is left to the bind: 70000 is stored here as it is.
        options.port = clamped(number);
      }
      continue;
    }
    // Keeps the whole argument, not the split name, so the message shows "--colour=red" as it was
    // typed.
    unrecognised.push_back(argument);
  }
  if (!unrecognised.empty()) {
    std::string list;
    for (const std::string& argument : unrecognised) list += (list.empty() ? "" : " ") + argument;
    return rejected(program, "unrecognized arguments: " + list);
  }
  CommandLineOutcome outcome;
  outcome.options = options;
  return outcome;
}

}  // namespace skymeter::web
