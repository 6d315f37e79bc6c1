// The traffic-pattern and bounceback steps of the iPerf 2 client builder.

#include <gtest/gtest.h>

#include "engines/iperf2_client_fixture.hpp"

namespace skymeter::engines {
namespace {

using testing::Arguments;
using testing::joined;
using testing::tcp_base;
using testing::udp_base;

using Iperf2Traffic = testing::Iperf2ClientTest;

const Arguments UDP_HEAD = {"-c", "192.0.2.10", "-p", "5001", "-e", "-i", "1.0", "-u", "-t", "30"};
const Arguments BOUNCEBACK_DEFAULTS = {"--bounceback=10", "--bounceback-request", "200", "--bounceback-reply", "800",
                                       "--bounceback-period=0.1"};

TEST_F(Iperf2Traffic, ArgumentListsOfEachPattern) {
  Json no_burst_period = testing::all_options_capabilities();
  no_burst_period["options"]["--burst-period"] = false;
  struct Row {
    const char* name;
    Json payload;
    Arguments options;
    std::string bitrate;  // the run request's
  };
  const Row rows[] = {
      {"constant adds nothing", adhoc({{"pattern", "constant"}}), udp_base(), "1M"},
      {"variable rewrites the UDP rate", adhoc({{"pattern", "variable"}, {"bitrate", "10M"}, {"rate_stdev", "1M"}}),
       joined(UDP_HEAD, {"-b", "10m,1m", "-l", "1272"}), "10M,1M"},
      {"variable keeps what comes before each first comma",
       adhoc({{"pattern", "variable"}, {"bitrate", "10M,2M"}, {"rate_stdev", "1M,5K"}}),
       joined(UDP_HEAD, {"-b", "10m,1m", "-l", "1272"}), "10M,1M"},
      {"variable defaults", adhoc({{"pattern", "variable"}}), joined(UDP_HEAD, {"-b", "1m,100k", "-l", "1272"}),
       "1M,100K"},
      {"variable over TCP without a rate limit appends the rate",
       adhoc({{"pattern", "variable"}, {"protocol", "tcp"}, {"parallel", 2}}),
       joined(tcp_base(), {"-b", "1m,100k", "-P", "2"}), "1M,100K"},
      {"variable over TCP with a rate limit rewrites it",
       adhoc({{"pattern", "variable"}, {"protocol", "tcp"}, {"tcp_rate_limit", true}, {"bitrate", "5M"}}),
       joined(tcp_base(), {"-b", "5m,100k"}), "5M,100K"},
      {"isochronous defaults drop the rate and keep the payload size", adhoc({{"pattern", "isochronous"}}),
       joined(UDP_HEAD, {"-l", "1272", "--isochronous=30:2m,0"}), "1M"},
      {"isochronous uses mean and deviation whole",
       adhoc({{"pattern", "isochronous"}, {"fps", 29.97}, {"bitrate", "2M,500K"}}),
       joined(UDP_HEAD, {"-l", "1272", "--isochronous=29.97:2m,500k,0"}), "2M,500K"},
      {"isochronous frame rate to six significant digits", adhoc({{"pattern", "isochronous"}, {"fps", "123.4567"}}),
       joined(UDP_HEAD, {"-l", "1272", "--isochronous=123.457:2m,0"}), "1M"},
      {"isochronous highest frame rate", adhoc({{"pattern", "isochronous"}, {"fps", 1000}, {"rate_stdev", "1M"}}),
       joined(UDP_HEAD, {"-l", "1272", "--isochronous=1000:2m,1m"}), "1M"},
      {"isochronous over TCP", adhoc({{"pattern", "isochronous"}, {"protocol", "tcp"}, {"fps", 0.1}}),
       joined(tcp_base(), {"--isochronous=0.1:2m,0"}), ""},
      {"burst defaults", adhoc({{"pattern", "burst"}}),
       joined(udp_base(), {"--burst-size", "512K", "--burst-period", "1.0"}), "1M"},
      {"burst with its own size and period", adhoc({{"pattern", "burst"}, {"burst_size", " 1M "}, {"burst_period", "0.25"}}),
       joined(udp_base(), {"--burst-size", "1M", "--burst-period", "0.25"}), "1M"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(options_of(row.payload), row.options);
    EXPECT_EQ(build(row.payload).request["bitrate"], row.bitrate);
  }
  // "--burst-period" is sent, so an engine that lacks it is refused like one that lacks "--burst-size".
  capabilities_ = no_burst_period;
  EXPECT_EQ(failure_of(adhoc({{"pattern", "burst"}})),
            "The configured iPerf binary does not advertise support for --burst-period (iperf version 2.2.0)");
}

TEST_F(Iperf2Traffic, BouncebackOptions) {
  struct Row {
    const char* name;
    Json payload;
    Arguments options;
  };
  const Json tcp_bounceback = {{"protocol", "tcp"}, {"mode", "bounceback"}};
  auto with = [&](const Json& keys) {
    Json payload = adhoc(tcp_bounceback);
    for (const auto& item : keys.items()) payload[item.key()] = item.value();
    return payload;
  };
  const Row rows[] = {
      {"defaults", with(Json::object()), joined(tcp_base(), BOUNCEBACK_DEFAULTS)},
      {"server hold", with({{"bounceback_hold", 5}}), joined(joined(tcp_base(), BOUNCEBACK_DEFAULTS), {"--bounceback-hold", "5.0"})},
      {"zero period and reply", with({{"bounceback_period", 0}, {"reply_size", 0}}),
       joined(tcp_base(), {"--bounceback=10", "--bounceback-request", "200", "--bounceback-reply", "0", "--bounceback-period=0"})},
      {"period in general format", with({{"bounceback_period", "0.00001"}, {"bounceback_writes", 100000}, {"request_size", 67108864}}),
       joined(tcp_base(), {"--bounceback=100000", "--bounceback-request", "67108864", "--bounceback-reply", "800",
                           "--bounceback-period=1e-05"})},
      {"no parallel streams in bounceback", with({{"parallel", 4}}), joined(tcp_base(), BOUNCEBACK_DEFAULTS)},
      {"burst pattern first, then bounceback", with({{"pattern", "burst"}}),
       joined(joined(tcp_base(), {"--burst-size", "512K", "--burst-period", "1.0"}), BOUNCEBACK_DEFAULTS)},
      {"bounceback pattern over UDP keeps its duration", adhoc({{"pattern", "bounceback"}, {"duration", 5}}),
       {"-c", "192.0.2.10", "-p", "5001", "-e", "-i", "1.0", "-t", "5", "--bounceback=10", "--bounceback-request", "200",
        "--bounceback-reply", "800", "--bounceback-period=0.1"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(options_of(row.payload), row.options);
  }
  EXPECT_EQ(build(with({{"parallel", 4}})).request["parallel"], 4);
}

TEST_F(Iperf2Traffic, ExactRunRequestOfEachPattern) {
  struct Row {
    const char* name;
    Json payload;
    Json changed;  // the keys that differ from the default ad-hoc request, in place
  };
  const Row rows[] = {
      {"constant", adhoc({{"pattern", "constant"}}), Json::object()},
      {"variable", adhoc({{"pattern", "variable"}, {"bitrate", "10M"}, {"rate_stdev", "1M"}}),
       parse_json(R"({"pattern":"variable","bitrate":"10M,1M","rate_stdev":"1M"})")},
      {"isochronous", adhoc({{"pattern", "isochronous"}, {"fps", 29.97}, {"bitrate", "2M,500K"}}),
       parse_json(R"({"pattern":"isochronous","bitrate":"2M,500K","fps":29.97})")},
      {"burst", adhoc({{"pattern", "burst"}, {"burst_size", "1M"}}), parse_json(R"({"pattern":"burst","burst_size":"1M"})")},
      {"bounceback", adhoc({{"pattern", "bounceback"}, {"reply_size", 0}, {"bounceback_period", "0.5"}}),
       parse_json(R"({"protocol":"tcp","mode":"bounceback","pattern":"bounceback","bitrate":"","udp_payload":null,)"
                  R"("reply_size":0,"bounceback_period":0.5})")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json expected = parse_json(testing::ADHOC_UDP_REQUEST);
    for (const auto& item : row.changed.items()) {
      ASSERT_TRUE(expected.contains(item.key())) << item.key();
      expected[item.key()] = item.value();
    }
    EXPECT_EQ(to_wire_json(build(row.payload).request), to_wire_json(expected));
  }
}

TEST_F(Iperf2Traffic, EachCheckWithItsMessage) {
  struct Row {
    const char* name;
    Json payload;
    std::string message;
  };
  const Json bounceback = {{"protocol", "tcp"}, {"mode", "bounceback"}};
  auto with = [&](Json base, const Json& keys) {
    for (const auto& item : keys.items()) base[item.key()] = item.value();
    return adhoc(base);
  };
  const std::string rate_form = " must look like 2M, 500K, 50pps, or 2M,500K";
  const Row rows[] = {
      {"variable packet rate", adhoc({{"pattern", "variable"}, {"bitrate", "50pps"}}),
       "Variable-rate mode uses bit-rate units, not pps"},
      {"variable packet deviation", adhoc({{"pattern", "variable"}, {"rate_stdev", "1Mpps"}}),
       "Variable-rate mode uses bit-rate units, not pps"},
      {"isochronous packet rate", adhoc({{"pattern", "isochronous"}, {"bitrate", "50pps"}}),
       "Isochronous mode uses bit-rate units"},
      {"UDP rate checked by the rate step first", adhoc({{"pattern", "variable"}, {"bitrate", "fast"}}),
       "target rate" + rate_form},
      {"TCP mean rate checked by the pattern", adhoc({{"pattern", "variable"}, {"protocol", "tcp"}, {"bitrate", "fast"}}),
       "mean rate" + rate_form},
      {"isochronous mean over TCP", adhoc({{"pattern", "isochronous"}, {"protocol", "tcp"}, {"bitrate", ""}}),
       "mean rate" + rate_form},
      {"deviation", adhoc({{"pattern", "variable"}, {"rate_stdev", "-1M"}}), "rate standard deviation" + rate_form},
      {"frame rate", adhoc({{"pattern", "isochronous"}, {"fps", 0.05}}), "frame rate must be between 0.1 and 1000"},
      {"frame rate not a number", adhoc({{"pattern", "isochronous"}, {"fps", nullptr}}), "frame rate must be a number"},
      {"burst size", adhoc({{"pattern", "burst"}, {"burst_size", "1MB"}}), "burst size must look like 512K, 10M, or 1000000"},
      {"burst period", adhoc({{"pattern", "burst"}, {"burst_period", 0.0005}}), "burst period must be between 0.001 and 3600"},
      {"writes per period", with(bounceback, {{"bounceback_writes", 0}}), "writes per period must be between 1 and 100000"},
      {"request size zero", with(bounceback, {{"request_size", 0}}), "request size must be between 1 and 67108864"},
      {"request size too large", with(bounceback, {{"request_size", 67108865}}), "request size must be between 1 and 67108864"},
      {"reply size negative", with(bounceback, {{"reply_size", -1}}), "reply size must be between 0 and 67108864"},
      {"bounceback period", with(bounceback, {{"bounceback_period", 3601}}), "bounceback period must be between 0 and 3600"},
      {"server hold", with(bounceback, {{"bounceback_hold", -1}}), "server processing delay must be between 0 and 3600000"},
      {"frame rate before mean", adhoc({{"pattern", "isochronous"}, {"protocol", "tcp"}, {"fps", 0}, {"bitrate", "x"}}),
       "frame rate must be between 0.1 and 1000"},
      {"mean before deviation", adhoc({{"pattern", "variable"}, {"protocol", "tcp"}, {"bitrate", "x"}, {"rate_stdev", "x"}}),
       "mean rate" + rate_form},
      {"deviation form before the pps check", adhoc({{"pattern", "isochronous"}, {"bitrate", "50pps"}, {"rate_stdev", "x"}}),
       "rate standard deviation" + rate_form},
      {"burst size before period", adhoc({{"pattern", "burst"}, {"burst_size", "x"}, {"burst_period", 0}}),
       "burst size must look like 512K, 10M, or 1000000"},
      {"pattern before bounceback", with(bounceback, {{"pattern", "burst"}, {"burst_size", "x"}, {"bounceback_writes", 0}}),
       "burst size must look like 512K, 10M, or 1000000"},
      {"writes before sizes", with(bounceback, {{"bounceback_writes", 0}, {"request_size", 0}}),
       "writes per period must be between 1 and 100000"},
      {"period before hold", with(bounceback, {{"bounceback_period", -1}, {"bounceback_hold", -1}}),
       "bounceback period must be between 0 and 3600"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(failure_of(row.payload), row.message);
  }
}

TEST_F(Iperf2Traffic, CapabilityLookupsComeFirstInTheirSteps) {
  struct Row {
    const char* name;
    const char* option;
    Json payload;
  };
  const Row rows[] = {
      {"isochronous before the frame rate", "--isochronous", adhoc({{"pattern", "isochronous"}, {"fps", 0}})},
      {"burst size before the size", "--burst-size", adhoc({{"pattern", "burst"}, {"burst_size", "x"}})},
      {"bounceback before the writes", "--bounceback",
       adhoc({{"protocol", "tcp"}, {"mode", "bounceback"}, {"bounceback_writes", 0}})},
      {"bounceback pattern looks it up too", "--bounceback", adhoc({{"pattern", "bounceback"}})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    capabilities_ = testing::all_options_capabilities();
    capabilities_["options"][row.option] = false;
    EXPECT_EQ(failure_of(row.payload),
              std::string("The configured iPerf binary does not advertise support for ") + row.option + " (iperf version 2.2.0)");
  }
  capabilities_ = testing::all_options_capabilities();
  capabilities_["options"]["--isochronous"] = false;
  capabilities_["options"]["--burst-size"] = false;
  EXPECT_NO_THROW(build(adhoc({{"pattern", "variable"}}))) << "the variable pattern looks nothing up";
}

}  // namespace
}  // namespace skymeter::engines
