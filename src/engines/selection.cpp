#include "engines/selection.hpp"

#include "common/errors.hpp"
#include "common/text_form.hpp"
#include "common/unicode.hpp"
#include "engines/payload.hpp"

namespace skymeter::engines {

std::string selected_engine(const Json& payload, const Json& config) {
  std::string engine = "iperf2";
  if (const Json* chosen = non_empty_member(payload, "engine")) {
    engine = text_form(*chosen);
  } else if (const Json* configured = non_empty_member(config, "default_engine")) {
    engine = text_form(*configured);
  }
  engine = to_lower_full(engine);
  if (engine != "iperf2" && engine != "iperf3") throw_invalid_value("Engine must be iPerf 2 or iPerf 3");
  return engine;
}

Json engine_capabilities(const Json& capabilities, std::string_view engine) {
  const Json* engines = payload_member(capabilities, "engines");
  if (engines == nullptr) return Json::object();
  const Json* record = payload_member(*engines, engine);
  return record == nullptr ? Json::object() : *record;
}

Json domain_by_id(const Json& config, std::string_view domain_id) {
  const Json* domains = payload_member(config, "domains");
  if (domains != nullptr && domains->is_array()) {
    for (const auto& domain : *domains) {
      const Json* id = payload_member(domain, "id");
      if (id != nullptr && id->is_string() && id->get_ref<const std::string&>() == domain_id) return domain;
    }
  }
  throw_invalid_value("Selected domain no longer exists");
}

Json client_domain_context(const Json& config, const Json& payload) {
  std::string mode = "saved";
  if (const Json* chosen = non_empty_member(payload, "test_mode")) mode = text_form(*chosen);
  mode = to_lower_full(mode);
  if (mode == "public") {
    Json context = Json::object();
    context["id"] = "";
    context["name"] = "";
    context["port"] = 5201;
    context["udp_payload"] = 1272;
    context["public"] = true;
    return context;
  }
  if (mode == "adhoc") {
    Json context = Json::object();
    context["id"] = "";
    context["name"] = "";
    context["port"] = selected_engine(payload, config) == "iperf3" ? 5201 : 5001;
    context["udp_payload"] = 1272;
    context["adhoc"] = true;
    return context;
  }
  if (mode == "saved") {
    const Json* id = payload_member(payload, "domain_id");
    return domain_by_id(config, id == nullptr ? std::string() : text_form(*id));
  }
  throw_invalid_value("Unsupported client test mode");
}

}  // namespace skymeter::engines
