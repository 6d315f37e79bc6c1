#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "common/unicode.hpp"
#include "config/validators.hpp"
#include "engines/argument_list.hpp"
#include "engines/engine_numbers.hpp"
#include "engines/iperf2_client_steps.hpp"
#include "engines/payload.hpp"

namespace skymeter::engines {

namespace {

bool names_packet_rate(const std::string& rate) { return to_lower_full(rate).find("pps") != std::string::npos; }

std::string before_comma(const std::string& rate) { return rate.substr(0, rate.find(',')); }

void apply_variable_rate(Iperf2ClientBuild& build) {
  std::string mean = config::validate_rate(value_or(build.payload, "bitrate", "1M"), "mean rate");
  std::string deviation = config::validate_rate(value_or(build.payload, "rate_stdev", "100K"), "rate standard deviation");
  if (names_packet_rate(mean) || names_packet_rate(deviation)) {
    throw_invalid_value("Variable-rate mode uses bit-rate units, not pps");
  }
  require_sending_rate(mean, std::nullopt, "mean rate");
  // The run request keeps the user's texts; the engine gets them in its own units.
  std::string combined = before_comma(mean) + "," + before_comma(deviation);
  replace_option(build.arguments, "-b",
                 iperf2_bit_rate_text(before_comma(mean)) + "," + iperf2_bit_rate_text(before_comma(deviation)));
  build.bitrate = combined;
}

void apply_isochronous(Iperf2ClientBuild& build) {
  require_capability(build.capabilities, "--isochronous");
  double frames = config::checked_float(value_or(build.payload, "fps", 30), "frame rate", 0.1, 1000);
  std::string mean = config::validate_rate(value_or(build.payload, "bitrate", "2M"), "mean rate");
  std::string deviation = config::validate_rate(value_or(build.payload, "rate_stdev", "0"), "rate standard deviation");
  if (names_packet_rate(mean) || names_packet_rate(deviation)) {
    throw_invalid_value("Isochronous mode uses bit-rate units");
  }
  require_sending_rate(mean, std::nullopt, "mean rate");
  build.arguments.push_back("--isochronous=" + format_g(frames) + ":" + iperf2_bit_rate_text(mean) + "," +
                            iperf2_bit_rate_text(deviation));
  // The frames carry their own rate; the run request keeps the rate of the rate step.
  remove_option(build.arguments, "-b");
}

void apply_burst(Iperf2ClientBuild& build) {
  require_capability(build.capabilities, "--burst-size");
  require_capability(build.capabilities, "--burst-period");
  std::string size = config::validate_size(value_or(build.payload, "burst_size", "512K"), "burst size");
  double period = config::checked_float(value_or(build.payload, "burst_period", 1), "burst period", 0.001, 3600);
  build.arguments.insert(build.arguments.end(), {"--burst-size", iperf2_size_text(size), "--burst-period", float_repr(period)});
}

}  // namespace

void _apply_traffic_pattern(Iperf2ClientBuild& build) {
  if (build.pattern == "variable") {
    apply_variable_rate(build);
  } else if (build.pattern == "isochronous") {
    apply_isochronous(build);
  } else if (build.pattern == "burst") {
    apply_burst(build);
  }
}

void _apply_bounceback(Iperf2ClientBuild& build) {
  const Json& payload = build.payload;
  require_capability(build.capabilities, "--bounceback");
  for (const char* option : {"--bounceback-request", "--bounceback-reply", "--bounceback-period"}) {
    require_capability(build.capabilities, option);
  }
  auto writes = config::checked_int(value_or(payload, "bounceback_writes", 10), "writes per period", 1, 100000);
  auto request_size = config::checked_int(value_or(payload, "request_size", 200), "request size", 1, 67108864);
  auto reply_size = config::checked_int(value_or(payload, "reply_size", 800), "reply size", 0, 67108864);
  double period = config::checked_float(value_or(payload, "bounceback_period", 0.1), "bounceback period", 0, 3600);
  double hold = config::checked_float(value_or(payload, "bounceback_hold", 0), "server processing delay", 0, 3600000);
  build.arguments.insert(build.arguments.end(),
                         {"--bounceback=" + integer_text(writes), "--bounceback-request", integer_text(request_size),
                          "--bounceback-reply", integer_text(reply_size), "--bounceback-period=" + format_g(period)});
  if (hold > 0) {
    require_capability(build.capabilities, "--bounceback-hold");
    build.arguments.insert(build.arguments.end(), {"--bounceback-hold", float_repr(hold)});
  }
}

}  // namespace skymeter::engines
