/*
 * Checks how numbers typed by a user reach the iPerf command line: digits of other scripts become
 * ASCII, units get the letter case that iPerf 2 needs, and rates that come to nothing are refused.
 * The first tests call the conversion functions directly. The later ones build whole commands for
 * both engines through a fixture with a fixed clock and an empty configuration, which catches a
 * field that skips the conversion. The run request follows the opposite rule and keeps the text as
 * it was typed.
 */
#include "engines/engine_numbers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/unicode.hpp"
#include "engines/command_builder_fixture.hpp"
#include "engines/iperf2_client.hpp"
#include "engines/iperf2_listener.hpp"
#include "engines/iperf3_client.hpp"
#include "engines/iperf3_listener.hpp"

namespace skymeter::engines {
namespace {

using testing::Arguments;
using testing::failure_message;
using testing::with;

// The ASCII digits of a text written in the decimal digits that begin at `zero`.
std::string digits_text(std::string_view text, char32_t zero) {
  // In UTF-8 a digit outside ASCII takes two bytes or more, so the swap works on code points and
  // not on bytes.
  std::u32string code_points = to_code_points(text);
  for (char32_t& c : code_points) {
    // The digits of a script run from zero to nine without a gap, so the offset carries over: with
    // U+0660 as zero, "5" becomes U+0665. In "2.5M" the point and the unit stay.
    if (c >= U'0' && c <= U'9') c = zero + (c - U'0');
  }
  return from_code_points(code_points);
}

// Every text member of the payload but the destination (a host name is ASCII) written in those digits.
Json in_digits(const Json& payload, char32_t zero) {
  Json converted = payload;
  for (auto& item : converted.items()) {
    if (item.value().is_string() && item.key() != "destination") {
      item.value() = digits_text(item.value().get<std::string>(), zero);
    }
  }
  return converted;
}

struct DigitFamily {
  const char* name;
  char32_t zero;
};
// The families differ in encoded length: three bytes a digit for fullwidth and Devanagari, two for
// Arabic-Indic. Code that assumes one width fails on at least one of them.
const DigitFamily DIGIT_FAMILIES[] = {{"fullwidth", U'\uFF10'}, {"Arabic-Indic", U'\u0660'}, {"Devanagari", U'\u0966'}};

bool all_ascii(const Arguments& arguments) {
  for (const auto& argument : arguments) {
    for (char c : argument) {
      // Where char is signed, a byte such as 0xEF is negative and would slip past the comparison
      // without the cast.
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
  }
  return true;
}

// The rows also mark where the conversion stops: a fullwidth letter and a superscript come back
// unchanged. The bold digits lie beyond U+FFFF and so cover four-byte UTF-8.
TEST(AsciiDigits, EveryDecimalDigitBecomesItsAsciiDigit) {
  struct Row {
    const char* text;
    const char* ascii;
  };
  const Row rows[] = {
      {"2M", "2M"},
      {"\uFF12M", "2M"},                                 // fullwidth
      {"\u0661\u0660\u0660pps", "100pps"},               // Arabic-Indic
      {"\u0967.\u096B\u0969m", "1.53m"},                 // Devanagari
      {"\U0001D7D0\U0001D7CE", "20"},                    // mathematical bold digits
      {"\uFF12\uFF2D", "2\uFF2D"},                       // a fullwidth letter is no digit and stays
      {"\u00B2M", "\u00B2M"},                            // a superscript two is no decimal digit
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ascii_digits(row.text), row.ascii);
  }
}

// A packet rate stays in pps when it comes to whole packets, as 0.2kpps does with 200. Otherwise
// it is turned into bits with the payload size in bytes: 10.5 packets of 100 bytes are 10.5 * 100
// * 8 = 8400.
TEST(Iperf2RateArgument, WrittenAsTheEngineReadsBitsPerSecond) {
  struct Row {
    const char* name;
    const char* rate;
    // Empty when no payload size is known; a packet rate then has no equivalent in bits, and
    // "1.5pps" is passed on as it stands.
    std::optional<std::int64_t> payload;
    const char* argument;
  };
  // Left in upper case, "2M" would ask iPerf 2 for 2,097,152 bits per second in place of
  // 2,000,000. The deviation after the comma follows the same rule as the mean.
  const Row rows[] = {
      {"upper-case mega (a power of 1,024 to iPerf 2)", "2M", 1272, "2m"},
      {"lower-case mega stays", "2m", 1272, "2m"},
      {"kilo", "500K", 1272, "500k"},
      {"giga", "1.5G", 1272, "1.5g"},
      {"digits alone", "2000000", 1272, "2000000"},
      {"deviation in lower case too", "2M,500K", 1272, "2m,500k"},
      {"deviation of zero", "2M,0", 1272, "2m,0"},
      {"whole packet rate", "50pps", 1272, "50pps"},
      {"whole packet rate with an upper-case kilo", "2Kpps", 100, "2kpps"},
      {"packet rate that comes to whole packets", "0.2kpps", 1000, "0.2kpps"},
      {"fractional packet rate as bits (iPerf 2 cuts 10.5 packets to 10)", "10.5pps", 100, "8400"},
      {"half a packet per second as bits", "0.5pps", 1272, "5088"},
      {"fractional packet rate keeps its deviation", "0.5pps,10K", 1272, "5088,10k"},
      {"fractional packet rate without a payload size as written", "1.5pps", std::nullopt, "1.5pps"},
      {"fullwidth digits", "\uFF12M", 1272, "2m"},
      {"one bit per second", "1", 1272, "1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(iperf2_rate_argument(row.rate, row.payload, "target rate"), row.argument);
  }
  // More than a double holds is no zero rate: it goes as written.
  const std::string huge = "1" + std::string(400, '0');
  // A one with 400 zeros lies beyond the range of a double, which ends near 1.8e308. The overflow
  // must not be taken for a rate below the minimum, whether the text means bits or packets.
  EXPECT_EQ(iperf2_rate_argument(huge, 1272, "target rate"), huge);
  EXPECT_EQ(iperf2_rate_argument(huge + "pps", 1272, "target rate"), huge + "pps");
}

// The limit applies to the value after units and payload are worked in: 0.0001k is 0.1 bit, and
// 0.0001 packets of one byte are 0.0008 bits. Without a payload size the limit is one packet, so
// 0.5pps is refused here although with 1272 bytes it passes as 5088 bits.
TEST(Iperf2RateArgument, RatesThatComeToNothingAreRefused) {
  struct Row {
    const char* rate;
    std::optional<std::int64_t> payload;
    const char* message;
  };
  // A deviation does not rescue a zero mean: "0,100K" is refused, while "2M,0" in the test above
  // is accepted.
  const Row rows[] = {
      {"0", 1272, "target rate must be at least 1 bit per second"},
      {"0M", 1272, "target rate must be at least 1 bit per second"},
      {"0.0001k", 1272, "target rate must be at least 1 bit per second"},
      {"0.9", 1272, "target rate must be at least 1 bit per second"},
      {"\uFF10", 1272, "target rate must be at least 1 bit per second"},
      {"0,100K", 1272, "target rate must be at least 1 bit per second"},
      {"0pps", 1272, "target rate must be at least 1 bit per second"},
      {"0.0001pps", 1, "target rate must be at least 1 bit per second"},
      {"0pps", std::nullopt, "target rate must be at least 1 packet per second"},
      {"0.5pps", std::nullopt, "target rate must be at least 1 packet per second"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rate);
    // The third argument is the label that opens the message, which lets each caller name the
    // field at fault.
    EXPECT_EQ(failure_message([&] { iperf2_rate_argument(row.rate, row.payload, "target rate"); }), row.message);
  }
}

// Sizes go the opposite way from rates: the unit is raised, "10m" becoming "10M". iPerf 2 gives
// the two cases different multipliers, so mixing up the two functions would change the amount.
TEST(Iperf2SizeText, UpperCaseUnitsAndAsciiDigits) {
  struct Row {
    const char* size;
    const char* text;
  };
  const Row rows[] = {{"512K", "512K"}, {"512k", "512K"}, {"10m", "10M"},   {"1.5g", "1.5G"},
                      {"1000000", "1000000"}, {"\uFF11\uFF10M", "10M"}, {"\u0665\u0661\u0662k", "512K"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size);
    EXPECT_EQ(iperf2_size_text(row.size), row.text);
  }
}

// --- every number the builders write --------------------------------------------------------------

class EngineNumbers : public testing::CommandBuilderTest {
 public:
  // The build methods are public because the tables form pointers such as
  // &EngineNumbers::iperf2_client inside classes that TEST_F derives, and C++ does not allow that
  // for a protected member named through its base.
  Arguments iperf2_client(const Json& payload) {
    return build_iperf2_client_command(payload, Json::object(), testing::all_options_capabilities(), context_)
        .arguments;
  }
  // The folder paths stay at their defaults because the payloads here are adhoc tests, not public
  // ones that need the server directory.
  Arguments iperf3_client(const Json& payload) {
    return build_iperf3_client_command(payload, Json::object(), Json::object(), context_, config::FolderPaths())
        .arguments;
  }
  // Keeps the same signature as the client methods, so that one table can hold clients and
  // listeners.
  Arguments iperf2_listener(const Json& payload) {
    return build_iperf2_server_command(payload, Json::object(), testing::all_options_capabilities(), context_)
        .arguments;
  }
  Arguments iperf3_listener(const Json& payload) {
    return build_iperf3_server_command(payload, Json::object(), Json::object(), context_).arguments;
  }
};

Json adhoc(const Json& keys) { return with(parse_json(R"({"test_mode":"adhoc","destination":"192.0.2.10"})"), keys); }

// A later scheduled start than the fixed clock's, as text.
const std::string SCHEDULED_START = std::to_string(testing::FIXED_SECONDS + 3600) + ".5";

// A numeric field that a builder passes on unconverted fails here, provided that a row gives the
// field as text.
TEST_F(EngineNumbers, EveryNumericFieldIsWrittenInAsciiDigits) {
  struct Row {
    const char* name;
    Arguments (EngineNumbers::*build)(const Json&);
    Json payload;  // every number as text, so that each can be written in other digits
  };
  // A port written as the JSON number 5002 would be skipped by in_digits and compared with itself,
  // proving nothing. The booleans switch features on so that the numbers beside them reach the
  // command. SCHEDULED_START comes to "1767229200.5", about an hour after the fixed clock.
  const Row rows[] = {
      {"iPerf 2 UDP constant rate with measurements", &EngineNumbers::iperf2_client,
       adhoc({{"port", "5002"}, {"interval", "0.5"}, {"duration", "12"}, {"bitrate", "2.5M"}, {"udp_payload", "1200"},
              {"parallel", "3"}, {"qos_mode", "dscp"}, {"qos_value", "46"}, {"histograms", true},
              {"histogram_bin", "100u"}, {"histogram_count", "50"}, {"jitter_histograms", true},
              {"jitter_histogram_bin", "20"}, {"working_load", true}, {"working_load_streams", "2"},
              {"txstart_time", SCHEDULED_START}})},
      {"iPerf 2 packet rate", &EngineNumbers::iperf2_client, adhoc({{"bitrate", "50pps"}, {"udp_payload", "256"}})},
      {"iPerf 2 fractional packet rate", &EngineNumbers::iperf2_client,
       adhoc({{"bitrate", "10.5pps"}, {"udp_payload", "100"}})},
      {"iPerf 2 variable rate", &EngineNumbers::iperf2_client,
       adhoc({{"pattern", "variable"}, {"bitrate", "10M"}, {"rate_stdev", "1M"}})},
      {"iPerf 2 isochronous frames", &EngineNumbers::iperf2_client,
       adhoc({{"pattern", "isochronous"}, {"fps", "29.97"}, {"bitrate", "6M"}, {"rate_stdev", "1M"}})},
      {"iPerf 2 TCP byte count, burst and transport options", &EngineNumbers::iperf2_client,
       adhoc({{"protocol", "tcp"}, {"mode", "byte_count"}, {"transfer_size", "10M"}, {"tcp_rate_limit", true},
              {"bitrate", "20M"}, {"pattern", "burst"}, {"burst_size", "256K"}, {"burst_period", "0.25"},
              {"tcp_window", "512K"}, {"tcp_mss", "1460"}, {"qos_mode", "tos"}, {"qos_value", "184"}})},
      {"iPerf 2 bounceback", &EngineNumbers::iperf2_client,
       adhoc({{"pattern", "bounceback"}, {"duration", "5"}, {"bounceback_writes", "20"}, {"request_size", "300"},
              {"reply_size", "900"}, {"bounceback_period", "0.2"}, {"bounceback_hold", "5"}})},
      {"iPerf 3 UDP", &EngineNumbers::iperf3_client,
       adhoc({{"port", "5202"}, {"interval", "0.5"}, {"duration", "12"}, {"bitrate", "2.5M"}, {"udp_payload", "1200"},
              {"parallel", "3"}, {"qos_mode", "dscp"}, {"qos_value", "46"}})},
      {"iPerf 3 packet rate", &EngineNumbers::iperf3_client, adhoc({{"bitrate", "50pps"}, {"udp_payload", "256"}})},
      {"iPerf 3 TCP", &EngineNumbers::iperf3_client,
       adhoc({{"protocol", "tcp"}, {"mode", "byte_count"}, {"transfer_size", "10M"}, {"tcp_window", "512K"},
              {"tcp_mss", "1460"}, {"qos_mode", "tos"}, {"qos_value", "184"}})},
      {"iPerf 2 listener", &EngineNumbers::iperf2_listener, Json{{"port", "5003"}, {"interval", "2"}}},
      {"iPerf 3 listener", &EngineNumbers::iperf3_listener, Json{{"port", "5203"}, {"interval", "2"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The ASCII build is the reference. all_ascii alone would accept a number that was dropped or
    // misread, so the comparison with this list is what proves the value: three parallel streams
    // typed as U+0969 must arrive as "3".
    const Arguments ascii = (this->*row.build)(row.payload);
    EXPECT_TRUE(all_ascii(ascii));
    for (const auto& family : DIGIT_FAMILIES) {
      SCOPED_TRACE(family.name);
      const Arguments converted = (this->*row.build)(in_digits(row.payload, family.zero));
      EXPECT_TRUE(all_ascii(converted)) << ::testing::PrintToString(converted);
      EXPECT_EQ(converted, ascii);
    }
  }
}

// One payload shows the unit rules side by side: iPerf 2 gets "2m" and "10M", while iPerf 3 gets
// "2M" and "10m", the user's own letter case with only the digits changed.
TEST_F(EngineNumbers, TheRunRequestKeepsTheUsersOwnText) {
  const Json payload = adhoc({{"bitrate", "\uFF12M"}, {"mode", "byte_count"}, {"transfer_size", "\uFF11\uFF10m"}});
  auto iperf2 = build_iperf2_client_command(payload, Json::object(), testing::all_options_capabilities(), context_);
  // IsSupersetOf ignores order, so this shows that the values are present, not that "2m" stands
  // right after "-b".
  EXPECT_THAT(iperf2.arguments, ::testing::IsSupersetOf({"-b", "2m", "-n", "10M"}));
  // Conversion belongs to the arguments alone; done on the request, it would replace what the user
  // typed.
  EXPECT_EQ(iperf2.request["bitrate"], "\uFF12M");
  EXPECT_EQ(iperf2.request["transfer_size"], "\uFF11\uFF10m");
  auto iperf3 = build_iperf3_client_command(payload, Json::object(), Json::object(), context_, config::FolderPaths());
  EXPECT_THAT(iperf3.arguments, ::testing::IsSupersetOf({"-b", "2M", "-n", "10m"}));
  EXPECT_EQ(iperf3.request["bitrate"], "\uFF12M");
}

// Repeats the refusals through the builders, where the label depends on the field's role: target
// rate, mean rate or TCP rate limit.
TEST_F(EngineNumbers, NoRateComesToTheEngineAsZero) {
  struct Row {
    const char* name;
    Arguments (EngineNumbers::*build)(const Json&);
    Json payload;
    const char* message;
  };
  // A TCP rate limit of 0pps is refused in packets, since no datagram size applies, while the UDP
  // rows are refused in bits. For iPerf 3, 0.0625 packets of one byte are 0.5 bits, which must
  // count as zero after rounding.
  const Row rows[] = {
      {"iPerf 2 zero", &EngineNumbers::iperf2_client, adhoc({{"bitrate", "0"}}),
       "target rate must be at least 1 bit per second"},
      {"iPerf 2 zero mega in other digits", &EngineNumbers::iperf2_client, adhoc({{"bitrate", "\uFF10M"}}),
       "target rate must be at least 1 bit per second"},
      {"iPerf 2 a tenth of a bit", &EngineNumbers::iperf2_client, adhoc({{"bitrate", "0.0001k"}}),
       "target rate must be at least 1 bit per second"},
      {"iPerf 2 zero packets", &EngineNumbers::iperf2_client, adhoc({{"bitrate", "0pps"}}),
       "target rate must be at least 1 bit per second"},
      {"iPerf 2 zero mean with a deviation", &EngineNumbers::iperf2_client, adhoc({{"bitrate", "0,100K"}}),
       "target rate must be at least 1 bit per second"},
      {"iPerf 2 TCP rate limit of zero", &EngineNumbers::iperf2_client,
       adhoc({{"protocol", "tcp"}, {"tcp_rate_limit", true}, {"bitrate", "0"}}),
       "TCP rate limit must be at least 1 bit per second"},
      {"iPerf 2 TCP rate limit of zero packets", &EngineNumbers::iperf2_client,
       adhoc({{"protocol", "tcp"}, {"tcp_rate_limit", true}, {"bitrate", "0pps"}}),
       "TCP rate limit must be at least 1 packet per second"},
      {"iPerf 2 variable mean of zero", &EngineNumbers::iperf2_client,
       adhoc({{"protocol", "tcp"}, {"pattern", "variable"}, {"bitrate", "0M"}}),
       "mean rate must be at least 1 bit per second"},
      {"iPerf 2 isochronous mean of zero", &EngineNumbers::iperf2_client,
       adhoc({{"protocol", "tcp"}, {"pattern", "isochronous"}, {"bitrate", "0"}}),
       "mean rate must be at least 1 bit per second"},
      {"iPerf 3 zero", &EngineNumbers::iperf3_client, adhoc({{"bitrate", "0"}}),
       "target rate must be at least 1 bit per second"},
      {"iPerf 3 less than a bit", &EngineNumbers::iperf3_client, adhoc({{"bitrate", "0.4"}}),
       "target rate must be at least 1 bit per second"},
      {"iPerf 3 zero kilo", &EngineNumbers::iperf3_client, adhoc({{"bitrate", "0K,500K"}}),
       "target rate must be at least 1 bit per second"},
      {"iPerf 3 zero in other digits", &EngineNumbers::iperf3_client, adhoc({{"bitrate", "\u0660M"}}),
       "target rate must be at least 1 bit per second"},
      {"iPerf 3 zero packets", &EngineNumbers::iperf3_client, adhoc({{"bitrate", "0pps"}}),
       "target rate must be at least 1 bit per second"},
      {"iPerf 3 packets that round to zero bits", &EngineNumbers::iperf3_client,
       adhoc({{"bitrate", "0.0625pps"}, {"udp_payload", 1}}), "target rate must be at least 1 bit per second"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(failure_message([&] { (this->*row.build)(row.payload); }), row.message);
  }
  // The smallest rates each engine sends as asked.
  EXPECT_THAT(iperf2_client(adhoc({{"bitrate", "1"}})), ::testing::IsSupersetOf({"-b", "1"}));
  // Half a packet of one byte is 0.5 * 1 * 8 = 4 bits. That is under one packet but over one bit
  // per second, so it is accepted and sent in bits.
  EXPECT_THAT(iperf2_client(adhoc({{"bitrate", "0.5pps"}, {"udp_payload", 1}})), ::testing::IsSupersetOf({"-b", "4"}));
  // A zero deviation is allowed, unlike a zero mean. The payload leaves out frame rate and mean,
  // so 30 and 2m are defaults, the mean with its unit in lower case.
  EXPECT_THAT(iperf2_client(adhoc({{"pattern", "isochronous"}, {"rate_stdev", "0"}})),
              ::testing::Contains("--isochronous=30:2m,0"));
  // One bit per second is the lowest rate that passes; 0.4 in the table above is refused.
  EXPECT_THAT(iperf3_client(adhoc({{"bitrate", "1"}})), ::testing::IsSupersetOf({"-b", "1"}));
}

}  // namespace
}  // namespace skymeter::engines
