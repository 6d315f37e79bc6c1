#pragma once
// A fake iPerf 2 in a bin folder of its own, and short ways to build and to see a build fail.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "engines/engine_fixtures.hpp"
#include "engines/iperf2_client.hpp"

namespace skymeter::engines::testing {

class Iperf2ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::canonical(folder_.path());
    std::filesystem::create_directories(root_ / "path");
    std::filesystem::create_directories(root_ / "cwd");
    write_text(iperf(), "#!/bin/sh\n");
    make_executable(iperf());
    context_ = fixed_context(search_in(root_));
    capabilities_ = all_options_capabilities();
  }

  std::string iperf() const { return (root_ / "app" / "bin" / "iperf").string(); }

public:
  // A payload of an ad-hoc test to 192.0.2.10 with the given keys added.
  static Json adhoc(const Json& keys = Json::object()) {
    Json payload = parse_json(R"({"test_mode":"adhoc","destination":"192.0.2.10"})");
    for (const auto& item : keys.items()) payload[item.key()] = item.value();
    return payload;
  }

protected:
  BuiltCommand build(const Json& payload) { return build_iperf2_client_command(payload, config_, capabilities_, context_); }

  // The argument list after the executable.
  Arguments options_of(const Json& payload) {
    Arguments arguments = build(payload).arguments;
    EXPECT_FALSE(arguments.empty());
    if (!arguments.empty()) {
      EXPECT_EQ(arguments.front(), iperf());
    }
    return Arguments(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
  }

  // The message of the failure, with its kind checked; empty when the build passed.
  std::string failure_of(const Json& payload, ErrorKind kind = ErrorKind::invalid_value) {
    try {
      build(payload);
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), kind) << error.message();
      return error.message();
    }
    return "";
  }

  skymeter::testing::TempFolder folder_;
  std::filesystem::path root_;
  CommandContext context_;
  Json config_ = Json::object();
  Json capabilities_;
};

// The run request of an ad-hoc UDP test to 192.0.2.10 with every default, no source address known,
// at the fixed clock.
inline const std::string ADHOC_UDP_REQUEST =
    R"({"run_type":"client","engine":"iperf2","engine_label":"iPerf 2","profile_fidelity":"full",)"
    R"("test_mode":"adhoc","domain_id":"","domain_name":"","transport":"","source_node":"Client-Unknown",)"
    R"("destination_node":"192.0.2.10","destination":"192.0.2.10","port":5001,"profile_id":"custom",)"
    R"("profile_name":"Custom","test_label":"","protocol":"udp","mode":"time","direction":"one_way",)"
    R"("pattern":"constant","duration":30,"transfer_size":null,"interval":1.0,"bitrate":"1M",)"
    R"("udp_payload":1272,"parallel":1,"source_bind":"","qos_mode":"none","qos_value":"",)"
    R"("clock_sync":"unknown","trip_times":false,"histograms":false,"jitter_histograms":false,)"
    R"("working_load":false,"working_load_direction":"bidir","working_load_streams":1,"tcp_window":"",)"
    R"("tcp_mss":"","tcp_cca":"","tcp_nodelay":false,"request_size":200,"reply_size":800,)"
    R"("bounceback_period":0.1,"burst_size":"","burst_period":null,"fps":null,"rate_stdev":"",)"
    R"("thresholds":{"min_rate_attainment_pct":80,"max_loss_pct":2,"max_jitter_ms":50,"max_outage_s":2,)"
    R"("min_availability_pct":95,"max_outage_count":2},"started_at_utc":"2026-01-01T00:00:00.123456Z"})";

// The options of a default ad-hoc UDP test up to its rate, as the core steps build them.
inline Arguments udp_base(const std::string& port = "5001") {
  return {"-c", "192.0.2.10", "-p", port, "-e", "-i", "1.0", "-u", "-t", "30", "-b", "1m", "-l", "1272"};
}

inline Arguments tcp_base(const std::string& port = "5001") {
  return {"-c", "192.0.2.10", "-p", port, "-e", "-i", "1.0", "-t", "30"};
}

}  // namespace skymeter::engines::testing
