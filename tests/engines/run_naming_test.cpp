/*
 * Checks how a run name is put together from a request record, how an argument list is shown as
 * one command line, and how a permit key is masked in engine output. The name tests hand
 * make_run_name a fixed clock and a fixed byte source, so complete names can be compared as
 * literals. One test uses the default clock and byte source and therefore compares the shape only.
 * Request variants are derived from two base records by copying, so the rows do not influence each
 * other.
 */
#include "engines/run_naming.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/regex.hpp"

namespace skymeter::engines {
namespace {

// 05:06:07 local time on 4 March 2025.
std::tm naming_moment() {
  // Zero initialisation clears the fields not set below. tm_year counts from 1900 and tm_mon from
  // 0, so 125 and 2 stand for March 2025.
  std::tm time{};
  time.tm_year = 2025 - 1900;
  time.tm_mon = 2;
  time.tm_mday = 4;
  time.tm_hour = 5;
  time.tm_min = 6;
  time.tm_sec = 7;
  return time;
}

// Random bytes that begin 3f 9c 0a 1e, then count up.
void fixed_bytes(unsigned char* buffer, std::size_t size) {
  const unsigned char start[] = {0x3f, 0x9c, 0x0a, 0x1e};
  for (std::size_t index = 0; index < size; ++index) {
    // The first four bytes give the suffix 3f9c0a1e, two hex digits per byte. Later bytes follow
    // their index, so 04 and 05 would come next if more were requested.
    buffer[index] = index < 4 ? start[index] : static_cast<unsigned char>(index);
  }
}

// Passes both test sources, so the result depends on the request alone.
std::string name_of(const Json& request) { return make_run_name(request, naming_moment, fixed_bytes); }

// The spaces and the slash in these values exercise the slug rules. There is no test_mode key, so
// a variant that loses its domain name falls through to the fixed text "Test-Mode".
const Json VOICE_CLIENT = parse_json(
    R"({"run_type":"client","engine":"iperf2","engine_label":"iPerf 2","domain_name":"Lab Net","transport":"Fiber",)"
    R"("source_node":"Alpha","destination_node":"Bravo","profile_name":"Interactive voice / VoIP","protocol":"udp",)"
    R"("mode":"time"})");

// The empty domain name leads to "Test-Mode", and the empty transport makes its part vanish
// together with its separator.
const Json IPERF3_LISTENER = parse_json(
    R"({"run_type":"server","engine":"iperf3","engine_label":"iPerf 3","domain_id":"","domain_name":"",)"
    R"("transport":"","node_name":"Alpha","protocol":"tcp/udp","profile_name":"iPerf 3 server listener",)"
    R"("mode":"listener"})");

// Takes the record by value, so the shared constants stay unchanged. Existing keys are overwritten
// and new ones added.
Json with(Json record, const Json& keys) {
  for (const auto& item : keys.items()) record[item.key()] = item.value();
  return record;
}

// Removes keys instead of emptying them, because the two cases differ: a missing protocol gives
// "UNKNOWN", an empty one "unnamed".
Json without(Json record, std::initializer_list<const char*> keys) {
  for (const char* key : keys) record.erase(key);
  return record;
}

TEST(MakeRunName, WorkedExamples) {
  // Each unsuitable character becomes its own dash, without merging: the " / " in the profile name
  // turns into "---". The protocol is written in capitals.
  EXPECT_EQ(name_of(VOICE_CLIENT),
            "20250304_050607_iPerf-2_Lab-Net_Fiber_Alpha-to-Bravo_Interactive-voice---VoIP_UDP_time_3f9c0a1e");
  // For a listener the flow part is the node name plus "-listener" instead of source and
  // destination.
  EXPECT_EQ(name_of(IPERF3_LISTENER),
            "20250304_050607_iPerf-3_Test-Mode_Alpha-listener_iPerf-3-server-listener_TCP-UDP_listener_3f9c0a1e");
}

TEST(MakeRunName, FallbacksOfEachPart) {
  const std::string moment = "20250304_050607_";
  struct Row {
    const char* name;
    Json request;
    std::string expected;  // without the time stamp and the suffix
  };
  // Dashes at the ends of a slug do not survive: a transport of " / " comes out empty and is
  // dropped like a missing one. A label of false counts as no label. Other types use their text
  // form, so true gives "True" and a null protocol gives "NONE". The "ü" takes two bytes in UTF-8
  // but yields one dash, so replacement goes by character and not by byte.
  const Row rows[] = {
      {"no transport", without(VOICE_CLIENT, {"transport"}), "iPerf-2_Lab-Net_Alpha-to-Bravo_Interactive-voice---VoIP_UDP_time"},
      {"empty transport", with(VOICE_CLIENT, {{"transport", ""}}),
       "iPerf-2_Lab-Net_Alpha-to-Bravo_Interactive-voice---VoIP_UDP_time"},
      {"transport of signs only", with(VOICE_CLIENT, {{"transport", " / "}}),
       "iPerf-2_Lab-Net_Alpha-to-Bravo_Interactive-voice---VoIP_UDP_time"},
      {"engine id without a label", without(VOICE_CLIENT, {"engine_label"}),
       "iperf2_Lab-Net_Fiber_Alpha-to-Bravo_Interactive-voice---VoIP_UDP_time"},
      {"no engine at all", with(without(VOICE_CLIENT, {"engine"}), {{"engine_label", false}}),
       "iPerf_Lab-Net_Fiber_Alpha-to-Bravo_Interactive-voice---VoIP_UDP_time"},
      {"test mode without a domain name", with(VOICE_CLIENT, {{"domain_name", ""}, {"test_mode", "adhoc"}}),
       "iPerf-2_adhoc_Fiber_Alpha-to-Bravo_Interactive-voice---VoIP_UDP_time"},
      {"neither domain name nor test mode", without(VOICE_CLIENT, {"domain_name"}),
       "iPerf-2_Test-Mode_Fiber_Alpha-to-Bravo_Interactive-voice---VoIP_UDP_time"},
      {"no nodes", without(VOICE_CLIENT, {"source_node", "destination_node"}),
       "iPerf-2_Lab-Net_Fiber_Source-to-Destination_Interactive-voice---VoIP_UDP_time"},
      {"listener without a node", without(IPERF3_LISTENER, {"node_name"}),
       "iPerf-3_Test-Mode_Node-listener_iPerf-3-server-listener_TCP-UDP_listener"},
      {"listener ignores the client nodes", with(IPERF3_LISTENER, {{"source_node", "X"}, {"destination_node", "Y"}}),
       "iPerf-3_Test-Mode_Alpha-listener_iPerf-3-server-listener_TCP-UDP_listener"},
      {"no profile", without(VOICE_CLIENT, {"profile_name"}), "iPerf-2_Lab-Net_Fiber_Alpha-to-Bravo_Custom_UDP_time"},
      {"no protocol", without(VOICE_CLIENT, {"protocol"}),
       "iPerf-2_Lab-Net_Fiber_Alpha-to-Bravo_Interactive-voice---VoIP_UNKNOWN_time"},
      {"empty protocol", with(VOICE_CLIENT, {{"protocol", ""}}),
       "iPerf-2_Lab-Net_Fiber_Alpha-to-Bravo_Interactive-voice---VoIP_unnamed_time"},
      {"protocol null is its text form", with(VOICE_CLIENT, {{"protocol", nullptr}}),
       "iPerf-2_Lab-Net_Fiber_Alpha-to-Bravo_Interactive-voice---VoIP_NONE_time"},
      {"no mode", without(VOICE_CLIENT, {"mode"}),
       "iPerf-2_Lab-Net_Fiber_Alpha-to-Bravo_Interactive-voice---VoIP_UDP_mode"},
      {"values of other types as text", with(VOICE_CLIENT, {{"source_node", 42}, {"destination_node", true}}),
       "iPerf-2_Lab-Net_Fiber_42-to-True_Interactive-voice---VoIP_UDP_time"},
      {"names beyond ASCII", with(VOICE_CLIENT, {{"source_node", "Zürich Ost"}}),
       "iPerf-2_Lab-Net_Fiber_Z-rich-Ost-to-Bravo_Interactive-voice---VoIP_UDP_time"},
      {"an empty request", Json::object(), "iPerf_Test-Mode_Source-to-Destination_Custom_UNKNOWN_mode"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(name_of(row.request), moment + row.expected + "_3f9c0a1e");
  }
}

TEST(MakeRunName, BaseCutAt211Characters) {
  // 64 characters is the slug limit, so these values pass uncut and fill their parts completely.
  const std::string engine(64, 'e');
  const std::string transport(64, 't');
  // 15 + 1 + 64 + 1 + 64 + 1 + 64 = 210 characters, so the cut falls right after the next "_".
  Json request =
      with(VOICE_CLIENT, {{"engine_label", engine}, {"domain_name", std::string(64, 'd')}, {"transport", transport}});
  std::string name = name_of(request);
  // The cut keeps the trailing "_" of the base, and the suffix brings its own, hence the two in a
  // row.
  EXPECT_EQ(name, "20250304_050607_" + engine + "_" + std::string(64, 'd') + "_" + transport + "__3f9c0a1e");
  // 211 characters of base plus 9 for "_" and eight hex digits make 220.
  EXPECT_EQ(name.size(), 220u);

  // One character less in the domain moves the cut inside the flow part.
  request["domain_name"] = std::string(63, 'd');
  name = name_of(request);
  // The first three parts now end at 209 characters, which leaves room for "_" and the "A" of
  // "Alpha".
  EXPECT_EQ(name, "20250304_050607_" + engine + "_" + std::string(63, 'd') + "_" + transport + "_A_3f9c0a1e");
  EXPECT_EQ(name.size(), 220u);

  // Slugs keep at most 64 characters of a longer value.
  request["domain_name"] = std::string(100, 'd');
  EXPECT_EQ(name_of(request).size(), 220u);
}

TEST(MakeRunName, SameRequestInTheSameSecondDiffersInTheSuffixOnly) {
  unsigned char next = 0;
  // Fills the whole buffer with one value and steps once per call. The expected suffixes therefore
  // also require that one name asks for random bytes exactly once.
  auto counting = [&next](unsigned char* buffer, std::size_t size) {
    for (std::size_t index = 0; index < size; ++index) buffer[index] = next;
    ++next;
  };
  const std::string first = make_run_name(VOICE_CLIENT, naming_moment, counting);
  const std::string second = make_run_name(VOICE_CLIENT, naming_moment, counting);
  EXPECT_EQ(first.substr(first.size() - 9), "_00000000");
  EXPECT_EQ(second.substr(second.size() - 9), "_01010101");
  // Dropping 8 characters leaves the "_" in place, so everything before the hex digits is
  // compared.
  EXPECT_EQ(first.substr(0, first.size() - 8), second.substr(0, second.size() - 8));
}

TEST(MakeRunName, RealClockAndRandomSource) {
  const Regex shape(R"([0-9]{8}_[0-9]{6}_iPerf-2_Lab-Net_Fiber_Alpha-to-Bravo_Interactive-voice---VoIP_UDP_time_[0-9a-f]{8})");
  const std::string first = make_run_name(VOICE_CLIENT);
  const std::string second = make_run_name(VOICE_CLIENT);
  EXPECT_TRUE(shape.full_match(first)) << first;
  EXPECT_TRUE(shape.full_match(second)) << second;
  // With four random bytes, two equal suffixes have a chance of about one in four billion.
  EXPECT_NE(first.substr(first.size() - 8), second.substr(second.size() - 8));
}

TEST(CommandDisplay, QuotingOfTheWindowsCRuntime) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::string line;
  };
  // A space, a tab or an empty argument causes quoting. Backslashes are doubled only in front of a
  // quote sign, including the closing one: two backslashes and a quote become four, plus one that
  // escapes the quote. Masking comes before quoting, which is why a key with spaces ends up
  // without quotes. The mask is eight stars for any key length, even zero, and applies only where
  // the argument begins with "--permit-key=".
  const Row rows[] = {
      {"no arguments", {}, ""},
      {"one plain argument", {"-s"}, "-s"},
      {"arguments joined by one space", {"iperf3", "-c", "10.0.0.1"}, "iperf3 -c 10.0.0.1"},
      {"empty argument", {"-x", ""}, "-x \"\""},
      {"space in a folder name", {"C:\\Program Files\\iperf3.exe", "-s"}, "\"C:\\Program Files\\iperf3.exe\" -s"},
      {"tab causes quoting", {"a\tb"}, "\"a\tb\""},
      {"line break alone does not", {"a\nb"}, "a\nb"},
      {"quote without a space", {"a\"b"}, "a\\\"b"},
      {"quotes inside a quoted argument", {"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {"backslashes before a quote doubled", {"a\\\\\"b"}, "a\\\\\\\\\\\"b"},
      {"backslash in the middle unchanged", {"a\\b c"}, "\"a\\b c\""},
      {"trailing backslash without a space", {"C:\\dir\\"}, "C:\\dir\\"},
      {"trailing backslash with a space doubled", {"C:\\my dir\\"}, "\"C:\\my dir\\\\\""},
      {"trailing backslashes with a space doubled", {"x y\\\\"}, "\"x y\\\\\\\\\""},
      {"permit key masked", {"iperf", "-s", "--permit-key=S3cret.Key"}, "iperf -s --permit-key=********"},
      {"permit key with spaces still masked plainly", {"--permit-key=a b c"}, "--permit-key=********"},
      {"empty permit key masked", {"--permit-key="}, "--permit-key=********"},
      {"option without its sign shown", {"--permit-key", "abcd"}, "--permit-key abcd"},
      {"prefix elsewhere shown", {"x--permit-key=abcd"}, "x--permit-key=abcd"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(command_display(row.arguments), row.line);
  }
}

TEST(CommandDisplay, ArgumentListItselfIsUnchanged) {
  const std::vector<std::string> arguments = {"/usr/bin/iperf", "-s", "-p", "5001", "--permit-key=S3cret.Key"};
  const std::vector<std::string> copy = arguments;
  EXPECT_EQ(command_display(arguments), "/usr/bin/iperf -s -p 5001 --permit-key=********");
  // Masking is for display only; the list has to keep the real key because the engine is started
  // with it.
  EXPECT_EQ(arguments, copy);
  EXPECT_EQ(command_display({"/usr/bin/iperf", "-s", "-p", "5001"}), "/usr/bin/iperf -s -p 5001");
}

TEST(MaskPermitKey, TheEnginesOwnOutputLines) {
  const std::vector<std::string> command = {"/usr/bin/iperf", "-s", "-p", "5001", "--permit-key=secretKEY123"};
  struct Row {
    const char* name;
    std::string line;
    std::string masked;
  };
  // Every occurrence is replaced, not just the first, so the doubled key becomes sixteen stars.
  const Row rows[] = {
      {"the key line", "Permit key is 'secretKEY123' (timeout in 20.0 seconds)",
       "Permit key is '********' (timeout in 20.0 seconds)"},
      {"a stream id",
       "[secretKEY123(1)] 0.0000-1.0000 sec  1.64 GBytes  14.1 Gbits/sec",
       "[********(1)] 0.0000-1.0000 sec  1.64 GBytes  14.1 Gbits/sec"},
      {"twice in one line", "secretKEY123secretKEY123", "****************"},
      {"a line without the key", "Server listening on TCP port 5001", "Server listening on TCP port 5001"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(mask_permit_key(row.line, command), row.masked);
  }
  // The key to look for comes from the command. Without that option the line passes unchanged,
  // even though its wording announces a key.
  EXPECT_EQ(mask_permit_key("Permit key is 'secretKEY123'", {"/usr/bin/iperf", "-s"}), "Permit key is 'secretKEY123'");
}

}  // namespace
}  // namespace skymeter::engines
