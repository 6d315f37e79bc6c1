#include "config/tables.hpp"

#include <gtest/gtest.h>

#include "common/csv.hpp"

namespace skymeter::config {
namespace {

std::vector<std::string> keys_of(const Json& record) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  return keys;
}

TEST(Tables, DefaultConfigHoldsTheFourteenKeysInOrder) {
  EXPECT_EQ(keys_of(DEFAULT_CONFIG()),
            (std::vector<std::string>{"node_name", "iperf2_binary", "iperf3_binary", "default_engine", "transports",
                                      "single_instance_enabled", "network_interface", "web_host", "web_port", "domains",
                                      "preferred_country", "approved_countries", "allow_other_countries",
                                      "prefer_home_country"}));
  EXPECT_EQ(DEFAULT_CONFIG()["web_host"], "127.0.0.1");
  EXPECT_EQ(DEFAULT_CONFIG()["web_port"], 8080);
}

TEST(Tables, CopiesNeverShareTheDefaults) {
  Json copy = DEFAULT_CONFIG();
  copy["transports"].push_back("Fiber");
  EXPECT_TRUE(DEFAULT_CONFIG()["transports"].empty());
}

TEST(Tables, CsvHeaderListsTheMetricColumns) {
  ASSERT_EQ(CSV_FIELDS().size(), 29u);
  EXPECT_EQ(CSV_FIELDS().front(), "timestamp_utc");
  EXPECT_EQ(CSV_FIELDS()[9], "bandwidth_mbps");
  EXPECT_EQ(CSV_FIELDS().back(), "raw_line");
  EXPECT_EQ(csv_row(CSV_FIELDS()),
            "timestamp_utc,engine,direction_label,stream,interval_start_s,interval_end_s,interval_duration_s,"
            "transfer_bytes,bandwidth_bps,bandwidth_mbps,jitter_ms,lost_packets,total_packets,loss_percent,pps,rtt_ms,"
            "latency_mean_ms,latency_min_ms,latency_max_ms,latency_stdev_ms,rps,retransmits,cwnd_bytes,"
            "clock_sync_errors,is_summary,transfer_value_text,transfer_unit_text,summary_role,raw_line\r\n");
}

TEST(Tables, ReceiverThresholds) {
  EXPECT_EQ(to_wire_json(SERVER_RECEIVER_THRESHOLDS()),
            R"({"max_loss_pct":2,"max_jitter_ms":50,"max_outage_s":2,"min_availability_pct":95,"max_outage_count":2})");
}

TEST(MediaProfiles, OrderAndEnginePolicy) {
  EXPECT_EQ(keys_of(MEDIA_PROFILES()),
            (std::vector<std::string>{"custom", "voice", "video_conference", "hd_stream", "telemetry",
                                      "c2_responsiveness", "web_burst", "bulk"}));
  for (const auto& [id, profile] : MEDIA_PROFILES().items()) {
    auto keys = keys_of(profile);
    ASSERT_GE(keys.size(), 4u) << id;
    EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
              (std::vector<std::string>{"thresholds", "preferred_engine", "compatible_engines", "iperf3_fidelity"}))
        << id;
    EXPECT_EQ(profile["interval"], 1) << id;
  }
  const Json& bulk = MEDIA_PROFILES()["bulk"];
  EXPECT_EQ(bulk["preferred_engine"], "iperf3");
  EXPECT_EQ(to_wire_json(bulk["compatible_engines"]), R"(["iperf2","iperf3"])");
  EXPECT_EQ(bulk["iperf3_fidelity"], "standard");
  EXPECT_EQ(to_wire_json(MEDIA_PROFILES()["web_burst"]["compatible_engines"]), R"(["iperf2"])");
  EXPECT_EQ(MEDIA_PROFILES()["web_burst"]["iperf3_fidelity"], "unavailable");
}

TEST(MediaProfiles, IrregularProfilesAsServed) {
  EXPECT_EQ(
      to_wire_json(MEDIA_PROFILES()["c2_responsiveness"]),
      R"({"label":"C2 / small-message responsiveness","description":"TCP bounceback request/reply traffic for responsiveness and asymmetry testing.","protocol":"tcp","pattern":"bounceback","duration":60,"interval":1,"direction":"one_way","parallel":1,"request_size":200,"reply_size":800,"bounceback_period":0.1,"applications":"Teams/tactical chat, C2 messages, API/database transactions, TAK-like small exchanges","traffic_generated":"TCP request/reply: 200-byte request and 800-byte reply every 100 ms, 60 seconds","thresholds":{"max_outage_s":2,"max_rtt_ms":1200,"min_availability_pct":98,"max_outage_count":2,"min_rps_attainment_pct":90},"preferred_engine":"iperf2","compatible_engines":["iperf2"],"iperf3_fidelity":"unavailable"})");
  EXPECT_EQ(
      to_wire_json(MEDIA_PROFILES()["video_conference"]),
      R"({"label":"Interactive video conference","description":"Variable-rate, frame-oriented traffic representative of two-way conferencing.","protocol":"udp","pattern":"isochronous","bitrate":"2M","rate_stdev":"500K","fps":30,"payload":1272,"duration":60,"interval":1,"direction":"full_duplex","parallel":1,"applications":"Microsoft Teams/Zoom/Webex VTC, tactical collaboration video, screen-sharing workload","traffic_generated":"Full-duplex variable/frame-oriented UDP, 2 Mbps ±500 Kbps, 30 fps, 60 seconds","thresholds":{"min_rate_attainment_pct":85,"max_loss_pct":2,"max_jitter_ms":50,"max_outage_s":2,"min_availability_pct":98,"max_outage_count":2},"preferred_engine":"iperf2","compatible_engines":["iperf2","iperf3"],"iperf3_fidelity":"approximation"})");
  EXPECT_EQ(to_wire_json(MEDIA_PROFILES()["bulk"]["thresholds"]),
            R"({"min_average_throughput_mbps":5,"max_throughput_cv_pct":60,"max_outage_s":5,"min_availability_pct":95,"max_outage_count":3})");
  for (const char* id : {"bulk", "web_burst", "c2_responsiveness"}) {
    EXPECT_FALSE(MEDIA_PROFILES()[id]["thresholds"].contains("max_loss_pct")) << id;
    EXPECT_FALSE(MEDIA_PROFILES()[id]["thresholds"].contains("max_jitter_ms")) << id;
  }
  EXPECT_FALSE(MEDIA_PROFILES()["c2_responsiveness"].contains("bitrate"));
  EXPECT_FALSE(MEDIA_PROFILES()["c2_responsiveness"].contains("payload"));
}

}  // namespace
}  // namespace skymeter::config
