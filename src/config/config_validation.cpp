/*
 * Builds a new configuration record from a submitted JSON payload, or throws at the first value it
 * refuses. validate_config takes the top-level values in order and hands the lists to helpers,
 * each of which fills a new array with cleaned values. The record is assembled key by key, so keys
 * the code does not name never reach the result. Names and peer addresses are trimmed and cut
 * before they are tested, so the tests see the shortened text.
 */
#include "config/config_validation.hpp"

#include <set>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/text_form.hpp"
#include "common/unicode.hpp"
#include "config/validators.hpp"

namespace skymeter::config {

namespace {

// Entries beyond these limits are ignored without an error. The loops count positions in the
// input, so skipped entries use up the limit too.
constexpr std::size_t max_transports = 64;
constexpr std::size_t max_domains = 32;
constexpr std::size_t max_nodes = 128;
constexpr std::size_t max_country_entries = 249;

// The value under `key`, or `fallback` when the key is absent (an explicit null is a value).
Json member_or(const Json& record, const char* key, const Json& fallback) {
  auto found = record.find(key);
  return found == record.end() ? fallback : *found;
}

std::string trimmed_cut(const std::string& text, std::size_t length) {
  return cut_code_points(trim_unicode(text), length);
}

bool is_country_code(const std::string& code) {
  // The size is in bytes and both must be A to Z, so accented letters are refused.
  return code.size() == 2 && code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' && code[1] <= 'Z';
}

// Upper-casing can lengthen a text ("ß" becomes "SS"), so the cut comes last; " de " gives "DE".
std::string country_code(const Json& value) { return cut_code_points(to_upper_full(trim_unicode(text_form(value))), 2); }

std::string executable_setting(const Json& payload, const char* key, const char* former_key, const char* fallback) {
  Json value = member_or(payload, key, Json());
  // The former key is consulted just when the new one is absent or empty, so the new one wins when
  // both are set.
  if (counts_as_empty(value) && former_key != nullptr) value = member_or(payload, former_key, Json());
  if (counts_as_empty(value)) return fallback;
  std::string text = trimmed_cut(text_form(value), 500);
  // White space alone does not count as empty above but trims to nothing, so the fallback is
  // needed a second time.
  return text.empty() ? std::string(fallback) : text;
}

Json validate_transports(const Json& payload) {
  Json value = member_or(payload, "transports", Json::array());
  if (!value.is_array()) throw_invalid_value("Transports must be a list");
  Json transports = Json::array();
  std::vector<std::string> folded_names;
  for (std::size_t index = 0; index < value.size() && index < max_transports; ++index) {
    // text_or_empty turns null, false and 0 into a blank name, which is refused; text_form would
    // make them "None", "False" and "0".
    std::string name = trimmed_cut(text_or_empty(value[index]), 80);
    if (name.empty()) throw_invalid_value("Transport names cannot be blank");
    std::string folded = case_fold_full(name);
    for (const auto& earlier : folded_names) {
      // Names are compared after the cut and without regard to case: "Fiber" and "FIBER" clash,
      // and so do two long names with the same first 80 code points.
      if (earlier == folded) throw_invalid_value("Duplicate transport: " + name);
    }
    folded_names.push_back(folded);
    transports.push_back(name);
  }
  return transports;
}

Json validate_nodes(const Json& entry, const std::string& domain_name) {
  Json nodes = Json::array();
  Json value = member_or(entry, "nodes", Json::array());
  // A value that is not a list gives no nodes, and an entry that is not an object is skipped
  // below. An object without a name is an error, though, and fails the whole configuration.
  if (!value.is_array()) return nodes;
  for (std::size_t index = 0; index < value.size() && index < max_nodes; ++index) {
    const Json& node = value[index];
    if (!node.is_object()) continue;
    std::string name = trimmed_cut(text_form(member_or(node, "name", "")), 80);
    if (name.empty()) {
      throw_invalid_value("Peer node " + std::to_string(nodes.size() + 1) + " in " + domain_name + " requires a name");
    }
    std::string address = trimmed_cut(text_form(member_or(node, "address", "")), 255);
    std::string host = validate_host(address, "IP/host for peer '" + name + "'");
    Json record = Json::object();
    record["name"] = name;
    record["address"] = host;
    nodes.push_back(std::move(record));
  }
  return nodes;
}

Json validate_domains(const Json& payload) {
  auto found = payload.find("domains");
  // The one key without a fallback: leaving it out is an error, whereas a missing "transports"
  // gives an empty list.
  if (found == payload.end() || !found->is_array()) throw_invalid_value("Domains must be a list");
  const Json& value = *found;
  Json domains = Json::array();
  std::set<std::string> taken_ids;
  for (std::size_t index = 0; index < value.size() && index < max_domains; ++index) {
    const Json& entry = value[index];
    std::string position = std::to_string(index + 1);
    if (!entry.is_object()) throw_invalid_value("Domain " + position + " is invalid");
    // Positions start at 1 and serve both messages and ids, so the second entry falls back to
    // "domain-2".
    std::string positional_id = "domain-" + position;
    Json raw_id = member_or(entry, "id", Json());
    std::string id = safe_slug(counts_as_empty(raw_id) ? Json(positional_id) : raw_id, positional_id);
    // This must precede the uniqueness loop, as the replacement may be taken as well. The loop
    // appends the position until the id is free: a third entry whose id "lab" is taken becomes
    // "lab-3", or "lab-3-3" if that is taken too.
    if (id == "public") id = positional_id;
    while (taken_ids.count(id) != 0) id += "-" + position;
    taken_ids.insert(id);

    std::string name = trimmed_cut(text_or_empty(member_or(entry, "name", "")), 80);
    if (name.empty()) throw_invalid_value("Domain " + position + " requires a name");
    std::int64_t port = checked_int(member_or(entry, "port", 5001), "port", 1, 65535);
    std::int64_t udp_payload = checked_int(member_or(entry, "udp_payload", 1272), "UDP payload", 1, 65507);
    std::string multicast_group = trimmed_cut(text_form(member_or(entry, "multicast_group", "")), 100);
    Json nodes = validate_nodes(entry, name);

    Json domain = Json::object();
    domain["id"] = id;
    domain["name"] = name;
    domain["port"] = port;
    domain["udp_payload"] = udp_payload;
    domain["multicast_group"] = multicast_group;
    domain["nodes"] = std::move(nodes);
    domains.push_back(std::move(domain));
  }
  return domains;
}

Json validate_approved_countries(const Json& payload) {
  Json value = member_or(payload, "approved_countries", Json::array());
  if (!value.is_array()) throw_invalid_value("Approved countries must be a list");
  Json codes = Json::array();
  for (std::size_t index = 0; index < value.size() && index < max_country_entries; ++index) {
    std::string code = country_code(value[index]);
    // Unusable codes and repeats are dropped without an error, unlike an ill-formed preferred
    // country, which is refused.
    if (!is_country_code(code)) continue;
    bool seen = false;
    for (const auto& earlier : codes) seen = seen || earlier.get_ref<const std::string&>() == code;
    if (!seen) codes.push_back(code);
  }
  return codes;
}

}  // namespace

Json validate_config(const Json& payload) {
  if (!payload.is_object()) throw_invalid_value("JSON body must be an object");
  std::string node_name = trimmed_cut(text_form(member_or(payload, "node_name", "")), 80);
  std::string iperf2_binary = executable_setting(payload, "iperf2_binary", "iperf_binary", "iperf");
  std::string iperf3_binary = executable_setting(payload, "iperf3_binary", nullptr, "iperf3");

  // The text is lower-cased but not trimmed: "IPERF3" is accepted, " iperf3" is not.
  std::string default_engine = to_lower_full(text_form(member_or(payload, "default_engine", "iperf2")));
  if (default_engine != "iperf2" && default_engine != "iperf3") {
    throw_invalid_value("Default engine must be iPerf 2 or iPerf 3");
  }
  Json transports = validate_transports(payload);
  std::string network_interface = trimmed_cut(text_form(member_or(payload, "network_interface", "")), 200);
  Json domains = validate_domains(payload);

  std::string preferred_country = country_code(member_or(payload, "preferred_country", ""));
  if (!preferred_country.empty() && !is_country_code(preferred_country)) {
    throw_invalid_value("Preferred country must be a two-letter country code");
  }
  Json approved_countries = validate_approved_countries(payload);

  Json config = Json::object();
  config["node_name"] = node_name;
  config["iperf2_binary"] = iperf2_binary;
  config["iperf3_binary"] = iperf3_binary;
  config["default_engine"] = default_engine;
  config["transports"] = std::move(transports);
  // truth_value takes a value of any type, so a switch is not refused for its type; the text
  // "false" is not empty and therefore counts as true.
  config["single_instance_enabled"] = truth_value(member_or(payload, "single_instance_enabled", true));
  config["network_interface"] = network_interface;
  config["web_host"] = text_form(member_or(payload, "web_host", "127.0.0.1"));
  config["web_port"] = whole_number(member_or(payload, "web_port", 8080), "Web port");
  config["domains"] = std::move(domains);
  config["preferred_country"] = preferred_country;
  config["approved_countries"] = std::move(approved_countries);
  config["allow_other_countries"] = truth_value(member_or(payload, "allow_other_countries", true));
  config["prefer_home_country"] = truth_value(member_or(payload, "prefer_home_country", true));
  return config;
}

}  // namespace skymeter::config
