#include "config/config_validation.hpp"

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "config/tables.hpp"

namespace skymeter::config {
namespace {

Json with_domains(Json payload) {
  if (!payload.contains("domains")) payload["domains"] = Json::array();
  return payload;
}

Json validated(const std::string& payload_text) { return validate_config(parse_json(payload_text)); }

Error failure_of(const std::string& payload_text) {
  try {
    validated(payload_text);
  } catch (const Error& error) {
    return error;
  }
  return Error(ErrorKind::other_failure, "<no failure>");
}

TEST(ValidateConfig, EmptyDomainsGiveTheDefaultRecord) {
  EXPECT_EQ(validated(R"({"domains": []})"), DEFAULT_CONFIG());
}

struct FailureCase {
  const char* behaviour;
  std::string payload;
  std::string message;
};

TEST(ValidateConfig, FirstFailureWins) {
  const FailureCase cases[] = {
      {"empty object has no domains", "{}", "Domains must be a list"},
      {"domains not a list", R"({"domains": {}})", "Domains must be a list"},
      {"engine with a leading space", R"({"default_engine": " iperf3", "domains": []})",
       "Default engine must be iPerf 2 or iPerf 3"},
      {"empty engine", R"({"default_engine": "", "domains": []})", "Default engine must be iPerf 2 or iPerf 3"},
      {"null engine", R"({"default_engine": null, "domains": []})", "Default engine must be iPerf 2 or iPerf 3"},
      {"engine checked before transports", R"({"default_engine": "x", "transports": 1})",
       "Default engine must be iPerf 2 or iPerf 3"},
      {"transports not a list", R"({"transports": "Fiber", "domains": []})", "Transports must be a list"},
      {"transports checked before domains", R"({"transports": "Fiber"})", "Transports must be a list"},
      {"duplicate under folding", R"({"transports": ["Fiber", " fiber "], "domains": []})",
       "Duplicate transport: fiber"},
      {"blank transport", R"({"transports": ["LEO", null], "domains": []})", "Transport names cannot be blank"},
      {"domain not an object", R"({"domains": [{"name": "a"}, 5]})", "Domain 2 is invalid"},
      {"domain without a name", R"({"domains": [{}, {}, {"name": "  "}]})", "Domain 1 requires a name"},
      {"domain with a null name", R"({"domains": [{"name": null}]})", "Domain 1 requires a name"},
      {"port zero", R"({"domains": [{"name": "Lab", "port": 0}]})", "port must be between 1 and 65535"},
      {"port null is no absence", R"({"domains": [{"name": "Lab", "port": null}]})", "port must be an integer"},
      {"port list", R"({"domains": [{"name": "Lab", "port": [1]}]})", "port must be an integer"},
      {"payload too large", R"({"domains": [{"name": "Lab", "udp_payload": 65508}]})",
       "UDP payload must be between 1 and 65507"},
      {"node without a name", R"({"domains": [{"name": "Lab", "nodes": [1, {"address": "10.0.0.2"}]}]})",
       "Peer node 1 in Lab requires a name"},
      {"second node without a name",
       R"({"domains": [{"name": "Lab", "nodes": [{"name": "a", "address": "10.0.0.1"}, {"name": " "}]}]})",
       "Peer node 2 in Lab requires a name"},
      {"node without an address", R"({"domains": [{"name": "Lab", "nodes": [{"name": "edge-1"}]}]})",
       "IP/host for peer 'edge-1' is required"},
      {"node with a bad address", R"({"domains": [{"name": "Lab", "nodes": [{"name": "e", "address": "a b"}]}]})",
       "IP/host for peer 'e' contains unsupported characters"},
      {"country of one letter", R"({"domains": [], "preferred_country": "u"})",
       "Preferred country must be a two-letter country code"},
      {"country with a digit", R"({"domains": [], "preferred_country": "d1"})",
       "Preferred country must be a two-letter country code"},
      {"approved countries not a list", R"({"domains": [], "approved_countries": "DE"})",
       "Approved countries must be a list"},
      {"port text without digits", R"({"domains": [], "web_port": "80a"})", "Web port must be an integer"},
      {"port of the wrong type is an invalid value too", R"({"domains": [], "web_port": null})",
       "Web port must be an integer"},
  };
  for (const auto& row : cases) {
    Error error = failure_of(row.payload);
    EXPECT_EQ(error.message(), row.message) << row.behaviour;
    EXPECT_EQ(error.kind(), ErrorKind::invalid_value) << row.behaviour;
  }
}

TEST(ValidateConfig, TopLevelRules) {
  Json config = validated(R"({
    "node_name": "  Node A  ", "iperf2_binary": "", "iperf_binary": "C:\\tools\\iperf.exe",
    "iperf3_binary": "   ", "default_engine": "IPERF3", "transports": ["Fiber", 5],
    "single_instance_enabled": "false", "network_interface": " eth0 ", "web_host": " 0.0.0.0 ",
    "web_port": "8081", "domains": [], "preferred_country": "usa",
    "approved_countries": ["de", "DE", "x", 7, "fr"], "allow_other_countries": 0, "prefer_home_country": [],
    "unknown": 1})");
  EXPECT_EQ(to_wire_json(config),
            R"({"node_name":"Node A","iperf2_binary":"C:\\tools\\iperf.exe","iperf3_binary":"iperf3",)"
            R"("default_engine":"iperf3","transports":["Fiber","5"],"single_instance_enabled":true,)"
            R"("network_interface":"eth0","web_host":" 0.0.0.0 ","web_port":8081,"domains":[],)"
            R"("preferred_country":"US","approved_countries":["DE","FR"],"allow_other_countries":false,)"
            R"("prefer_home_country":false})");
  EXPECT_EQ(validated(R"({"domains": [], "iperf2_binary": "   "})")["iperf2_binary"], "iperf");
  EXPECT_EQ(validated(R"({"domains": [], "web_port": 99999})")["web_port"], 99999);
  EXPECT_EQ(validated(R"({"domains": [], "preferred_country": " de "})")["preferred_country"], "DE");
  EXPECT_EQ(validated(R"({"domains": [], "node_name": null})")["node_name"], "None");
}

TEST(ValidateConfig, TransportLimits) {
  Json payload = with_domains(Json::object());
  payload["transports"] = Json::array();
  for (int index = 0; index < 64; ++index) payload["transports"].push_back("t" + std::to_string(index));
  payload["transports"].push_back("");
  payload["transports"].push_back("t0");
  EXPECT_EQ(validate_config(payload)["transports"].size(), 64u) << "entries after the 64th are not read";
  EXPECT_EQ(validated(R"({"domains": [], "transports": [")" + std::string(100, 'x') + R"("]})")["transports"][0],
            std::string(80, 'x'));
}

TEST(ValidateConfig, DomainIdsAndFields) {
  Json config = validated(R"({"domains": [
    {"id": "lab", "name": "A"},
    {"id": "lab", "name": "B"},
    {"name": "C"},
    {"id": "public", "name": "D"},
    {"id": "Public", "name": "E"},
    {"id": "###", "name": "F"},
    {"id": "lab-2", "name": "G", "port": "5201", "udp_payload": 1400, "multicast_group": " 239.1.1.1 ",
     "nodes": [7, {"name": null, "address": " 10.0.0.2 ", "extra": 1}], "extra": true},
    {"id": "x", "name": "H", "nodes": {"name": "n"}}
  ]})");
  std::vector<std::string> ids;
  for (const auto& domain : config["domains"]) ids.push_back(domain["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"lab", "lab-2", "domain-3", "domain-4", "Public", "domain-6", "lab-2-7", "x"}));
  EXPECT_EQ(to_wire_json(config["domains"][6]),
            R"({"id":"lab-2-7","name":"G","port":5201,"udp_payload":1400,"multicast_group":"239.1.1.1",)"
            R"("nodes":[{"name":"None","address":"10.0.0.2"}]})");
  EXPECT_EQ(to_wire_json(config["domains"][2]),
            R"({"id":"domain-3","name":"C","port":5001,"udp_payload":1272,"multicast_group":"","nodes":[]})");
  EXPECT_TRUE(config["domains"][7]["nodes"].empty()) << "nodes that are not a list give none";
}

TEST(ValidateConfig, DomainLimits) {
  Json payload = Json::object();
  payload["domains"] = Json::array();
  for (int index = 0; index < 40; ++index) payload["domains"].push_back({{"name", "d" + std::to_string(index)}});
  payload["domains"][32] = "invalid but never read";
  EXPECT_EQ(validate_config(payload)["domains"].size(), 32u);
}

TEST(ValidateConfig, LeavesItsArgumentUnchanged) {
  Json payload = parse_json(R"({"domains": [{"name": "A", "id": "public"}], "transports": [" x "]})");
  Json before = payload;
  validate_config(payload);
  EXPECT_EQ(payload, before);
}

}  // namespace
}  // namespace skymeter::config
