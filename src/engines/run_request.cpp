#include "engines/run_request.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "common/text_form.hpp"
#include "common/unicode.hpp"
#include "config/tables.hpp"
#include "config/validators.hpp"
#include "engines/payload.hpp"

namespace skymeter::engines {

namespace {

// A value that counts as empty without being a number (a zero stays a zero).
bool empty_but_not_zero(const Json* value) {
  if (value == nullptr) return true;
  bool number = value->is_number() && !value->is_boolean();
  return counts_as_empty(*value) && !number;
}

std::int64_t integer_or(const Json* value, bool use_default, std::int64_t fallback, std::string_view label) {
  if (use_default) return fallback;
  return config::whole_number(*value, label);
}

// A number of seconds; an infinite or not-a-number value is refused rather than stored, since the
// request is written as JSON for other readers.
double seconds_or(const Json* value, bool use_default, double fallback, std::string_view label) {
  if (use_default) return fallback;
  std::optional<double> number;
  if (value->is_boolean()) {
    number = value->get<bool>() ? 1.0 : 0.0;
  } else if (value->is_number()) {
    number = value->get<double>();
  } else if (value->is_string()) {
    number = parse_float_text(value->get_ref<const std::string&>());
  }
  if (!number || !std::isfinite(*number)) throw_invalid_value(std::string(label) + " must be a number");
  return *number;
}

}  // namespace

Json normalize_request(const Json& payload, const Json& config, const Json& domain, const RequestValues& values,
                       const CommandContext& context) {
  std::string profile_id = text_or(payload, "profile_id", "custom");
  const Json& profiles = config::MEDIA_PROFILES();
  const Json* profile = payload_member(profiles, profile_id);
  if (profile == nullptr) profile = payload_member(profiles, "custom");
  static const Json no_profile = Json::object();
  if (profile == nullptr) profile = &no_profile;

  Json request = Json::object();
  request["run_type"] = "client";
  std::string engine = "iperf2";
  if (const Json* chosen = non_empty_member(payload, "engine")) {
    engine = text_form(*chosen);
  } else if (const Json* configured = non_empty_member(config, "default_engine")) {
    engine = text_form(*configured);
  }
  request["engine"] = engine;
  request["engine_label"] = engine == "iperf3" ? "iPerf 3" : "iPerf 2";
  request["profile_fidelity"] = "full";
  const Json* test_mode = non_empty_member(payload, "test_mode");
  request["test_mode"] = test_mode != nullptr ? text_form(*test_mode) : std::string("saved");
  const Json* domain_id = payload_member(domain, "id");
  request["domain_id"] = domain_id != nullptr ? text_form(*domain_id) : std::string();
  const Json* domain_name = payload_member(domain, "name");
  request["domain_name"] = domain_name != nullptr ? text_form(*domain_name) : std::string();
  const Json* transport = payload_member(payload, "transport");
  request["transport"] = cut_code_points(trim_unicode(transport != nullptr ? text_or_empty(*transport) : ""), 80);

  std::string source_node = "Client-Unknown";
  if (const Json* value = non_empty_member(payload, "source_node")) {
    source_node = text_form(*value);
  } else if (const Json* node = non_empty_member(config, "node_name")) {
    source_node = text_form(*node);
  }
  request["source_node"] = cut_code_points(source_node, 80);
  std::string destination_node = "Peer";
  if (const Json* value = non_empty_member(payload, "destination_node")) {
    destination_node = text_form(*value);
  } else if (const Json* destination = non_empty_member(payload, "destination")) {
    destination_node = text_form(*destination);
  }
  request["destination_node"] = cut_code_points(destination_node, 80);
  request["destination"] = text_or(payload, "destination", "");
  request["port"] = values.port;
  request["profile_id"] = profile_id;
  const Json* label = payload_member(*profile, "label");
  request["profile_name"] = label != nullptr ? text_form(*label) : profile_id;
  request["test_label"] = cut_code_points(trim_unicode(text_or(payload, "test_label", "")), 120);

  request["protocol"] = values.protocol;
  request["mode"] = values.mode;
  request["direction"] = values.direction;
  request["pattern"] = values.pattern;
  request["duration"] = values.duration ? Json(*values.duration) : Json(nullptr);
  request["transfer_size"] = values.transfer_size ? Json(*values.transfer_size) : Json(nullptr);
  request["interval"] = values.interval;
  request["bitrate"] = values.bitrate;
  request["udp_payload"] = values.udp_payload ? Json(*values.udp_payload) : Json(nullptr);
  request["parallel"] = values.parallel;

  std::string source_bind;
  if (const Json* value = non_empty_member(payload, "source_bind")) {
    source_bind = text_form(*value);
  } else {
    source_bind = default_source_address(context, config, trim_unicode(text_or(payload, "destination", "")));
  }
  request["source_bind"] = source_bind;
  request["qos_mode"] = text_or(payload, "qos_mode", "none");
  request["qos_value"] = text_or(payload, "qos_value", "");
  request["clock_sync"] = text_or(payload, "clock_sync", "unknown");
  request["trip_times"] = flag(payload, "trip_times");
  request["histograms"] = flag(payload, "histograms");
  request["jitter_histograms"] = flag(payload, "jitter_histograms");
  request["working_load"] = flag(payload, "working_load");
  request["working_load_direction"] = text_or(payload, "working_load_direction", "bidir");
  const Json* streams = payload_member(payload, "working_load_streams");
  request["working_load_streams"] =
      integer_or(streams, streams == nullptr || counts_as_empty(*streams), 1, "working-load streams");
  request["tcp_window"] = text_or(payload, "tcp_window", "");
  request["tcp_mss"] = text_or(payload, "tcp_mss", "");
  request["tcp_cca"] = text_or(payload, "tcp_cca", "");
  request["tcp_nodelay"] = flag(payload, "tcp_nodelay");
  const Json* request_size = payload_member(payload, "request_size");
  request["request_size"] =
      integer_or(request_size, request_size == nullptr || counts_as_empty(*request_size), 200, "request size");
  const Json* reply_size = payload_member(payload, "reply_size");
  request["reply_size"] = integer_or(reply_size, empty_but_not_zero(reply_size), 800, "reply size");
  const Json* period = payload_member(payload, "bounceback_period");
  request["bounceback_period"] = seconds_or(period, empty_but_not_zero(period), 0.1, "bounceback period");
  request["burst_size"] = text_or(payload, "burst_size", "");
  const Json* burst_period = payload_member(payload, "burst_period");
  request["burst_period"] = burst_period != nullptr ? *burst_period : Json(nullptr);
  const Json* fps = payload_member(payload, "fps");
  request["fps"] = fps != nullptr ? *fps : Json(nullptr);
  request["rate_stdev"] = text_or(payload, "rate_stdev", "");

  const Json* thresholds = payload_member(payload, "thresholds");
  if (thresholds != nullptr && thresholds->is_object()) {
    request["thresholds"] = *thresholds;
  } else if (const Json* limits = payload_member(*profile, "thresholds"); limits != nullptr && limits->is_object()) {
    request["thresholds"] = *limits;
  } else {
    request["thresholds"] = Json::object();
  }
  request["started_at_utc"] = config::utc_iso(context.clock ? context.clock() : platform::wall_now());
  return request;
}

}  // namespace skymeter::engines
