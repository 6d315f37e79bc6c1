#include "engines/iperf3_listener.hpp"

#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "config/validators.hpp"
#include "engines/argument_list.hpp"
#include "engines/binaries.hpp"
#include "engines/listener_request.hpp"
#include "engines/payload.hpp"

namespace skymeter::engines {

namespace {

Json adhoc_domain() {
  Json domain = Json::object();
  domain["id"] = "";
  domain["name"] = "";
  domain["port"] = 5201;
  return domain;
}

}  // namespace

BuiltCommand build_iperf3_server_command(const Json& payload, const Json& config, const Json& capabilities) {
  return build_iperf3_server_command(payload, config, capabilities, default_command_context());
}

BuiltCommand build_iperf3_server_command(const Json& payload, const Json& config, const Json& capabilities,
                                         const CommandContext& context) {
  const Json domain = listener_domain(payload, config, adhoc_domain());
  if (non_empty_member(domain, "public") != nullptr) {
    throw_invalid_value("Public servers are remote client targets and cannot be started locally");
  }

  // The saved domain's port belongs to its iPerf 2 peers; an iPerf 3 listener keeps its own default.
  const std::int64_t port = config::checked_int(value_or(payload, "port", 5201), "port", 1, 65535);
  const double interval = config::checked_float(value_or(payload, "interval", 1), "interval", 0.1, 3600);

  std::vector<std::string> arguments = resolve_binary(text_or(config, "iperf3_binary", "iperf3"), 3, context.search);
  require_capability(capabilities, "--forceflush");
  arguments.insert(arguments.end(), {"-s", "-p", integer_text(port), "-i", float_repr(interval), "--forceflush"});

  std::string bind_address = listener_bind_address(payload, config, context.interface_address);
  if (!bind_address.empty()) {
    bind_address = config::validate_host(bind_address, "bind address");
    arguments.insert(arguments.end(), {"-B", bind_address});
  }
  if (flag(payload, "single_client")) arguments.emplace_back("-1");

  for (const char* option : {"multicast", "histograms", "jitter_histograms", "working_load_support"}) {
    if (flag(payload, option)) {
      throw_invalid_value("Multicast, histograms, and working-load listener options require iPerf 2");
    }
  }

  ListenerValues values;
  values.engine = "iperf3";
  values.engine_label = "iPerf 3";
  values.protocol = "tcp/udp";
  values.port = port;
  values.interval = interval;
  values.bind_address = bind_address;
  values.multicast = false;
  values.profile_name = "iPerf 3 server listener";
  Json request = listener_request(payload, config, domain, values, context.clock);
  return BuiltCommand{std::move(arguments), std::move(request)};
}

}  // namespace skymeter::engines
