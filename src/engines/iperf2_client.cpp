#include "engines/iperf2_client.hpp"

#include "common/errors.hpp"
#include "common/numbers.hpp"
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
#include "network/local_network.hpp"

namespace skymeter::engines {

BuiltCommand build_iperf2_client_command(const Json& payload, const Json& config, const Json& capabilities) {
  return build_iperf2_client_command(payload, config, capabilities, default_command_context());
}

BuiltCommand build_iperf2_client_command(const Json& payload, const Json& config, const Json& capabilities,
                                         const CommandContext& context) {
  const Json domain = client_domain_context(config, payload);

  std::string protocol = to_lower_full(text_or(payload, "protocol", "udp"));
  if (!one_of(protocol, {"udp", "tcp"})) throw_invalid_value("Protocol must be TCP or UDP");

  const std::string destination = config::validate_host(value_or(payload, "destination", Json()), "destination");
  const std::int64_t port =
      config::checked_int(value_or(payload, "port", value_or(domain, "port", 5001)), "port", 1, 65535);
  const double interval = config::checked_float(value_or(payload, "interval", 1), "report interval", 0.1, 3600);

  std::string mode = text_or(payload, "mode", "time");
  if (!one_of(mode, {"time", "byte_count", "bounceback"})) throw_invalid_value("Unsupported test mode");
  if (mode == "bounceback" && protocol != "tcp") throw_invalid_value("Bounceback mode requires TCP");

  const std::string direction = text_or(payload, "direction", "one_way");
  if (!one_of(direction, {"full_duplex", "dual", "reverse", "one_way", "tradeoff"})) {
    throw_invalid_value("Unsupported direction");
  }
  const std::string pattern = text_or(payload, "pattern", "constant");
  if (!one_of(pattern, {"variable", "constant", "bounceback", "burst", "isochronous"})) {
    throw_invalid_value("Unsupported traffic pattern");
  }
  // The bounceback pattern runs as a TCP bounceback test, after the mode's own TCP check.
  if (pattern == "bounceback") {
    mode = "bounceback";
    protocol = "tcp";
  }

  Iperf2ClientBuild build{payload, config, capabilities, destination, {}, protocol, mode, pattern, "", 1};
  auto& arguments = build.arguments;
  arguments = resolve_binary(text_or(config, "iperf2_binary", "iperf"), 2, context.search);
  arguments.insert(arguments.end(),
                   {"-c", destination, "-p", integer_text(port), "-e", "-i", float_repr(interval)});
  if (protocol == "udp") arguments.emplace_back("-u");

  if (direction == "reverse") {
    require_capability(capabilities, "--reverse");
    arguments.emplace_back("--reverse");
  } else if (direction == "tradeoff" || direction == "dual") {
    arguments.emplace_back(direction == "tradeoff" ? "-r" : "-d");
    // On one host the return leg's listener would want the server's own port: the client's bind
    // fails over TCP, and over UDP it receives its own datagrams.
    if (network::is_loopback_destination(destination)) {
      const std::optional<int> port = context.free_port ? context.free_port() : std::nullopt;
      if (!port) throw_other_failure("No free local port for the return direction of the test");
      arguments.insert(arguments.end(), {"-L", integer_text(*port)});
    }
  } else if (direction == "full_duplex") {
    require_capability(capabilities, "--full-duplex");
    arguments.emplace_back("--full-duplex");
  }

  std::optional<std::int64_t> duration;
  std::optional<std::string> transfer_size;
  if (mode == "byte_count") {
    transfer_size = config::validate_size(value_or(payload, "transfer_size", "10M"), "transfer size");
    arguments.insert(arguments.end(), {"-n", iperf2_size_text(*transfer_size)});
  } else {
    duration = config::checked_int(value_or(payload, "duration", 30), "duration", 1, 86400);
    arguments.insert(arguments.end(), {"-t", integer_text(*duration)});
  }

  std::optional<std::int64_t> udp_payload;
  if (protocol == "udp") {
    build.bitrate = config::validate_rate(value_or(payload, "bitrate", "1M"), "target rate");
    udp_payload = config::checked_int(value_or(payload, "udp_payload", value_or(domain, "udp_payload", 1272)),
                                      "UDP payload", 1, 65507);
    arguments.insert(arguments.end(), {"-b", iperf2_rate_argument(build.bitrate, udp_payload, "target rate"), "-l",
                                       integer_text(*udp_payload)});
  } else if (flag(payload, "tcp_rate_limit")) {
    build.bitrate = config::validate_rate(value_or(payload, "bitrate", "1M"), "TCP rate limit");
    arguments.insert(arguments.end(), {"-b", iperf2_rate_argument(build.bitrate, std::nullopt, "TCP rate limit")});
  }

  _apply_traffic_pattern(build);
  if (mode == "bounceback") _apply_bounceback(build);
  _apply_transport_and_measurement(build, context);

  RequestValues values;
  values.protocol = protocol;
  values.mode = mode;
  values.direction = direction;
  values.pattern = pattern;
  values.port = port;
  values.interval = interval;
  values.duration = duration;
  values.transfer_size = transfer_size;
  values.bitrate = build.bitrate;
  values.udp_payload = udp_payload;
  values.parallel = build.parallel;
  Json request = normalize_request(payload, config, domain, values, context);
  return BuiltCommand{std::move(build.arguments), std::move(request)};
}

}  // namespace skymeter::engines
