#include "engines/iperf3_client.hpp"

#include <cmath>
#include <initializer_list>
#include <optional>

#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "common/regex.hpp"
#include "common/text_form.hpp"
#include "common/unicode.hpp"
#include "config/validators.hpp"
#include "engines/argument_list.hpp"
#include "engines/binaries.hpp"
#include "engines/engine_numbers.hpp"
#include "engines/iperf2_client_steps.hpp"
#include "engines/payload.hpp"
#include "engines/run_request.hpp"
#include "engines/selection.hpp"
#include "metrics/units.hpp"
#include "network/public_servers.hpp"

namespace skymeter::engines {

namespace {

std::string lowercase_hex(std::int64_t value) {
  static const char digits[] = "0123456789abcdef";
  if (value == 0) return "0x0";
  std::string text;
  for (auto rest = static_cast<std::uint64_t>(value); rest != 0; rest /= 16) {
    text.insert(text.begin(), digits[rest % 16]);
  }
  return "0x" + text;
}

// The listed entry of the destination, checked against the test's port and protocol.
void check_public_server(const std::string& destination, std::int64_t port, const std::string& protocol,
                         const config::FolderPaths& directory_paths) {
  std::optional<Json> server = network::public_server_by_host(Json(destination), directory_paths);
  if (!server) throw_invalid_value("Selected public server is not in the bundled directory");

  bool published = false;
  for (int listed : network::public_server_ports(*server)) published = published || listed == port;
  if (!published) throw_invalid_value("Selected port is not published for this public server");

  bool offered = false;
  if (const Json* protocols = payload_member(*server, "protocols"); protocols != nullptr && protocols->is_array()) {
    for (const Json& listed : *protocols) offered = offered || to_lower_full(text_form(listed)) == protocol;
  }
  if (!offered) {
    throw_invalid_value("The selected public server does not publish " + to_upper_full(protocol) + " support");
  }
  if (to_lower_full(text_or(*server, "status", "")) == "oos") {
    throw_invalid_value("The selected public server is marked out of service");
  }
}

void add_qos_marking(const Json& payload, const Json& capabilities, std::vector<std::string>& arguments) {
  const std::string mode = text_or(payload, "qos_mode", "none");
  const std::string value = trimmed_text_or(payload, "qos_value", "");
  if (mode == "dscp") {
    require_capability(capabilities, "--dscp");
    arguments.insert(arguments.end(), {"--dscp", integer_text(config::checked_int(value, "DSCP", 0, 63))});
  } else if (mode == "tos") {
    const std::int64_t tos = value.empty() ? 0 : _integer_literal(value, "TOS", 0, 255);
    arguments.insert(arguments.end(), {"-S", lowercase_hex(tos)});
  } else if (mode != "none") {
    throw_invalid_value("Unsupported QoS marking mode");
  }
}

void add_tcp_options(const Json& payload, std::vector<std::string>& arguments) {
  const std::string window = trimmed_text_or(payload, "tcp_window", "");
  if (!window.empty()) {
    arguments.insert(arguments.end(), {"-w", ascii_digits(config::validate_size(window, "TCP window"))});
  }
  const std::string mss = trimmed_text_or(payload, "tcp_mss", "");
  if (!mss.empty()) {
    arguments.insert(arguments.end(), {"-M", integer_text(config::checked_int(mss, "TCP MSS", 64, 65535))});
  }
  const std::string algorithm = trimmed_text_or(payload, "tcp_cca", "");
  if (!algorithm.empty()) {
    static const Regex name_pattern("[A-Za-z0-9_-]{1,32}");
    if (!name_pattern.full_match(algorithm)) throw_invalid_value("TCP congestion-control name is invalid");
    arguments.insert(arguments.end(), {"-C", algorithm});
  }
  if (flag(payload, "tcp_nodelay")) arguments.emplace_back("-N");
}

void refuse_iperf2_measurements(const Json& payload) {
  static const std::pair<const char*, const char*> measurements[] = {
      {"trip_times", "trip times"},
      {"histograms", "latency histograms"},
      {"jitter_histograms", "jitter histograms"},
      {"working_load", "working load"},
      {"txstart_time", "scheduled start"},
  };
  std::string labels;
  for (const auto& [key, label] : measurements) {
    if (!flag(payload, key)) continue;
    if (!labels.empty()) labels += ", ";
    labels += label;
  }
  if (!labels.empty()) throw_invalid_value("These Orbitline measurements require iPerf 2: " + labels);
}

}  // namespace

std::string _packet_rate_bits(const std::string& rate, std::int64_t udp_payload) {
  std::optional<double> bits = metrics::numeric_rate_to_bps(Json(rate), udp_payload);
  if (!bits || !std::isfinite(*bits)) throw_invalid_value("Unable to convert packet rate for iPerf 3");
  // The exact digits of the rounded double: a 64-bit integer cannot hold every rate the text allows.
  return format_fixed(round_to_integer(*bits), 0);
}

BuiltCommand build_iperf3_client_command(const Json& payload, const Json& config, const Json& capabilities) {
  return build_iperf3_client_command(payload, config, capabilities, default_command_context(), config::folder_paths());
}

BuiltCommand build_iperf3_client_command(const Json& payload, const Json& config, const Json& capabilities,
                                         const CommandContext& context, const config::FolderPaths& directory_paths) {
  const Json domain = client_domain_context(config, payload);
  const bool public_test = flag(domain, "public");

  const std::string protocol = to_lower_full(text_or(payload, "protocol", "udp"));
  if (!one_of(protocol, {"udp", "tcp"})) throw_invalid_value("Protocol must be TCP or UDP");
  const std::string destination = config::validate_host(value_or(payload, "destination", Json()), "destination");
  const std::int64_t port =
      config::checked_int(value_or(payload, "port", value_or(domain, "port", 5201)), "port", 1, 65535);
  if (public_test) check_public_server(destination, port, protocol, directory_paths);
  const double interval = config::checked_float(value_or(payload, "interval", 1), "report interval", 0.1, 3600);

  const std::string mode = text_or(payload, "mode", "time");
  const std::string direction = text_or(payload, "direction", "one_way");
  const std::string pattern = text_or(payload, "pattern", "constant");
  if (mode == "bounceback" || pattern == "bounceback") {
    throw_invalid_value("Bounceback responsiveness is an iPerf 2-only profile");
  }
  if (pattern == "burst") throw_invalid_value("Periodic burst profiles require iPerf 2");
  if (direction == "tradeoff") {
    throw_invalid_value("Sequential tradeoff is currently iPerf 2-only; use Forward, Reverse, or Bidirectional");
  }

  std::vector<std::string> arguments = resolve_binary(text_or(config, "iperf3_binary", "iperf3"), 3, context.search);
  // Every long option is looked up in the probed list before the engine is sent it.
  require_capability(capabilities, "--forceflush");
  arguments.insert(arguments.end(),
                   {"-c", destination, "-p", integer_text(port), "-i", float_repr(interval), "--forceflush"});
  if (protocol == "udp") arguments.emplace_back("-u");

  if (direction == "reverse") {
    require_capability(capabilities, "--reverse");
    arguments.emplace_back("--reverse");
  } else if (direction == "full_duplex" || direction == "dual") {
    require_capability(capabilities, "--bidir");
    arguments.emplace_back("--bidir");
  } else if (direction != "one_way") {
    throw_invalid_value("Unsupported iPerf 3 direction");
  }
  // A UDP client's own rows count what it sent; the server's intervals tell what arrived, in time.
  if (protocol == "udp" && direction != "reverse" && probe_lists_option(capabilities, "--get-server-output")) {
    arguments.emplace_back("--get-server-output");
  }

  std::optional<std::int64_t> duration;
  std::optional<std::string> transfer_size;
  if (mode == "byte_count") {
    transfer_size = config::validate_size(value_or(payload, "transfer_size", "10M"), "transfer size");
    arguments.insert(arguments.end(), {"-n", ascii_digits(*transfer_size)});
  } else if (mode == "time") {
    duration = config::checked_int(value_or(payload, "duration", 30), "duration", 1, 86400);
    arguments.insert(arguments.end(), {"-t", integer_text(*duration)});
  } else {
    throw_invalid_value("Unsupported iPerf 3 mode");
  }

  std::string fidelity = "standard";
  std::string bitrate;
  std::optional<std::int64_t> udp_payload;
  if (protocol == "udp") {
    bitrate = config::validate_rate(value_or(payload, "bitrate", "1M"), "target rate");
    udp_payload = config::checked_int(value_or(payload, "udp_payload", value_or(domain, "udp_payload", 1272)),
                                      "UDP payload", 1, 65507);
    // iPerf 3 takes one rate: a second value after the comma is dropped.
    std::string effective_rate = ascii_digits(bitrate.substr(0, bitrate.find(',')));
    if (to_lower_full(bitrate).find("pps") != std::string::npos) {
      effective_rate = _packet_rate_bits(bitrate, *udp_payload);
      fidelity = "approximation";
    }
    // iPerf 3 reads a rate below 1 bit per second as 0, which it takes for "unlimited".
    require_sending_rate(effective_rate, std::nullopt, "target rate");
    arguments.insert(arguments.end(), {"-b", effective_rate, "-l", integer_text(*udp_payload)});
  }

  std::string effective_pattern = pattern;
  if (pattern == "isochronous" || pattern == "variable") {
    effective_pattern = "constant";
    fidelity = "approximation";
  }

  const std::int64_t parallel = config::checked_int(value_or(payload, "parallel", 1), "parallel streams", 1, 128);
  if (parallel > 1) arguments.insert(arguments.end(), {"-P", integer_text(parallel)});

  std::string source;
  if (const Json* given = non_empty_member(payload, "source_bind")) {
    source = text_form(*given);
  } else {
    source = default_source_address(context, config, destination);
  }
  source = trim_unicode(source);
  if (!source.empty()) arguments.insert(arguments.end(), {"-B", config::validate_host(source, "source bind")});

  add_qos_marking(payload, capabilities, arguments);
  if (protocol == "tcp") add_tcp_options(payload, arguments);
  refuse_iperf2_measurements(payload);

  RequestValues values;
  values.protocol = protocol;
  values.mode = mode;
  values.direction = direction;
  values.pattern = effective_pattern;
  values.port = port;
  values.interval = interval;
  values.duration = duration;
  values.transfer_size = transfer_size;
  values.bitrate = bitrate;
  values.udp_payload = udp_payload;
  values.parallel = parallel;
  Json request = normalize_request(payload, config, domain, values, context);
  request["engine"] = "iperf3";
  request["engine_label"] = "iPerf 3";
  request["profile_fidelity"] = fidelity;
  request["requested_pattern"] = pattern;
  if (public_test) {
    std::optional<Json> server = network::public_server_by_host(Json(destination), directory_paths);
    request["public_server"] = server ? *server : Json();
    const Json directory = network::load_public_servers(directory_paths);
    const Json* source_name = payload_member(directory, "source");
    request["public_server_source"] = source_name != nullptr ? *source_name : Json();
  }
  return BuiltCommand{std::move(arguments), std::move(request)};
}

}  // namespace skymeter::engines
