// libFuzzer target for the public server directory documents. The input is read two ways: as the
// list service's reply (an array of items, or the `servers` of a record) it goes through the
// normaliser into a directory record and its stored text, exactly as a refresh would write it; and
// as a stored copy it is loaded from a file of this target's scratch folder, as every settings
// reply does. Loading never fails; every entry has its 15 members in order with a host of the host
// pattern; a refreshed record's text reads back to the same record, and loading it keeps every
// entry in order; a stored entry may lose what only the list service's names carry on its first
// load, but loads back unchanged after that; and the host look-up finds a refreshed host.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"
#include "config/paths.hpp"
#include "config/patterns.hpp"
#include "fuzz_support.hpp"
#include "network/public_servers.hpp"

namespace {

using skymeter::Json;
using skymeter::fuzzing::fail;
namespace network = skymeter::network;

constexpr const char* TARGET = "public_servers_fuzz";
constexpr const char* ENTRY_MEMBERS[] = {"id",        "engine",    "host",           "ports",          "country_code",
                                         "city",      "provider",  "continent",      "protocols",      "supports_reverse",
                                         "ip_versions", "options", "advertised_gbps", "advertised_rate", "status"};

struct Fixture {
  skymeter::fuzzing::ScratchFolder folder;
  skymeter::config::FolderPaths paths;

  Fixture() {
    paths.STATE_ROOT = folder.path();
    paths.PUBLIC_SERVERS_PATH = folder.path() / "public_servers.json";
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

bool in_order(const Json& list, std::initializer_list<const char*> allowed) {
  if (!list.is_array()) return false;
  auto next = allowed.begin();
  for (const Json& value : list) {
    while (next != allowed.end() && value != *next) ++next;
    if (next == allowed.end()) return false;
    ++next;
  }
  return true;
}

void check_entry(const Json& entry) {
  const std::string text = skymeter::to_wire_json(entry);
  if (!entry.is_object() || entry.size() != std::size(ENTRY_MEMBERS)) fail(TARGET, "an entry without its 15 members", text);
  std::size_t index = 0;
  for (auto member = entry.begin(); member != entry.end(); ++member, ++index) {
    if (member.key() != ENTRY_MEMBERS[index]) fail(TARGET, "entry members out of order", text);
  }
  const std::string& host = entry["host"].get_ref<const std::string&>();
  if (host.empty() || !skymeter::config::patterns().HOST_RE.full_match(host)) fail(TARGET, "an entry host off the pattern", text);
  if (entry["engine"] != "iperf3" || !entry["ports"].is_object()) fail(TARGET, "an entry engine or ports record", text);
  if (!in_order(entry["protocols"], {"tcp", "udp"}) || !in_order(entry["options"], {"-R", "-u", "-6"})) {
    fail(TARGET, "entry protocols or options", text);
  }
  if (skymeter::code_point_length(entry["country_code"].get<std::string>()) > 2) fail(TARGET, "a long country code", text);
  const Json& gbps = entry["advertised_gbps"];
  if (!gbps.is_null() && !(gbps.is_number_float() && std::isfinite(gbps.get<double>()))) {
    fail(TARGET, "advertised_gbps is no finite real number", text);
  }
  if (!entry["supports_reverse"].is_boolean() || !entry["status"].is_string()) fail(TARGET, "entry flags", text);
  if (network::public_server_ports(entry).size() > 65535) fail(TARGET, "more ports than there are", text);
}

// Normalising can fail only as an other failure (protocols that cannot be walked).
std::optional<Json> normalized(const Json& item) {
  try {
    return network::normalize_public_server(item);
  } catch (const skymeter::Error& error) {
    if (error.kind() != skymeter::ErrorKind::other_failure) fail(TARGET, "normalising failed wrongly", error.message());
    return std::nullopt;
  }
}

Json load_text(std::string_view text) {
  const Fixture& fixed = fixture();
  skymeter::fuzzing::write_file(fixed.paths.PUBLIC_SERVERS_PATH, text);
  return network::load_public_servers(fixed.paths);
}

void check_loaded(const Json& directory) {
  if (!directory.is_object() || !directory.contains("servers") || !directory["servers"].is_array()) {
    fail(TARGET, "a loaded directory without its servers list", skymeter::to_wire_json(directory));
  }
  for (const Json& entry : directory["servers"]) {
    check_entry(entry);
    // A loaded entry may lose what only the list service's member names carry, once; after that
    // every load reads it back unchanged.
    const std::optional<Json> stored = normalized(entry);
    if (!stored) fail(TARGET, "a loaded entry is rejected when it is loaded again", skymeter::to_wire_json(entry));
    const std::optional<Json> again = normalized(*stored);
    if (!again || *again != *stored) {
      fail(TARGET, "a stored entry changes when it is loaded again",
           skymeter::to_wire_json(*stored) + "\n" + (again ? skymeter::to_wire_json(*again) : std::string("rejected")));
    }
  }
  (void)network::public_servers_file_text(directory);
}

void check_list(const Json& list) {
  std::vector<Json> entries;
  try {
    entries = network::public_server_entries(list);
  } catch (const skymeter::Error& error) {
    if (error.kind() != skymeter::ErrorKind::other_failure) fail(TARGET, "a list failed wrongly", error.message());
    return;
  }
  for (const Json& entry : entries) check_entry(entry);
  const Json record = network::public_servers_record(skymeter::config::PUBLIC_SERVERS_URL, "2026-01-01T00:00:00Z", entries);
  const std::string text = network::public_servers_file_text(record);
  if (!skymeter::is_valid_utf8(text) || text.empty() || text.back() != '\n') fail(TARGET, "a stored text that is no UTF-8 line", text);
  if (skymeter::parse_json(text) != record) fail(TARGET, "a stored text reads back to another record", text);

  const Json loaded = load_text(text);
  check_loaded(loaded);
  if (loaded["servers"].size() != entries.size()) fail(TARGET, "loading a refreshed list loses entries", text);
  for (std::size_t index = 0; index < entries.size(); ++index) {
    if (loaded["servers"][index]["id"] != entries[index]["id"]) fail(TARGET, "loading a refreshed list reorders it", text);
  }
  if (!entries.empty()) {
    const Json& host = entries.front()["host"];
    if (!network::public_server_by_host(host, fixture().paths)) fail(TARGET, "a stored host is not found", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = skymeter::fuzzing::input_text(data, size);
  check_loaded(load_text(input));

  Json document;
  try {
    document = skymeter::parse_json(input);
  } catch (const skymeter::Error&) {
    return 0;
  }
  if (document.is_array()) check_list(document);
  if (document.is_object() && document.contains("servers")) check_list(document["servers"]);
  return 0;
}
