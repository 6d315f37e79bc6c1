/*
 * Checks how normalize_request builds the full record of a client run from a payload, a
 * configuration and values that were read beforehand. The fixture first derives the domain context
 * from configuration and payload, then passes everything on with a command context whose clock and
 * interface address are fixed. Protocol, mode, port, duration and similar fields are supplied
 * through RequestValues, while names, flags, thresholds and options are read from the payload.
 * Several tests replace a function of the context to observe or change what the record takes from
 * it. Many comparisons use the wire text, so 1.0 and 1 count as different.
 */
#include "engines/run_request.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "engines/engine_fixtures.hpp"
#include "engines/selection.hpp"

namespace skymeter::engines {
namespace {

// The thresholds expected for the "custom" profile and for an unknown one. They are held as text
// so that they can be spliced into larger expected strings before parsing or comparing.
const char* const CUSTOM_THRESHOLDS =
    R"({"min_rate_attainment_pct":80,"max_loss_pct":2,"max_jitter_ms":50,"max_outage_s":2,)"
    R"("min_availability_pct":95,"max_outage_count":2})";

// Values of a plain 30 second UDP test. transfer_size stays unset and therefore appears as null in
// the record.
RequestValues udp_values() {
  RequestValues values;
  values.protocol = "udp";
  values.mode = "time";
  values.direction = "one_way";
  values.pattern = "constant";
  values.port = 5001;
  values.interval = 1.0;
  values.duration = 30;
  values.bitrate = "1M";
  values.udp_payload = 1272;
  values.parallel = 1;
  return values;
}

class RunRequestTest : public ::testing::Test {
 protected:
  // The domain context has to exist before the request is normalized. The payload must either ask
  // for the ad-hoc mode or name a domain of the configuration, as the tests below do.
  Json build(const Json& payload, const Json& config, const RequestValues& values = udp_values()) {
    Json domain = client_domain_context(config, payload);
    return normalize_request(payload, config, domain, values, context_);
  }
  // The address is what source_bind shows when the payload gives none. GoogleTest creates a new
  // fixture object for each test, so a replaced function does not carry over to the next one.
  CommandContext context_ = testing::fixed_context(EngineSearch{}, "192.168.1.10");
};

TEST_F(RunRequestTest, AdhocUdpTestGivesAllFortyEightKeys) {
  Json payload = parse_json(R"({"test_mode":"adhoc","destination":"10.0.0.2"})");
  Json config = parse_json(R"({"node_name":"Node-A","default_engine":"iperf2"})");
  Json request = build(payload, config);
  // Comparing the complete text pins the order of the keys and the form of the numbers as well as
  // the values. The payload names no nodes, so the source comes from the configured node name and
  // the destination node from the destination address.
  EXPECT_EQ(to_wire_json(request),
            std::string(R"({"run_type":"client","engine":"iperf2","engine_label":"iPerf 2","profile_fidelity":"full",)") +
                R"("test_mode":"adhoc","domain_id":"","domain_name":"","transport":"","source_node":"Node-A",)"
                R"("destination_node":"10.0.0.2","destination":"10.0.0.2","port":5001,"profile_id":"custom",)"
                R"("profile_name":"Custom","test_label":"","protocol":"udp","mode":"time","direction":"one_way",)"
                R"("pattern":"constant","duration":30,"transfer_size":null,"interval":1.0,"bitrate":"1M",)"
                R"("udp_payload":1272,"parallel":1,"source_bind":"192.168.1.10","qos_mode":"none","qos_value":"",)"
                R"("clock_sync":"unknown","trip_times":false,"histograms":false,"jitter_histograms":false,)"
                R"("working_load":false,"working_load_direction":"bidir","working_load_streams":1,"tcp_window":"",)"
                R"("tcp_mss":"","tcp_cca":"","tcp_nodelay":false,"request_size":200,"reply_size":800,)"
                R"("bounceback_period":0.1,"burst_size":"","burst_period":null,"fps":null,"rate_stdev":"",)"
                R"("thresholds":)" + CUSTOM_THRESHOLDS + R"(,"started_at_utc":"2026-01-01T00:00:00.123456Z"})");
  EXPECT_EQ(request.size(), 48u);
}

TEST_F(RunRequestTest, SavedDomainTcpByteCountTest) {
  // Both node names are given here and win over the configured "Node-A" and over the destination
  // address.
  Json payload = parse_json(R"({"domain_id":"lab","destination":"peer.lab","destination_node":"Peer B",)"
                            R"("source_node":"Client A","profile_id":"bulk","test_label":"  Night run  "})");
  Json config = parse_json(R"({"node_name":"Node-A","domains":[{"id":"lab","name":"Lab link","port":5201,)"
                           R"("udp_payload":1400,"multicast_group":"","nodes":[]}]})");
  RequestValues values = udp_values();
  values.protocol = "tcp";
  values.mode = "byte_count";
  values.port = 5201;
  values.interval = 0.5;
  // A byte count test ends by amount and not by time, so the duration is unset and transfer_size
  // is filled instead.
  values.duration.reset();
  values.transfer_size = "10M";
  // An empty bitrate stays an empty text in the record, while the unset numbers become null.
  values.bitrate = "";
  values.udp_payload.reset();
  values.parallel = 4;
  Json request = build(payload, config, values);
  EXPECT_EQ(request["domain_id"], "lab");
  EXPECT_EQ(request["domain_name"], "Lab link");
  EXPECT_EQ(request["source_node"], "Client A");
  EXPECT_EQ(request["destination_node"], "Peer B");
  EXPECT_EQ(request["profile_name"], "Bulk file transfer");
  EXPECT_EQ(request["test_label"], "Night run");
  EXPECT_EQ(to_wire_json(request["duration"]), "null");
  EXPECT_EQ(request["transfer_size"], "10M");
  EXPECT_EQ(to_wire_json(request["interval"]), "0.5");
  EXPECT_EQ(request["bitrate"], "");
  // The saved domain holds 1400, yet the record shows null: the payload size follows the values
  // passed in, not the domain.
  EXPECT_EQ(to_wire_json(request["udp_payload"]), "null");
  EXPECT_EQ(request["parallel"], 4);
}

TEST_F(RunRequestTest, RowsFromThePayload) {
  // The order of trimming and cutting matters here. Trimming first leaves 130 characters, cut to
  // 120; cutting first would keep the five spaces and leave only 115 after the trim.
  const std::string long_label = std::string(5, ' ') + std::string(130, 'x') + " ";
  // 103 characters in all, so the node name derived from it is cut to 80 while the destination
  // itself stays whole.
  const std::string long_destination = "host-" + std::string(90, 'd') + ".example";
  struct Row {
    const char* name;
    Json patch;     // merged into an ad-hoc payload
    Json config;    // replaces the configuration when not null
    Json expected;  // the keys to compare
  };
  // A key that is present with null often becomes the text "None", unlike a missing one. Flags go
  // by truth value: the text "false" is not empty and so counts as true, as does the list [0].
  // Zero is a valid reply size and bounceback period, but request size and stream count fall back
  // to 200 and 1. A real number is truncated, 2.9 to 2, and " 1_000 " reads as 1000. Any
  // thresholds object is taken as it is, even an empty one; other types give way to the profile's
  // own thresholds. The engine label needs the exact lower-case id.
  const Row rows[] = {
      {"voice profile", parse_json(R"({"profile_id":"voice"})"), nullptr,
       parse_json(R"({"profile_id":"voice","profile_name":"Interactive voice / VoIP"})")},
      {"unknown profile kept, custom used", parse_json(R"({"profile_id":"nope"})"), nullptr,
       parse_json(std::string(R"({"profile_id":"nope","profile_name":"Custom","thresholds":)") + CUSTOM_THRESHOLDS + "}")},
      {"null profile id is its text form", parse_json(R"({"profile_id":null})"), nullptr,
       parse_json(R"({"profile_id":"None","profile_name":"Custom"})")},
      {"empty thresholds object", parse_json(R"({"thresholds":{}})"), nullptr, parse_json(R"({"thresholds":{}})")},
      {"own thresholds unvalidated", parse_json(R"({"thresholds":{"max_loss_pct":"x"}})"), nullptr,
       parse_json(R"({"thresholds":{"max_loss_pct":"x"}})")},
      {"thresholds list ignored", parse_json(R"({"thresholds":[1]})"), nullptr,
       parse_json(std::string(R"({"thresholds":)") + CUSTOM_THRESHOLDS + "}")},
      {"thresholds null ignored", parse_json(R"({"thresholds":null})"), nullptr,
       parse_json(std::string(R"({"thresholds":)") + CUSTOM_THRESHOLDS + "}")},
      {"no node names anywhere", Json::object(), parse_json(R"({"node_name":""})"),
       parse_json(R"({"source_node":"Client-Unknown","destination_node":"10.0.0.2"})")},
      {"destination as node name cut to 80", Json{{"destination", long_destination}}, nullptr,
       Json{{"destination_node", long_destination.substr(0, 80)}, {"destination", long_destination}}},
      {"no destination at all", parse_json(R"({"destination":null})"), nullptr,
       parse_json(R"({"destination_node":"Peer","destination":"None"})")},
      {"source node not trimmed, cut to 80", Json{{"source_node", " " + std::string(85, 's')}}, nullptr,
       Json{{"source_node", " " + std::string(79, 's')}}},
      {"transport trimmed", parse_json(R"({"transport":"  WAN link  "})"), nullptr, parse_json(R"({"transport":"WAN link"})")},
      {"transport null is empty", parse_json(R"({"transport":null})"), nullptr, parse_json(R"({"transport":""})")},
      {"test label trimmed and cut to 120", Json{{"test_label", long_label}}, nullptr,
       Json{{"test_label", std::string(120, 'x')}}},
      {"test label null is its text form", parse_json(R"({"test_label":null})"), nullptr, parse_json(R"({"test_label":"None"})")},
      {"engine written in capitals", parse_json(R"({"engine":"IPERF3"})"), nullptr,
       parse_json(R"({"engine":"IPERF3","engine_label":"iPerf 2"})")},
      {"iPerf 3 label", parse_json(R"({"engine":"iperf3"})"), nullptr,
       parse_json(R"({"engine":"iperf3","engine_label":"iPerf 3"})")},
      {"configured engine", Json::object(), parse_json(R"({"default_engine":"iperf3"})"),
       parse_json(R"({"engine":"iperf3","engine_label":"iPerf 3"})")},
      {"test mode kept as written", parse_json(R"({"test_mode":"ADHOC"})"), nullptr, parse_json(R"({"test_mode":"ADHOC"})")},
      {"flags are truth values", parse_json(R"({"trip_times":"false","histograms":0,"jitter_histograms":[0],"tcp_nodelay":"no"})"),
       nullptr, parse_json(R"({"trip_times":true,"histograms":false,"jitter_histograms":true,"tcp_nodelay":true})")},
      {"zeros", parse_json(R"({"reply_size":0,"bounceback_period":0,"request_size":0,"working_load_streams":0})"), nullptr,
       parse_json(R"({"reply_size":0,"bounceback_period":0.0,"request_size":200,"working_load_streams":1})")},
      {"empty values take the defaults", parse_json(R"({"reply_size":false,"bounceback_period":"","request_size":null,"working_load_streams":[]})"),
       nullptr, parse_json(R"({"reply_size":800,"bounceback_period":0.1,"request_size":200,"working_load_streams":1})")},
      {"numbers read from texts and reals", parse_json(R"({"reply_size":" 1_000 ","bounceback_period":"0.25","request_size":2.9,"working_load_streams":true})"),
       nullptr, parse_json(R"({"reply_size":1000,"bounceback_period":0.25,"request_size":2,"working_load_streams":1})")},
      {"texts as the payload holds them", parse_json(R"({"qos_mode":null,"qos_value":46,"clock_sync":"ptp","working_load_direction":"Up","tcp_window":" 4M ","tcp_mss":1460,"tcp_cca":"bbr","burst_size":"","rate_stdev":"1M"})"),
       nullptr, parse_json(R"({"qos_mode":"None","qos_value":"46","clock_sync":"ptp","working_load_direction":"Up","tcp_window":" 4M ","tcp_mss":"1460","tcp_cca":"bbr","burst_size":"","rate_stdev":"1M"})")},
      {"values kept unchanged", parse_json(R"({"burst_period":"0.5","fps":29.97})"), nullptr,
       parse_json(R"({"burst_period":"0.5","fps":29.97})")},
      {"source bind given, not trimmed", parse_json(R"({"source_bind":" 10.1.1.1 "})"), nullptr,
       parse_json(R"({"source_bind":" 10.1.1.1 "})")},
      {"empty source bind takes the interface address", parse_json(R"({"source_bind":""})"), nullptr,
       parse_json(R"({"source_bind":"192.168.1.10"})")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json payload = parse_json(R"({"test_mode":"adhoc","destination":"10.0.0.2"})");
    // Overwrites key by key at the top level. A null in the patch is stored as null and does not
    // remove the key, which the rows on null values depend on.
    for (const auto& item : row.patch.items()) payload[item.key()] = item.value();
    Json config = row.config.is_null() ? parse_json(R"({"node_name":"Node-A"})") : row.config;
    Json request = build(payload, config);
    for (const auto& item : row.expected.items()) {
      // Only the keys named in the row are compared. The wire text keeps 0.0 apart from 0, which a
      // numeric comparison would treat as equal.
      EXPECT_EQ(to_wire_json(request[item.key()]), to_wire_json(item.value())) << item.key();
    }
  }
}

TEST_F(RunRequestTest, NumberReadingsThatFail) {
  const double infinity = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    const char* key;
    Json value;
    const char* message;
  };
  // The same number can pass or fail by its type: a real such as 2.9 is truncated for an integer,
  // but the text "2.5" is refused. 1e300 is finite and still refused, because it does not fit into
  // 64 bits. The texts "-inf" and "nan" are refused like the real values. The messages name the
  // field in words, not by its key.
  const Row rows[] = {
      {"a text that holds no integer", "request_size", "abc", "request size must be an integer"},
      {"a real text for an integer", "reply_size", "2.5", "reply size must be an integer"},
      {"a list for an integer", "request_size", parse_json("[1]"), "request size must be an integer"},
      {"a record for an integer", "working_load_streams", parse_json(R"({"a":1})"), "working-load streams must be an integer"},
      {"an infinite integer", "working_load_streams", infinity, "working-load streams must be an integer"},
      {"not-a-number for an integer", "reply_size", std::nan(""), "reply size must be an integer"},
      {"an integer beyond 64 bits", "request_size", 1e300, "request size must be an integer"},
      {"a text that holds no number", "bounceback_period", "soon", "bounceback period must be a number"},
      {"an infinite period", "bounceback_period", infinity, "bounceback period must be a number"},
      {"an infinite period as text", "bounceback_period", "-inf", "bounceback period must be a number"},
      {"not-a-number as period", "bounceback_period", "nan", "bounceback period must be a number"},
      {"a list as period", "bounceback_period", parse_json("[0.1]"), "bounceback period must be a number"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json payload = parse_json(R"({"test_mode":"adhoc","destination":"10.0.0.2"})");
    // Set directly on the parsed payload, because JSON text has no way to write infinity or
    // not-a-number.
    payload[row.key] = row.value;
    try {
      build(payload, Json::object());
      // Reached only if nothing was thrown. It records a failure without leaving the loop, so the
      // remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
      EXPECT_EQ(error.message(), row.message);
    }
  }
}

TEST_F(RunRequestTest, InterfaceAddressIsAskedOnlyWithoutSourceBind) {
  int asked = 0;
  // Counts the calls and checks that the function receives the run's configuration, which names
  // the interface to look up.
  context_.interface_address = [&](const Json& config) {
    ++asked;
    EXPECT_EQ(config["network_interface"], "eth1");
    return std::string("172.16.0.5");
  };
  Json config = parse_json(R"({"network_interface":"eth1"})");
  EXPECT_EQ(build(parse_json(R"({"test_mode":"adhoc","destination":"h","source_bind":"10.0.0.1"})"), config)["source_bind"],
            "10.0.0.1");
  // An explicit source address means the lookup is skipped altogether, not merely that its result
  // is dropped.
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(build(parse_json(R"({"test_mode":"adhoc","destination":"h"})"), config)["source_bind"], "172.16.0.5");
  EXPECT_EQ(asked, 1);
  // An interface without an address is no error; the record then holds an empty source_bind.
  context_.interface_address = [](const Json&) { return std::string(); };
  EXPECT_EQ(build(parse_json(R"({"test_mode":"adhoc","destination":"h"})"), config)["source_bind"], "");
}

TEST_F(RunRequestTest, LoopbackDestinationRecordsNoInterfaceSource) {
  int asked = 0;
  context_.interface_address = [&](const Json&) {
    ++asked;
    return std::string("172.16.0.5");
  };
  // The entry with spaces around it shows that the destination is trimmed before it is recognised
  // as loopback. The IPv6 form and the host name count too.
  for (const char* destination : {"127.0.0.1", " 127.0.0.1 ", "::1", "localhost"}) {
    SCOPED_TRACE(destination);
    Json payload{{"test_mode", "adhoc"}, {"destination", destination}};
    EXPECT_EQ(build(payload, Json::object())["source_bind"], "");
    // The loopback rule only suppresses the automatic address. One given in the payload is still
    // recorded.
    payload["source_bind"] = "127.0.0.9";
    EXPECT_EQ(build(payload, Json::object())["source_bind"], "127.0.0.9");
  }
  // Eight requests were built, two for each destination, and none of them looked up the interface.
  EXPECT_EQ(asked, 0);
}

TEST_F(RunRequestTest, TimeStampWithoutFractionAtAWholeSecond) {
  // With a fraction of zero the time stamp drops the decimal part entirely, instead of writing
  // zeros where the fixture's default clock gives ".123456".
  context_.clock = [] { return platform::WallTime{testing::FIXED_SECONDS, 0}; };
  EXPECT_EQ(build(parse_json(R"({"test_mode":"adhoc","destination":"h"})"), Json::object())["started_at_utc"],
            "2026-01-01T00:00:00Z");
}

}  // namespace
}  // namespace skymeter::engines
