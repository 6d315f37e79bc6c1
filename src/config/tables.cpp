/*
 * Builds the program's constant data once and hands it out by const reference. The make functions
 * each produce one table from literals, tables() runs them inside a function-local static and then
 * copies the engine policy into the media profiles, and the public accessors return members of
 * that single object. build_tables forces the work at a chosen moment; otherwise the first
 * accessor call pays for it. Profile ids tie the profile table to the policy table, so the two
 * must be edited together.
 */
#include "config/tables.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace skymeter::config {

namespace {

using Member = std::pair<std::string_view, Json>;

// Assigns key by key, so the result is an object whatever the values look like, and a key listed
// twice keeps its last value.
Json record(std::initializer_list<Member> members) {
  Json result = Json::object();
  for (const auto& [key, value] : members) result[std::string(key)] = value;
  return result;
}

// Starts from an explicit array, so a list with one item, such as the engines of "web_burst", is
// still an array and not a bare string.
Json text_list(std::initializer_list<std::string_view> items) {
  Json result = Json::array();
  for (auto item : items) result.push_back(std::string(item));
  return result;
}

struct Tables {
  std::vector<std::string> csv_fields;
  Json default_config;
  Json media_profiles;
  Json server_receiver_thresholds;
  Json profile_engine_policy;
};

// The position in this list is the column position, so inserting or moving a name shifts the
// columns after it.
std::vector<std::string> make_csv_fields() {
  return {"timestamp_utc",     "engine",          "direction_label",  "stream",
          "interval_start_s",  "interval_end_s",  "interval_duration_s", "transfer_bytes",
          "bandwidth_bps",     "bandwidth_mbps",  "jitter_ms",        "lost_packets",
          "total_packets",     "loss_percent",    "pps",              "rtt_ms",
          "latency_mean_ms",   "latency_min_ms",  "latency_max_ms",   "latency_stdev_ms",
          "rps",               "retransmits",     "cwnd_bytes",       "clock_sync_errors",
          "is_summary",        "transfer_value_text", "transfer_unit_text", "summary_role",
          "raw_line"};
}

// These values also fix the type of each setting: texts, booleans, one integer and three empty
// arrays. The web address is loopback, which is reachable only from the same machine.
Json make_default_config() {
  return record({
      {"node_name", ""},
      {"iperf2_binary", "iperf"},
      {"iperf3_binary", "iperf3"},
      {"default_engine", "iperf2"},
      {"transports", Json::array()},
      {"single_instance_enabled", true},
      {"network_interface", ""},
      {"web_host", "127.0.0.1"},
      {"web_port", 8080},
      {"domains", Json::array()},
      {"preferred_country", ""},
      {"approved_countries", Json::array()},
      {"allow_other_countries", true},
      {"prefer_home_country", true},
  });
}

// Each profile combines display texts, traffic parameters and pass limits. The "traffic_generated"
// text repeats the numbers by hand and nothing here derives it, so a changed rate, size or
// duration needs the sentence changed too. Parameters that do not apply to a pattern are left out
// rather than set to null, so a reader must test for a key such as "bitrate" or "fps" before using
// it.
Json make_media_profiles() {
  Json profiles = Json::object();
  profiles["custom"] = record({
      {"label", "Custom"},
      {"description", "Manually configure all applicable parameters."},
      {"protocol", "udp"},
      {"pattern", "constant"},
      {"bitrate", "1M"},
      {"payload", 1272},
      {"duration", 30},
      {"interval", 1},
      {"direction", "one_way"},
      {"parallel", 1},
      {"applications", "User-defined transport or application screening"},
      {"traffic_generated", "UDP constant rate, 1 Mbps, 1,272-byte payload, one-way, 30 seconds"},
      {"thresholds", record({{"min_rate_attainment_pct", 80},
                             {"max_loss_pct", 2},
                             {"max_jitter_ms", 50},
                             {"max_outage_s", 2},
                             {"min_availability_pct", 95},
                             {"max_outage_count", 2}})},
  });
  // At 80K and 200 bytes (1,600 bits) per packet this makes 80,000 / 1,600 = 50 packets a second,
  // or 3,000 in the 60 seconds. Changing the payload alone changes the packet rate.
  profiles["voice"] = record({
      {"label", "Interactive voice / VoIP"},
      {"description",
       "Small, steady UDP packets for conversational audio. Defaults are editable test starting points, not codec "
       "standards."},
      {"protocol", "udp"},
      {"pattern", "constant"},
      {"bitrate", "80K"},
      {"payload", 200},
      {"duration", 60},
      {"interval", 1},
      {"direction", "one_way"},
      {"parallel", 1},
      {"applications", "Microsoft Teams/Zoom/Webex audio, SIP VoIP, tactical VoIP, radio-over-IP"},
      {"traffic_generated", "UDP constant rate, 80 Kbps, 200-byte packets, one-way, 60 seconds"},
      {"thresholds", record({{"min_rate_attainment_pct", 90},
                             {"max_loss_pct", 1},
                             {"max_jitter_ms", 30},
                             {"max_outage_s", 1},
                             {"min_availability_pct", 99},
                             {"max_outage_count", 1}})},
  });
  // "rate_stdev" and "fps" accompany the isochronous pattern. On average a frame holds 2,000,000 /
  // 30 = about 66,667 bits, or 8,333 bytes, which takes seven payloads of 1,272 bytes. This is the
  // one profile whose direction is "full_duplex".
  profiles["video_conference"] = record({
      {"label", "Interactive video conference"},
      {"description", "Variable-rate, frame-oriented traffic representative of two-way conferencing."},
      {"protocol", "udp"},
      {"pattern", "isochronous"},
      {"bitrate", "2M"},
      {"rate_stdev", "500K"},
      {"fps", 30},
      {"payload", 1272},
      {"duration", 60},
      {"interval", 1},
      {"direction", "full_duplex"},
      {"parallel", 1},
      {"applications", "Microsoft Teams/Zoom/Webex VTC, tactical collaboration video, screen-sharing workload"},
      {"traffic_generated", "Full-duplex variable/frame-oriented UDP, 2 Mbps \u00b1500 Kbps, 30 fps, 60 seconds"},
      {"thresholds", record({{"min_rate_attainment_pct", 85},
                             {"max_loss_pct", 2},
                             {"max_jitter_ms", 50},
                             {"max_outage_s", 2},
                             {"min_availability_pct", 98},
                             {"max_outage_count", 2}})},
  });
  // The average frame is 6,000,000 / 30 = 200,000 bits, or 25,000 bytes, so it spreads over about
  // twenty payloads of 1,272 bytes.
  profiles["hd_stream"] = record({
      {"label", "HD video stream"},
      {"description", "Higher-rate frame-oriented UDP stream for buffered or live video delivery."},
      {"protocol", "udp"},
      {"pattern", "isochronous"},
      {"bitrate", "6M"},
      {"rate_stdev", "1M"},
      {"fps", 30},
      {"payload", 1272},
      {"duration", 90},
      {"interval", 1},
      {"direction", "one_way"},
      {"parallel", 1},
      {"applications", "Live ISR/operational video, IPTV, HD streaming, remote camera feed"},
      {"traffic_generated", "One-way variable/frame-oriented UDP, 6 Mbps \u00b11 Mbps, 30 fps, 90 seconds"},
      {"thresholds", record({{"min_rate_attainment_pct", 85},
                             {"max_loss_pct", 2},
                             {"max_jitter_ms", 80},
                             {"max_outage_s", 3},
                             {"min_availability_pct", 97},
                             {"max_outage_count", 2}})},
  });
  // The rate is given in packets, not bits, so the bit rate follows from the payload: 50 x 256 x 8
  // = 102,400 bits a second.
  profiles["telemetry"] = record({
      {"label", "Telemetry / sensor feed"},
      {"description", "Low-rate, small-packet periodic UDP traffic."},
      {"protocol", "udp"},
      {"pattern", "constant"},
      {"bitrate", "50pps"},
      {"payload", 256},
      {"duration", 120},
      {"interval", 1},
      {"direction", "one_way"},
      {"parallel", 1},
      {"applications", "Position/location reports, platform status, sensors, network telemetry, tactical tracks"},
      {"traffic_generated", "One-way UDP, 50 packets/second, 256-byte payload, 120 seconds"},
      {"thresholds", record({{"min_rate_attainment_pct", 95},
                             {"max_loss_pct", 1},
                             {"max_jitter_ms", 100},
                             {"max_outage_s", 2},
                             {"min_availability_pct", 99},
                             {"max_outage_count", 2}})},
  });
  // A period of 0.1 seconds means 10 exchanges a second, about 600 in a full run. There is no
  // "bitrate" or "payload" here, and the limits use round-trip time and reply rate in place of
  // loss and jitter.
  profiles["c2_responsiveness"] = record({
      {"label", "C2 / small-message responsiveness"},
      {"description", "TCP bounceback request/reply traffic for responsiveness and asymmetry testing."},
      {"protocol", "tcp"},
      {"pattern", "bounceback"},
      {"duration", 60},
      {"interval", 1},
      {"direction", "one_way"},
      {"parallel", 1},
      {"request_size", 200},
      {"reply_size", 800},
      {"bounceback_period", 0.1},
      {"applications", "Teams/tactical chat, C2 messages, API/database transactions, TAK-like small exchanges"},
      {"traffic_generated", "TCP request/reply: 200-byte request and 800-byte reply every 100 ms, 60 seconds"},
      {"thresholds", record({{"max_outage_s", 2},
                             {"max_rtt_ms", 1200},
                             {"min_availability_pct", 98},
                             {"max_outage_count", 2},
                             {"min_rps_attainment_pct", 90}})},
  });
  // 512 KiB every 2 seconds averages 524,288 x 8 / 2 = 2,097,152 bits a second over 30 bursts. As
  // with the other TCP profiles, no loss or jitter limit is set.
  profiles["web_burst"] = record({
      {"label", "Web / burst transfer"},
      {"description", "Periodic TCP bursts for web-object and transaction-like delivery."},
      {"protocol", "tcp"},
      {"pattern", "burst"},
      {"duration", 60},
      {"interval", 1},
      {"direction", "one_way"},
      {"parallel", 1},
      {"burst_size", "512K"},
      {"burst_period", 2},
      {"applications", "Web browsing, SharePoint, Outlook synchronization bursts, dashboards, map tiles"},
      {"traffic_generated", "Periodic TCP transfer: 512 KiB every 2 seconds, 60 seconds"},
      {"thresholds", record({{"min_rate_attainment_pct", 80},
                             {"max_outage_s", 3},
                             {"min_availability_pct", 95},
                             {"max_outage_count", 3}})},
  });
  // No "bitrate" is given, so there is no target for an attainment percentage; the throughput
  // floor is an absolute figure in Mbps, joined by a limit on variation.
  profiles["bulk"] = record({
      {"label", "Bulk file transfer"},
      {"description", "Sustained TCP throughput with optional parallel streams and window tuning."},
      {"protocol", "tcp"},
      {"pattern", "constant"},
      {"duration", 60},
      {"interval", 1},
      {"direction", "one_way"},
      {"parallel", 4},
      {"applications", "Large email attachments, OneDrive/SharePoint sync, imagery, updates, backups"},
      {"traffic_generated", "Sustained one-way TCP, four parallel streams, 60 seconds"},
      {"thresholds", record({{"min_average_throughput_mbps", 5},
                             {"max_throughput_cv_pct", 60},
                             {"max_outage_s", 5},
                             {"min_availability_pct", 95},
                             {"max_outage_count", 3}})},
  });
  return profiles;
}

// The values equal the limits of the "custom" profile without "min_rate_attainment_pct". They are
// separate literals, so editing one set leaves the other as it was.
Json make_server_receiver_thresholds() {
  return record({{"max_loss_pct", 2},
                 {"max_jitter_ms", 50},
                 {"max_outage_s", 2},
                 {"min_availability_pct", 95},
                 {"max_outage_count", 2}});
}

// The three keys made here are the ones merged into every profile, so they must not collide with a
// profile's own keys.
Json policy(std::string_view preferred, std::initializer_list<std::string_view> compatible, std::string_view fidelity) {
  return record({{"preferred_engine", std::string(preferred)},
                 {"compatible_engines", text_list(compatible)},
                 {"iperf3_fidelity", std::string(fidelity)}});
}

// Keys must match the profile ids exactly. A misspelt id raises no error: that profile would
// silently take the "custom" policy. The preferred engine has to appear in the compatible list as
// well, since nothing checks it.
Json make_profile_engine_policy() {
  Json table = Json::object();
  table["custom"] = policy("iperf2", {"iperf2", "iperf3"}, "depends_on_options");
  table["voice"] = policy("iperf2", {"iperf2", "iperf3"}, "approximation");
  table["video_conference"] = policy("iperf2", {"iperf2", "iperf3"}, "approximation");
  table["hd_stream"] = policy("iperf2", {"iperf2", "iperf3"}, "approximation");
  table["telemetry"] = policy("iperf2", {"iperf2", "iperf3"}, "approximation");
  // This profile and "web_burst" list a single engine and mark the iperf3 fidelity "unavailable";
  // the two fields have to agree.
  table["c2_responsiveness"] = policy("iperf2", {"iperf2"}, "unavailable");
  table["web_burst"] = policy("iperf2", {"iperf2"}, "unavailable");
  table["bulk"] = policy("iperf3", {"iperf2", "iperf3"}, "standard");
  return table;
}

// Every profile receives the policy of its own id, or that of "custom" when it has none; keys the
// profile lacks are appended after its existing ones.
void merge_engine_policy(Json& profiles, const Json& policies) {
  for (auto& [id, profile] : profiles.items()) {
    // All eight profiles have an entry of their own at present, so the fallback serves only a
    // profile added without one. The "custom" policy must therefore stay in the table.
    const Json& entry = policies.contains(id) ? policies.at(id) : policies.at("custom");
    for (const auto& [key, value] : entry.items()) profile[key] = value;
  }
}

const Tables& tables() {
  // The static is initialised once, even with several threads calling at the same time. If a step
  // throws, nothing is kept and the next call starts over. The make functions must not call the
  // accessors below, because re-entering this initialisation is undefined behaviour.
  static const Tables built = [] {
    Tables result;
    result.csv_fields = make_csv_fields();
    result.default_config = make_default_config();
    result.media_profiles = make_media_profiles();
    result.server_receiver_thresholds = make_server_receiver_thresholds();
    result.profile_engine_policy = make_profile_engine_policy();
    // Has to come after both tables are filled. The policy is copied in, so MEDIA_PROFILES and
    // PROFILE_ENGINE_POLICY then hold the same facts independently.
    merge_engine_policy(result.media_profiles, result.profile_engine_policy);
    return result;
  }();
  return built;
}

}  // namespace

// The references lead into the one static object, so callers may keep them while the program runs.
const std::vector<std::string>& CSV_FIELDS() { return tables().csv_fields; }
const Json& DEFAULT_CONFIG() { return tables().default_config; }
const Json& MEDIA_PROFILES() { return tables().media_profiles; }
const Json& SERVER_RECEIVER_THRESHOLDS() { return tables().server_receiver_thresholds; }
const Json& PROFILE_ENGINE_POLICY() { return tables().profile_engine_policy; }

void build_tables() { (void)tables(); }

}  // namespace skymeter::config
