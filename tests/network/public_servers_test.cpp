/*
 * Checks how list items become directory entries and how a directory is loaded, searched and
 * written as text. normalize_public_server turns one item into a full entry or nothing, using
 * rules such as the port range and advertised rate readers tested first. public_server_entries
 * applies it to a whole reply, and load_public_servers applies it to the downloaded copy, then the
 * packaged one, and ends with an empty record. public_server_by_host searches what that load
 * returns. Most tests are tables whose rows hold an input and its expected result, often compared
 * as JSON text so that member order and number form count too.
 */
#include "network/public_servers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::network {
namespace {

Json json(std::string_view text) { return parse_json(text); }
// Comparing text rather than values makes the order of members matter and tells 10.0 from 10.
std::string wire(const Json& value) { return to_wire_json(value); }

std::string fixture_path(std::string_view name) {
  return std::string(SKYMETER_TEST_DATA_DIR) + "/network/" + std::string(name);
}

// A folder pair standing in for the state folder and the program folder.
struct DirectoryFolders {
  // Both copies live below this one folder, so each DirectoryFolders is independent of the others.
  // The program folder is made at once, the state folder only by write_downloaded, so a test
  // without a download also has no state folder.
  testing::TempFolder root;
  config::FolderPaths paths;

  DirectoryFolders() {
    paths.STATE_ROOT = root / "state";
    paths.PUBLIC_SERVERS_PATH = paths.STATE_ROOT / "public_servers.json";
    paths.APP_ROOT = root / "program";
    paths.PACKAGED_PUBLIC_SERVERS_PATH = paths.APP_ROOT / "public_servers.json";
    platform::create_directories(paths.APP_ROOT);
  }
  void write_downloaded(std::string_view text) const {
    platform::create_directories(paths.STATE_ROOT);
    platform::write_file(paths.PUBLIC_SERVERS_PATH, text);
  }
  void write_packaged(std::string_view text) const { platform::write_file(paths.PACKAGED_PUBLIC_SERVERS_PATH, text); }
};

struct PortRangeCase {
  const char* name;
  Json value;
  std::optional<std::string> expected;  // wire text of the range
};

// A JSON number counts only if it is whole: 5201 gives a range of one port, 5201.0 gives nothing.
// Digits too long for 64 bits must also give nothing rather than fail or wrap round to a port that
// looks valid.
TEST(PublicServerPortRange, ReadsOneOrTwoRunsOfDigitsInRange) {
  const PortRangeCase cases[] = {
      {"single port", "5201", R"({"start":5201,"end":5201})"},
      {"range with spaces", " 5201 - 5210 ", R"({"start":5201,"end":5210})"},
      {"leading zero", "05201", R"({"start":5201,"end":5201})"},
      {"whole JSON number", 5201, R"({"start":5201,"end":5201})"},
      {"highest port", "65535", R"({"start":65535,"end":65535})"},
      {"real JSON number", 5201.0, std::nullopt},
      {"reversed range", "5210-5201", std::nullopt},
      {"zero", "0", std::nullopt},
      {"above the highest port", "65536", std::nullopt},
      {"comma list", "5201,5202", std::nullopt},
      {"open range", "5201-", std::nullopt},
      {"empty text", "", std::nullopt},
      {"null", nullptr, std::nullopt},
      {"digits beyond 64 bits", "99999999999999999999999", std::nullopt},
      {"letters", "port 5201", std::nullopt},
  };
  for (const PortRangeCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::optional<Json> range = _parse_port_range(row.value);
    // Stops the test when just one side has a value, because the comparison below reads both.
    ASSERT_EQ(range.has_value(), row.expected.has_value());
    if (range) {
      EXPECT_EQ(wire(*range), *row.expected);
    }
  }
}

struct RateCase {
  const char* name;
  Json value;
  std::optional<double> expected;
};

// The numbers in a text are compared, not combined: "2x10" holds 2 and 10 and gives 10, not 20. A
// minus sign is not part of a number, so "-5" gives 5. A 1 with 400 zeros is beyond the range of a
// double, and the result is no rate rather than infinity.
TEST(PublicServerAdvertisedRate, TakesTheLargestNumberInTheText) {
  const RateCase cases[] = {
      {"plain number text", "10", 10.0},
      {"bonded links", "2x10", 10.0},
      {"two speeds", "40/100", 100.0},
      {"with a unit", "1.5 Gbps", 1.5},
      {"minus sign ignored", "-5", 5.0},
      {"whole JSON number", 25, 25.0},
      {"real JSON number", 2.5, 2.5},
      {"empty text", "", std::nullopt},
      {"zero counts as empty", 0, std::nullopt},
      {"null", nullptr, std::nullopt},
      {"no digits", "fast", std::nullopt},
      {"too many digits to be finite", "1" + std::string(400, '0'), std::nullopt},
  };
  for (const RateCase& row : cases) {
    SCOPED_TRACE(row.name);
    // Exact comparison works here because the expected rates, such as 1.5 and 2.5, have exact
    // binary forms.
    EXPECT_EQ(_rate_gbps(row.value), row.expected);
  }
}

// Pins all fifteen members and their order. The id joins the host with the first port of the
// range, "-u" adds udp to tcp, "-R" sets supports_reverse, and without "-6" the address versions
// are just 4. The rate is kept twice, as the number 10.0 and as the published text "2x10".
TEST(PublicServerNormalisation, AListServiceItemBecomesAFullEntry) {
  Json item = json(R"({"IP/HOST": "102.214.66.39", "PORT": "5201-5210", "OPTIONS": "-R,-u", "GB/S": "2x10",
                       "CONTINENT": "Africa", "COUNTRY": "GH", "SITE": "Accra", "PROVIDER": "DATAPACKET"})");

  std::optional<Json> entry = normalize_public_server(item);

  ASSERT_TRUE(entry);
  EXPECT_EQ(wire(*entry),
            R"({"id":"102.214.66.39:5201","engine":"iperf3","host":"102.214.66.39",)"
            R"("ports":{"start":5201,"end":5210},"country_code":"GH","city":"Accra","provider":"DATAPACKET",)"
            R"("continent":"Africa","protocols":["tcp","udp"],"supports_reverse":true,"ip_versions":[4],)"
            R"("options":["-R","-u"],"advertised_gbps":10.0,"advertised_rate":"2x10","status":"listed"})");
}

struct RejectCase {
  const char* name;
  const char* item;
};

// An item without a usable host or ports gives an empty result, not an exception, so one bad item
// need not spoil a list. IPv6 addresses are refused in brackets, while the field rules below
// accept them bare.
TEST(PublicServerNormalisation, RejectsItemsWithoutAUsableHostOrPorts) {
  const RejectCase cases[] = {
      {"no host at all", R"({"PORT": "5201"})"},
      {"empty host", R"({"IP/HOST": "", "PORT": "5201"})"},
      {"host of white space", R"({"IP/HOST": "   ", "PORT": "5201"})"},
      {"host with a space", R"({"IP/HOST": "iperf example.net", "PORT": "5201"})"},
      {"host with a slash", R"({"IP/HOST": "iperf.example.net/x", "PORT": "5201"})"},
      {"host with a non-ASCII letter", R"({"IP/HOST": "iperf.exämple.net", "PORT": "5201"})"},
      {"IPv6 in brackets", R"({"IP/HOST": "[2001:db8::1]", "PORT": "5201"})"},
      {"no ports", R"({"IP/HOST": "iperf.example.net"})"},
      {"invalid port text and no own ports", R"({"IP/HOST": "iperf.example.net", "PORT": "5201-"})"},
      {"own ports not an object", R"({"host": "iperf.example.net", "ports": [5201]})"},
  };
  for (const RejectCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(normalize_public_server(json(row.item)), std::nullopt);
  }
  // A JSON value that is not an object is refused in the same way.
  EXPECT_EQ(normalize_public_server(json(R"("iperf.example.net")")), std::nullopt);
}

// The expected value is JSON text, so a string carries its quotes and a missing rate reads as
// null.
struct FieldCase {
  const char* name;
  const char* item;
  const char* field;
  const char* expected;  // wire text of the field
};

// An item may use the list service's names or the entry's own, and the fallback differs by field.
// An empty IP/HOST gives way to host, but an empty OPTIONS still overrides supports_reverse, and a
// null GB/S still overrides advertised_gbps. An empty GB/S lets speed supply the rate text, yet
// not the number.
TEST(PublicServerNormalisation, FieldsFollowTheirRules) {
  // Order matters in two rules. The country is upper-cased before it is cut to two letters, so
  // "ßa" becomes "SSA" and then "SS". The tcp default for protocols looks at the stored list
  // before filtering: an empty list becomes tcp, but a list holding just "sctp" ends up empty.
  // Protocols given as the text "tcp" are walked letter by letter, and no single letter is a
  // protocol.
  const FieldCase cases[] = {
      {"host trimmed", R"({"IP/HOST": "  iperf.example.net ", "PORT": "5201"})", "host", R"("iperf.example.net")"},
      {"host from own member when IP/HOST is empty", R"({"IP/HOST": "", "host": "node-a", "PORT": "5201"})", "host",
       R"("node-a")"},
      {"IPv6 without brackets", R"({"IP/HOST": "2001:db8::1", "PORT": "5201"})", "host", R"("2001:db8::1")"},
      {"IPv6 with a zone", R"({"IP/HOST": "fe80::1%eth0", "PORT": "5201"})", "host", R"("fe80::1%eth0")"},
      {"id from host and start", R"({"IP/HOST": "h.example", "PORT": " 9201 - 9240 "})", "id", R"("h.example:9201")"},
      {"own ports taken unchanged", R"({"host": "h", "PORT": "5210-5201", "ports": {"end": "x", "start": 7}})", "ports",
       R"({"end":"x","start":7})"},
      {"empty own ports object accepted", R"({"host": "h", "ports": {}})", "ports", "{}"},
      {"id without a start", R"({"host": "h", "ports": {}})", "id", R"("h:")"},
      {"options in fixed order", R"({"host": "h", "PORT": "1", "OPTIONS": "-6,-R"})", "options", R"(["-R","-6"])"},
      {"options trimmed and empty pieces dropped", R"({"host": "h", "PORT": "1", "OPTIONS": " -R , -u ,, "})",
       "options", R"(["-R","-u"])"},
      {"unknown options left out", R"({"host": "h", "PORT": "1", "OPTIONS": "-Z,-u"})", "options", R"(["-u"])"},
      {"own options never read", R"({"host": "h", "PORT": "1", "options": ["-R"]})", "options", "[]"},
      {"udp from -u", R"({"host": "h", "PORT": "1", "OPTIONS": " -R , -u ,, "})", "protocols", R"(["tcp","udp"])"},
      {"tcp only without -u", R"({"host": "h", "PORT": "1", "OPTIONS": "-6,-R"})", "protocols", R"(["tcp"])"},
      {"own protocols lowered, ordered, collapsed", R"({"host": "h", "PORT": "1", "protocols": ["UDP", "tcp", "udp"]})",
       "protocols", R"(["tcp","udp"])"},
      {"own protocols other values dropped", R"({"host": "h", "PORT": "1", "protocols": ["sctp"]})", "protocols", "[]"},
      {"own protocols as text walk letters", R"({"host": "h", "PORT": "1", "protocols": "tcp"})", "protocols", "[]"},
      {"own protocols object gives its names", R"({"host": "h", "PORT": "1", "protocols": {"UDP": 1}})", "protocols",
       R"(["udp"])"},
      {"stored empty protocols become tcp", R"({"host": "h", "PORT": "1", "protocols": []})", "protocols",
       R"(["tcp"])"},
      {"reverse from -R", R"({"host": "h", "PORT": "1", "OPTIONS": "-R"})", "supports_reverse", "true"},
      {"empty OPTIONS wins over own flag", R"({"host": "h", "PORT": "1", "OPTIONS": "", "supports_reverse": true})",
       "supports_reverse", "false"},
      {"own flag without OPTIONS", R"({"host": "h", "PORT": "1", "supports_reverse": true})", "supports_reverse",
       "true"},
      {"own flag text false is true", R"({"host": "h", "PORT": "1", "supports_reverse": "false"})", "supports_reverse",
       "true"},
      {"no flag at all", R"({"host": "h", "PORT": "1"})", "supports_reverse", "false"},
      {"IPv6 from -6", R"({"host": "h", "PORT": "1", "OPTIONS": "-6,-R"})", "ip_versions", "[4,6]"},
      {"IPv4 only", R"({"host": "h", "PORT": "1", "OPTIONS": "-R"})", "ip_versions", "[4]"},
      {"own ip_versions unchanged", R"({"host": "h", "PORT": "1", "ip_versions": ["6"]})", "ip_versions", R"(["6"])"},
      {"country upper-cased and cut", R"({"host": "h", "PORT": "1", "COUNTRY": "usa"})", "country_code", R"("US")"},
      {"country not trimmed", R"({"host": "h", "PORT": "1", "COUNTRY": " us"})", "country_code", R"(" U")"},
      {"country from own member", R"({"host": "h", "PORT": "1", "country_code": "de"})", "country_code", R"("DE")"},
      {"country full upper-case mapping", R"({"host": "h", "PORT": "1", "COUNTRY": "ßa"})", "country_code", R"("SS")"},
      {"country may be empty", R"({"host": "h", "PORT": "1"})", "country_code", R"("")"},
      {"city from SITE trimmed", R"({"host": "h", "PORT": "1", "SITE": " Accra "})", "city", R"("Accra")"},
      {"city from location", R"({"host": "h", "PORT": "1", "location": "Oslo"})", "city", R"("Oslo")"},
      {"continent from region", R"({"host": "h", "PORT": "1", "region": "Europe"})", "continent", R"("Europe")"},
      {"provider trimmed", R"({"host": "h", "PORT": "1", "PROVIDER": " Acme "})", "provider", R"("Acme")"},
      {"rate from bonded text", R"({"host": "h", "PORT": "1", "GB/S": "2x10"})", "advertised_gbps", "10.0"},
      {"rate text as published", R"({"host": "h", "PORT": "1", "GB/S": "2x10"})", "advertised_rate", R"("2x10")"},
      {"GB/S null wins by presence", R"({"host": "h", "PORT": "1", "GB/S": null, "advertised_gbps": 40.0})",
       "advertised_gbps", "null"},
      {"GB/S zero gives no number", R"({"host": "h", "PORT": "1", "GB/S": 0})", "advertised_gbps", "null"},
      {"GB/S zero gives no text", R"({"host": "h", "PORT": "1", "GB/S": 0})", "advertised_rate", "null"},
      {"empty GB/S falls back to speed text", R"({"host": "h", "PORT": "1", "GB/S": "", "speed": "10G"})",
       "advertised_rate", R"("10G")"},
      {"empty GB/S gives no number even with speed", R"({"host": "h", "PORT": "1", "GB/S": "", "speed": "10G"})",
       "advertised_gbps", "null"},
      {"status listed by default", R"({"host": "h", "PORT": "1"})", "status", R"("listed")"},
      {"own status kept", R"({"host": "h", "PORT": "1", "status": "OOS"})", "status", R"("OOS")"},
      {"engine always iperf3", R"({"host": "h", "PORT": "1", "engine": "iperf2"})", "engine", R"("iperf3")"},
  };
  for (const FieldCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::optional<Json> entry = normalize_public_server(json(row.item));
    // The rows here are all items that must be accepted, and the check guards the member access
    // below.
    ASSERT_TRUE(entry);
    EXPECT_EQ(wire((*entry)[row.field]), row.expected);
  }
}

// Loading passes stored entries through the normaliser again, so its output must also be valid
// input. Two members do not survive unchanged: options comes back empty because it is read from
// OPTIONS alone, and the rate text is made anew from the number, so "10" returns as "10.0".
TEST(PublicServerNormalisation, AStoredEntryReadsBackWithItsOwnMembers) {
  Json stored = json(R"({"id": "node-a:5201", "engine": "iperf3", "host": "node-a",
                         "ports": {"start": 5201, "end": 5210}, "country_code": "NO", "city": "Oslo",
                         "provider": "Acme", "continent": "Europe", "protocols": ["tcp", "udp"],
                         "supports_reverse": true, "ip_versions": [4, 6], "options": ["-R", "-u", "-6"],
                         "advertised_gbps": 10.0, "advertised_rate": "10", "status": "listed"})");

  std::optional<Json> entry = normalize_public_server(stored);

  ASSERT_TRUE(entry);
  EXPECT_EQ(wire(*entry),
            R"({"id":"node-a:5201","engine":"iperf3","host":"node-a","ports":{"start":5201,"end":5210},)"
            R"("country_code":"NO","city":"Oslo","provider":"Acme","continent":"Europe","protocols":["tcp","udp"],)"
            R"("supports_reverse":true,"ip_versions":[4,6],"options":[],"advertised_gbps":10.0,)"
            R"("advertised_rate":"10.0","status":"listed"})");

  // Without a number there is nothing to make the text from, and the stored text "10" is not used
  // in its place.
  stored["advertised_gbps"] = nullptr;
  EXPECT_EQ(wire((*normalize_public_server(stored))["advertised_rate"]), "null");
}

// A number or boolean cannot be walked and raises an Error, unlike a bad host, which gives an
// empty result. Callers must be ready for both: a refresh fails as a whole, and a load moves on to
// the next copy.
TEST(PublicServerNormalisation, OwnProtocolsThatCannotBeWalkedFail) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"host": "h", "PORT": "1", "protocols": 5})", "Public server protocols must be a list, not an integer"},
      {R"({"host": "h", "PORT": "1", "protocols": 1.5})", "Public server protocols must be a list, not a real number"},
      {R"({"host": "h", "PORT": "1", "protocols": true})", "Public server protocols must be a list, not a boolean"},
  };
  for (const auto& [item, message] : cases) {
    SCOPED_TRACE(item);
    try {
      normalize_public_server(json(item));
      ADD_FAILURE() << "no failure";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), ErrorKind::other_failure);
      EXPECT_EQ(error.message(), message);
    }
  }
}

// Runs the whole export through the normaliser, so real data covers combinations the small tables
// do not. The packaged file is built from the same export and has the same 193 servers.
TEST(PublicServerNormalisation, TheRealExportGivesOneEntryPerServer) {
  Json export_list = parse_json(platform::read_file(fixture_path("listed_iperf3_servers.json")));

  std::vector<Json> entries = public_server_entries(export_list);

  ASSERT_EQ(entries.size(), 193u);
  EXPECT_EQ(wire(entries[0]),
            R"({"id":"160.242.19.254:9201","engine":"iperf3","host":"160.242.19.254",)"
            R"("ports":{"start":9201,"end":9240},"country_code":"AO","city":"Luanda","provider":"Paratus",)"
            R"("continent":"Africa","protocols":["tcp","udp"],"supports_reverse":true,"ip_versions":[4],)"
            R"("options":["-R","-u"],"advertised_gbps":null,"advertised_rate":null,"status":"listed"})");
  // This entry shows the bonded rate from real data: the number is the larger figure, 10.0, while
  // the text stays "2x10".
  EXPECT_EQ(wire(entries[3]["advertised_gbps"]), "10.0");
  EXPECT_EQ(wire(entries[3]["advertised_rate"]), R"("2x10")");
  for (const Json& entry : entries) {
    SCOPED_TRACE(wire(entry["id"]));
    // A refused field must still appear, as null or empty, so that each entry has the same fifteen
    // members.
    EXPECT_EQ(entry.size(), 15u);
    EXPECT_FALSE(public_server_ports(entry).empty());
  }
}

// Two of the seven elements remain, in the order of the reply. A text, a number, a null and a list
// are dropped for not being objects, and one object is dropped for its empty host.
TEST(PublicServerNormalisation, EntriesOfAReplyKeepOnlyObjectsThatNormalise) {
  Json reply = json(R"([{"IP/HOST": "a", "PORT": "1"}, "text", 5, null, {"IP/HOST": "", "PORT": "1"},
                        [], {"IP/HOST": "b", "PORT": "2"}])");

  std::vector<Json> entries = public_server_entries(reply);

  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["id"], "a:1");
  EXPECT_EQ(entries[1]["id"], "b:2");
}

// An empty list of ports stands for a range that is missing or not valid.
struct PortsCase {
  const char* name;
  const char* server;
  std::vector<int> expected;
};

// This reader is more lenient than _parse_port_range because an entry's own ports are stored
// unchanged. Bounds may be texts with spaces around them or reals, which are cut to whole numbers:
// 5201.9 to 5202.2 gives 5201 and 5202. Booleans are refused rather than read as 1. A real as
// large as 1e300 has to be refused before it is converted, since C++ leaves such a conversion to
// an integer undefined.
TEST(PublicServerPorts, ListsEveryPortOfAValidRange) {
  const PortsCase cases[] = {
      {"range",
       R"({"ports": {"start": 5201, "end": 5210}})",
       {5201, 5202, 5203, 5204, 5205, 5206, 5207, 5208, 5209, 5210}},
      {"texts", R"({"ports": {"start": "5201", "end": " 5201 "}})", {5201}},
      {"reals truncated", R"({"ports": {"start": 5201.9, "end": 5202.2}})", {5201, 5202}},
      {"highest port", R"({"ports": {"start": 65535, "end": 65535}})", {65535}},
      {"missing ports", R"({"host": "h"})", {}},
      {"missing end", R"({"ports": {"start": 5201}})", {}},
      {"start zero", R"({"ports": {"start": 0, "end": 5}})", {}},
      {"end above the highest port", R"({"ports": {"start": 65535, "end": 65536}})", {}},
      {"start after end", R"({"ports": {"start": 5202, "end": 5201}})", {}},
      {"text that is no number", R"({"ports": {"start": "x", "end": "5201"}})", {}},
      {"null bound", R"({"ports": {"start": null, "end": 5201}})", {}},
      {"boolean bound", R"({"ports": {"start": true, "end": true}})", {}},
      {"huge real", R"({"ports": {"start": 1, "end": 1e300}})", {}},
      {"ports not an object", R"({"ports": [5201, 5202]})", {}},
      {"server not an object", R"("node-a")", {}},
  };
  for (const PortsCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(public_server_ports(json(row.server)), row.expected);
  }
}

// The two copies differ in host and date, so a result shows which file it came from. This one has
// the shape of stored entries, while the packaged one uses the list service's names, and loading
// accepts both.
const char* kDownloadedCopy = R"({
  "source": "https://lists.example/servers.json",
  "source_home": "https://lists.example/",
  "retrieved_at": "2026-01-05T10:00:00Z",
  "servers": [
    {"host": "downloaded.example", "ports": {"start": 5201, "end": 5201}}
  ]
})";
const char* kPackagedCopy = R"({"retrieved_at": "2026-02-11T00:00:00Z",
  "servers": [{"IP/HOST": "packaged.example", "PORT": "5201"}]})";

// Joins the hosts with commas in the order served, and gives an empty text for a directory without
// servers.
std::string served_hosts(const Json& directory) {
  std::string hosts;
  for (const Json& entry : directory["servers"]) hosts += (hosts.empty() ? "" : ",") + entry["host"].get<std::string>();
  return hosts;
}

// A copy without a value is not written at all, which differs from a file that exists with bad
// content.
struct LoadCase {
  const char* name;
  std::optional<std::string> downloaded;
  std::optional<std::string> packaged;
  const char* expected_hosts;
  const char* expected_retrieved_at;  // wire text
};

// What decides is whether a copy can be read as a directory, not whether it has servers. Broken
// JSON, a wrong shape, an element that is not an object or protocols that cannot be walked make
// the load turn to the packaged copy. A list that is empty, or whose entries are all refused for
// their host, still serves, so the user gets no servers although the packaged copy has one.
TEST(PublicServerLoading, TakesTheFirstUsableCopy) {
  const LoadCase cases[] = {
      {"downloaded copy serves", kDownloadedCopy, kPackagedCopy, "downloaded.example", R"("2026-01-05T10:00:00Z")"},
      {"packaged copy when nothing was downloaded", std::nullopt, kPackagedCopy, "packaged.example",
       R"("2026-02-11T00:00:00Z")"},
      {"empty record when neither exists", std::nullopt, std::nullopt, "", "null"},
      {"downloaded copy not JSON", "{not json", kPackagedCopy, "packaged.example", R"("2026-02-11T00:00:00Z")"},
      {"downloaded copy with a byte-order mark", "\xEF\xBB\xBF" + std::string(kDownloadedCopy), kPackagedCopy,
       "packaged.example", R"("2026-02-11T00:00:00Z")"},
      {"downloaded copy not UTF-8",
       R"({"servers": [{"host": "h)"
       "\xff"
       R"(", "PORT": "1"}]})",
       kPackagedCopy, "packaged.example", R"("2026-02-11T00:00:00Z")"},
      {"downloaded copy is a list", R"([{"host": "h", "PORT": "1"}])", kPackagedCopy, "packaged.example",
       R"("2026-02-11T00:00:00Z")"},
      {"downloaded servers is an object", R"({"servers": {"host": "h"}})", kPackagedCopy, "packaged.example",
       R"("2026-02-11T00:00:00Z")"},
      {"downloaded copy without servers", R"({"source": "x"})", kPackagedCopy, "packaged.example",
       R"("2026-02-11T00:00:00Z")"},
      {"downloaded element not an object", R"({"servers": [{"host": "h", "PORT": "1"}, "x"]})", kPackagedCopy,
       "packaged.example", R"("2026-02-11T00:00:00Z")"},
      {"downloaded entry with unwalkable protocols", R"({"servers": [{"host": "h", "PORT": "1", "protocols": 7}]})",
       kPackagedCopy, "packaged.example", R"("2026-02-11T00:00:00Z")"},
      {"empty downloaded list serves as it is", R"({"servers": []})", kPackagedCopy, "", "null"},
      {"fully rejected downloaded list serves", R"({"servers": [{"host": ""}]})", kPackagedCopy, "", "null"},
      {"bad downloaded and missing packaged", "{not json", std::nullopt, "", "null"},
      {"bad downloaded and bad packaged", "{not json", "[]", "", "null"},
  };
  for (const LoadCase& row : cases) {
    SCOPED_TRACE(row.name);
    // New folders for each row keep a file written for one row from serving the next.
    DirectoryFolders folders;
    if (row.downloaded) folders.write_downloaded(*row.downloaded);
    if (row.packaged) folders.write_packaged(*row.packaged);

    Json directory = load_public_servers(folders.paths);

    EXPECT_EQ(served_hosts(directory), row.expected_hosts);
    // The null default makes a file without retrieved_at and the empty record, which holds a null,
    // read the same.
    EXPECT_EQ(wire(directory.value("retrieved_at", Json())), row.expected_retrieved_at);
  }
}

// With neither copy present the load still returns a complete record and does not fail. A null
// retrieved_at marks that no list was ever fetched.
TEST(PublicServerLoading, TheEmptyRecordNamesTheListService) {
  DirectoryFolders folders;

  EXPECT_EQ(wire(load_public_servers(folders.paths)),
            R"({"source":"https://export.iperf3serverlist.net/listed_iperf3_servers.json",)"
            R"("source_home":"https://export.iperf3serverlist.net/","retrieved_at":null,"servers":[]})");
}

// Loading replaces the servers list where it stands and keeps the members it does not know. The
// entry with the empty host is dropped, so one of the two servers remains.
TEST(PublicServerLoading, FurtherMembersOfTheFileStayInTheirPlace) {
  DirectoryFolders folders;
  folders.write_downloaded(R"({"note": "kept", "servers": [{"host": "h", "PORT": "1"}, {"host": "", "PORT": "1"}],
                               "source": "s", "extra": [1, 2]})");

  Json directory = load_public_servers(folders.paths);

  std::vector<std::string> keys;
  for (auto entry = directory.begin(); entry != directory.end(); ++entry) keys.push_back(entry.key());
  // Compares the names in sequence, so a JSON type that sorted its members would fail here.
  EXPECT_THAT(keys, ::testing::ElementsAre("note", "servers", "source", "extra"));
  EXPECT_EQ(directory["servers"].size(), 1u);
  EXPECT_EQ(wire(directory["extra"]), "[1,2]");
}

// Two entries match "Node-A" when case is ignored. The id ending in 5201 proves that the earlier
// one was taken, as the later one starts at port 7000.
TEST(PublicServerLookup, FindsTheFirstEntryOfAHostWithoutRegardToCase) {
  DirectoryFolders folders;
  folders.write_downloaded(R"({"servers": [
      {"host": "other", "ports": {"start": 1, "end": 1}},
      {"host": "node-a", "ports": {"start": 5201, "end": 5201}},
      {"host": "NODE-A", "ports": {"start": 7000, "end": 7000}}]})");

  std::optional<Json> found = public_server_by_host("Node-A", folders.paths);

  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["id"], "node-a:5201");
  // An empty or null host finds nothing and raises no error, so a caller can pass on a host that
  // was never set.
  EXPECT_EQ(public_server_by_host("", folders.paths), std::nullopt);
  EXPECT_EQ(public_server_by_host(nullptr, folders.paths), std::nullopt);
  EXPECT_EQ(public_server_by_host("node-b", folders.paths), std::nullopt);
}

// The second copy is written between the lookups and takes effect at once, which would fail if the
// directory were kept in memory. It also hides the packaged copy completely: the two lists are not
// merged.
TEST(PublicServerLookup, ReadsTheFilesAgainAtEveryCall) {
  DirectoryFolders folders;
  folders.write_packaged(kPackagedCopy);
  EXPECT_TRUE(public_server_by_host("packaged.example", folders.paths));

  folders.write_downloaded(kDownloadedCopy);

  EXPECT_FALSE(public_server_by_host("packaged.example", folders.paths));
  EXPECT_TRUE(public_server_by_host("DOWNLOADED.example", folders.paths));
}

// Fixes the layout of the file: two spaces a level, letters such as "ü" written as they are, and a
// line break at the end. The packaged file is compared with this same text, so a change of layout
// means writing that file again as well.
TEST(PublicServerFileText, IsIndentedWithNonAsciiAsItIs) {
  Json record = public_servers_record(
      "https://lists.example/servers.json", "2026-02-11T00:00:00Z",
      {*normalize_public_server(json(R"({"IP/HOST": "h.example", "PORT": "5201", "OPTIONS": "", "GB/S": "10",
                                         "SITE": "Zürich", "COUNTRY": "ch"})"))});

  EXPECT_EQ(public_servers_file_text(record),
            "{\n"
            "  \"source\": \"https://lists.example/servers.json\",\n"
            "  \"source_home\": \"https://export.iperf3serverlist.net/\",\n"
            "  \"retrieved_at\": \"2026-02-11T00:00:00Z\",\n"
            "  \"servers\": [\n"
            "    {\n"
            "      \"id\": \"h.example:5201\",\n"
            "      \"engine\": \"iperf3\",\n"
            "      \"host\": \"h.example\",\n"
            "      \"ports\": {\n"
            "        \"start\": 5201,\n"
            "        \"end\": 5201\n"
            "      },\n"
            "      \"country_code\": \"CH\",\n"
            "      \"city\": \"Zürich\",\n"
            "      \"provider\": \"\",\n"
            "      \"continent\": \"\",\n"
            "      \"protocols\": [\n"
            "        \"tcp\"\n"
            "      ],\n"
            "      \"supports_reverse\": false,\n"
            "      \"ip_versions\": [\n"
            "        4\n"
            "      ],\n"
            "      \"options\": [],\n"
            "      \"advertised_gbps\": 10.0,\n"
            "      \"advertised_rate\": \"10\",\n"
            "      \"status\": \"listed\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
  // An empty list stays on one line as "[]". The source and date are taken as given without a
  // check, while source_home is filled in by public_servers_record.
  EXPECT_EQ(public_servers_file_text(public_servers_record("s", "t", {})),
            "{\n  \"source\": \"s\",\n  \"source_home\": \"https://export.iperf3serverlist.net/\",\n"
            "  \"retrieved_at\": \"t\",\n  \"servers\": []\n}\n");
}

}  // namespace
}  // namespace skymeter::network
