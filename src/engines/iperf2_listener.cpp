#include "engines/iperf2_listener.hpp"

#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "common/regex.hpp"
#include "common/text_form.hpp"
#include "common/unicode.hpp"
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
  domain["multicast_group"] = "";
  domain["port"] = 5001;
  return domain;
}

bool is_permit_key(const std::string& key) {
  static const Regex pattern(R"([A-Za-z0-9._:@+-]{4,128})");
  return pattern.full_match(key).has_value();
}

std::string multicast_group(const Json& payload, const Json& domain) {
  std::string group;
  if (const Json* given = non_empty_member(payload, "multicast_group")) {
    group = text_form(*given);
  } else if (const Json* saved = non_empty_member(domain, "multicast_group")) {
    group = text_form(*saved);
  }
  return trim_unicode(group);
}

}  // namespace

BuiltCommand build_iperf2_server_command(const Json& payload, const Json& config, const Json& capabilities) {
  return build_iperf2_server_command(payload, config, capabilities, default_command_context());
}

BuiltCommand build_iperf2_server_command(const Json& payload, const Json& config, const Json& capabilities,
                                         const CommandContext& context) {
  const Json domain = listener_domain(payload, config, adhoc_domain());

  const std::string protocol = to_lower_full(text_or(payload, "protocol", "udp"));
  if (protocol != "udp" && protocol != "tcp") throw_invalid_value("Protocol must be TCP or UDP");

  const std::int64_t port =
      config::checked_int(value_or(payload, "port", value_or(domain, "port", 5001)), "port", 1, 65535);
  const double interval = config::checked_float(value_or(payload, "interval", 1), "interval", 0.1, 3600);

  std::vector<std::string> arguments = resolve_binary(text_or(config, "iperf2_binary", "iperf"), 2, context.search);
  arguments.insert(arguments.end(), {"-s", "-p", integer_text(port), "-e", "-i", float_repr(interval)});
  if (protocol == "udp") arguments.emplace_back("-u");

  const bool multicast = flag(payload, "multicast");
  std::string bind_address;
  if (multicast) {
    if (protocol != "udp") throw_invalid_value("Multicast listener mode requires UDP");
    bind_address = multicast_group(payload, domain);
    if (bind_address.empty()) throw_invalid_value("A multicast group is required");
  } else {
    bind_address = listener_bind_address(payload, config, context.interface_address);
  }
  if (!bind_address.empty()) {
    bind_address = config::validate_host(bind_address, "bind address");
    arguments.insert(arguments.end(), {"-B", bind_address});
  }

  if (flag(payload, "single_client")) arguments.emplace_back("-1");
  if (flag(payload, "histograms")) {
    require_capability(capabilities, "--histograms");
    arguments.emplace_back("--histograms=1m,2000");
  }
  if (flag(payload, "jitter_histograms")) {
    if (protocol != "udp") throw_invalid_value("Jitter histograms require UDP");
    require_capability(capabilities, "--jitter-histograms");
    arguments.emplace_back("--jitter-histograms=100");
  }
  if (flag(payload, "working_load_support")) {
    require_capability(capabilities, "--working-load");
    arguments.emplace_back("--working-load");
  }
  const std::string permit_key = trimmed_text_or(payload, "permit_key", "");
  if (!permit_key.empty()) {
    require_capability(capabilities, "--permit-key");
    // iPerf 2 checks keys on TCP only and would end at once with this answer.
    if (protocol == "udp") throw_invalid_value("Option of --permit-key not supported with UDP");
    // The message never repeats the key: it is a secret shared with the clients.
    if (!is_permit_key(permit_key)) throw_invalid_value("Permit key contains unsupported characters");
    arguments.push_back("--permit-key=" + permit_key);
  }

  ListenerValues values;
  values.engine = "iperf2";
  values.engine_label = "iPerf 2";
  values.protocol = protocol;
  values.port = port;
  values.interval = interval;
  values.bind_address = bind_address;
  values.multicast = multicast;
  values.profile_name = "iPerf server listener";
  Json request = listener_request(payload, config, domain, values, context.clock);
  return BuiltCommand{std::move(arguments), std::move(request)};
}

}  // namespace skymeter::engines
