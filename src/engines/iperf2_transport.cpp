#include <limits>

#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "common/regex.hpp"
#include "common/text_form.hpp"
#include "common/unicode.hpp"
#include "config/validators.hpp"
#include "engines/argument_list.hpp"
#include "engines/engine_numbers.hpp"
#include "engines/iperf2_client_steps.hpp"
#include "engines/payload.hpp"

namespace skymeter::engines {

namespace {

constexpr std::int64_t MAX_SCHEDULE_AHEAD_S = 604800;

double wall_seconds(const platform::WallClock& clock) {
  platform::WallTime now = clock ? clock() : platform::wall_now();
  return static_cast<double>(now.seconds) + static_cast<double>(now.microseconds) / 1e6;
}

std::string lowercase_hex(std::int64_t value) {
  static const char digits[] = "0123456789abcdef";
  if (value == 0) return "0x0";
  std::string text;
  for (auto rest = static_cast<std::uint64_t>(value); rest != 0; rest /= 16) text.insert(text.begin(), digits[rest % 16]);
  return "0x" + text;
}

bool is_congestion_control_name(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

const Regex& histogram_bin_pattern() {
  static const Regex pattern(R"(\d+(?:\.\d+)?[um]?)");
  return pattern;
}

int digit_value(char32_t c, int base) {
  if (base == 10) return decimal_digit_value(c);
  int value = -1;
  if (c >= U'0' && c <= U'9') value = static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') value = static_cast<int>(c - U'a') + 10;
  if (c >= U'A' && c <= U'F') value = static_cast<int>(c - U'A') + 10;
  return value < base ? value : -1;
}

void add_source_address(Iperf2ClientBuild& build, const CommandContext& context) {
  std::string source;
  if (const Json* given = non_empty_member(build.payload, "source_bind")) {
    source = text_form(*given);
  } else {
    source = default_source_address(context, build.config, build.destination);
  }
  source = trim_unicode(source);
  if (!source.empty()) build.arguments.insert(build.arguments.end(), {"-B", config::validate_host(source, "source bind")});
}

void add_qos_marking(Iperf2ClientBuild& build) {
  std::string mode = text_or(build.payload, "qos_mode", "none");
  if (mode == "none") return;
  std::string value = trimmed_text_or(build.payload, "qos_value", "");
  if (mode == "dscp") {
    require_capability(build.capabilities, "--dscp");
    auto dscp = config::checked_int(value, "DSCP", 0, 63);
    build.arguments.insert(build.arguments.end(), {"--dscp", integer_text(dscp)});
  } else if (mode == "tos") {
    std::int64_t tos = value.empty() ? 0 : _integer_literal(value, "TOS", 0, 255);
    build.arguments.insert(build.arguments.end(), {"-S", lowercase_hex(tos)});
  } else {
    throw_invalid_value("Unsupported QoS marking mode");
  }
}

void add_tcp_options(Iperf2ClientBuild& build) {
  std::string window = trimmed_text_or(build.payload, "tcp_window", "");
  if (!window.empty()) {
    build.arguments.insert(build.arguments.end(), {"-w", iperf2_size_text(config::validate_size(window, "TCP window"))});
  }
  std::string mss = trimmed_text_or(build.payload, "tcp_mss", "");
  if (!mss.empty()) {
    build.arguments.insert(build.arguments.end(), {"-M", integer_text(config::checked_int(mss, "TCP MSS", 64, 65535))});
  }
  std::string algorithm = trimmed_text_or(build.payload, "tcp_cca", "");
  if (!algorithm.empty()) {
    require_capability(build.capabilities, "--tcp-cca");
    if (!is_congestion_control_name(algorithm)) throw_invalid_value("TCP congestion-control name is invalid");
    build.arguments.insert(build.arguments.end(), {"--tcp-cca", algorithm});
  }
  if (flag(build.payload, "tcp_nodelay")) build.arguments.emplace_back("-N");
}

void add_histograms(Iperf2ClientBuild& build) {
  require_capability(build.capabilities, "--histograms");
  std::string bin = trimmed_text_or(build.payload, "histogram_bin", "1m");
  auto count = config::checked_int(value_or(build.payload, "histogram_count", 2000), "histogram bins", 10, 1000000);
  if (!histogram_bin_pattern().full_match(bin)) throw_invalid_value("Histogram bin must look like 100u or 1m");
  build.arguments.push_back("--histograms=" + ascii_digits(bin) + "," + integer_text(count));
}

void add_jitter_histograms(Iperf2ClientBuild& build) {
  if (build.protocol != "udp") throw_invalid_value("Jitter histograms require UDP");
  require_capability(build.capabilities, "--jitter-histograms");
  auto bin = config::checked_int(value_or(build.payload, "jitter_histogram_bin", 100), "jitter histogram bin", 1, 10000000);
  build.arguments.push_back("--jitter-histograms=" + integer_text(bin));
}

void add_working_load(Iperf2ClientBuild& build) {
  require_capability(build.capabilities, "--working-load");
  std::string direction = text_or(build.payload, "working_load_direction", "bidir");
  if (direction != "bidir" && direction != "down" && direction != "up") {
    throw_invalid_value("Invalid working-load direction");
  }
  auto streams = config::checked_int(value_or(build.payload, "working_load_streams", 1), "working-load streams", 1, 128);
  build.arguments.push_back("--working-load=" + direction + "," + integer_text(streams));
}

void add_scheduled_start(Iperf2ClientBuild& build, const CommandContext& context) {
  std::string start_text = trimmed_text_or(build.payload, "txstart_time", "");
  if (start_text.empty()) return;
  require_capability(build.capabilities, "--txstart-time");
  double earliest = wall_seconds(context.clock) + 5;
  double latest = wall_seconds(context.clock) + MAX_SCHEDULE_AHEAD_S;
  double start = config::checked_float(start_text, "scheduled start epoch", earliest, latest);
  build.arguments.insert(build.arguments.end(), {"--txstart-time", format_fixed(start, 6)});
}

}  // namespace

std::int64_t _integer_literal(std::string_view text, std::string_view name, std::int64_t minimum, std::int64_t maximum) {
  auto refuse = [&]() -> std::int64_t { throw_invalid_value("Invalid integer literal for " + std::string(name) + ": '" + std::string(text) + "'"); };
  std::u32string code_points = to_code_points(text);
  std::size_t index = 0;
  bool negative = false;
  if (index < code_points.size() && (code_points[index] == U'+' || code_points[index] == U'-')) {
    negative = code_points[index] == U'-';
    ++index;
  }
  int base = 10;
  if (index + 1 < code_points.size() && code_points[index] == U'0') {
    char32_t prefix = code_points[index + 1];
    if (prefix == U'x' || prefix == U'X') base = 16;
    if (prefix == U'o' || prefix == U'O') base = 8;
    if (prefix == U'b' || prefix == U'B') base = 2;
    if (base != 10) {
      index += 2;
      // The integer reader allows one underscore right after the base prefix.
      if (index < code_points.size() && code_points[index] == U'_') ++index;
    }
  }
  std::uint64_t magnitude = 0;
  bool overflow = false;
  bool any_digit = false;
  bool after_underscore = false;
  bool nonzero_seen = false;
  bool leading_zero = false;
  for (; index < code_points.size(); ++index) {
    char32_t c = code_points[index];
    if (c == U'_') {
      if (!any_digit || after_underscore) refuse();
      after_underscore = true;
      continue;
    }
    int digit = digit_value(c, base);
    if (digit < 0) refuse();
    if (base == 10 && any_digit && !nonzero_seen && digit != 0) leading_zero = true;
    if (digit != 0) nonzero_seen = true;
    any_digit = true;
    after_underscore = false;
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(digit)) / base) {
      overflow = true;
    } else {
      magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
    }
  }
  if (!any_digit || after_underscore || leading_zero) refuse();
  auto out_of_range = [&]() -> std::int64_t {
    throw_invalid_value(std::string(name) + " must be between " + integer_text(minimum) + " and " + integer_text(maximum));
  };
  if (overflow) return out_of_range();
  if (negative) {
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) return out_of_range();
    std::int64_t value = magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
    return config::checked_int(value, name, minimum, maximum);
  }
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return out_of_range();
  return config::checked_int(static_cast<std::int64_t>(magnitude), name, minimum, maximum);
}

void _apply_transport_and_measurement(Iperf2ClientBuild& build, const CommandContext& context) {
  build.parallel = config::checked_int(value_or(build.payload, "parallel", 1), "parallel streams", 1, 128);
  if (build.parallel > 1 && build.mode != "bounceback") {
    build.arguments.insert(build.arguments.end(), {"-P", integer_text(build.parallel)});
  }
  add_source_address(build, context);
  add_qos_marking(build);
  if (build.protocol == "tcp") add_tcp_options(build);
  if (flag(build.payload, "trip_times")) {
    require_capability(build.capabilities, "--trip-times");
    build.arguments.emplace_back("--trip-times");
  }
  if (flag(build.payload, "histograms")) add_histograms(build);
  if (flag(build.payload, "jitter_histograms")) add_jitter_histograms(build);
  if (flag(build.payload, "working_load")) add_working_load(build);
  add_scheduled_start(build, context);
}

}  // namespace skymeter::engines
