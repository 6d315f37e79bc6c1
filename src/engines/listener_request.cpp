#include "engines/listener_request.hpp"

#include "common/text_form.hpp"
#include "common/unicode.hpp"
#include "config/validators.hpp"
#include "engines/payload.hpp"
#include "engines/selection.hpp"

namespace skymeter::engines {

namespace {

std::string member_text(const Json& record, const char* key) {
  const Json* value = payload_member(record, key);
  return value != nullptr ? text_form(*value) : std::string();
}

}  // namespace

Json listener_domain(const Json& payload, const Json& config, const Json& adhoc) {
  const std::string domain_id = trimmed_text_or(payload, "domain_id", "");
  if (domain_id.empty()) return adhoc;
  return domain_by_id(config, domain_id);
}

std::string listener_bind_address(const Json& payload, const Json& config,
                                  const std::function<std::string(const Json&)>& interface_address) {
  std::string address;
  if (const Json* given = non_empty_member(payload, "bind_address")) {
    address = text_form(*given);
  } else if (interface_address) {
    address = interface_address(config);
  }
  return trim_unicode(address);
}

Json listener_request(const Json& payload, const Json& config, const Json& domain, const ListenerValues& values,
                      const platform::WallClock& clock) {
  Json request = Json::object();
  request["run_type"] = "server";
  request["engine"] = values.engine;
  request["engine_label"] = values.engine_label;
  request["domain_id"] = member_text(domain, "id");
  request["domain_name"] = member_text(domain, "name");
  const Json* transport = payload_member(payload, "transport");
  request["transport"] = cut_code_points(trim_unicode(transport != nullptr ? text_or_empty(*transport) : ""), 80);
  std::string node_name = "Server-Unknown";
  if (const Json* given = non_empty_member(payload, "node_name")) {
    node_name = text_form(*given);
  } else if (const Json* configured = non_empty_member(config, "node_name")) {
    node_name = text_form(*configured);
  }
  request["node_name"] = cut_code_points(node_name, 80);
  request["protocol"] = values.protocol;
  request["port"] = values.port;
  request["interval"] = values.interval;
  request["bind_address"] = values.bind_address;
  request["multicast"] = values.multicast;
  request["profile_id"] = "server";
  request["profile_name"] = values.profile_name;
  request["mode"] = "listener";
  request["direction"] = "receive";
  request["test_label"] = cut_code_points(text_or(payload, "test_label", "Server listener"), 120);
  request["started_at_utc"] = config::utc_iso(clock ? clock() : platform::wall_now());
  return request;
}

}  // namespace skymeter::engines
