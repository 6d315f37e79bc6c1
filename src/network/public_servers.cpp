/*
 * Keeps a directory of public iperf3 servers: it downloads the list, brings the entries into one
 * uniform shape, stores them as a file and reads them back. A refresh goes from the HTTP reply
 * through normalize_public_server to a record that is written atomically, and nothing is written
 * until the checks on the reply have passed. Loading sends stored entries through the same
 * normalizer, which therefore understands both the directory's member names and the ones it writes
 * itself. Loading treats an unusable file as absent, whereas a failed refresh throws.
 */
#include "network/public_servers.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>

#include "common/errors.hpp"
#include "common/http_client.hpp"
#include "common/numbers.hpp"
#include "common/regex.hpp"
#include "common/text_form.hpp"
#include "common/unicode.hpp"
#include "config/patterns.hpp"
#include "config/validators.hpp"
#include "platform/files.hpp"

namespace skymeter::network {

namespace {

// True for a member that is present even when its value is empty, a difference that
// normalize_public_server relies on for "GB/S" and "OPTIONS".
bool has_member(const Json& item, const char* name) { return item.is_object() && item.contains(name); }

// The first of the members that is not empty, or the empty text.
Json first_non_empty(const Json& item, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const Json& value = json_member(item, name);
    if (!counts_as_empty(value)) return value;
  }
  return Json("");
}

// Splits the text at its commas and drops blank pieces: "-R, -u,,-6" gives "-R", "-u" and "-6".
std::vector<std::string> option_set(const Json& item) {
  std::vector<std::string> options;
  std::string text = text_or_empty(json_member(item, "OPTIONS"));
  std::size_t start = 0;
  // The last piece sets start to one past the size, which ends the loop. A start equal to the
  // size, as after a final comma, is still a valid position for substr.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string piece = trim_unicode(std::string_view(text).substr(start, comma - start));
    if (!piece.empty()) options.push_back(std::move(piece));
    start = comma + 1;
  }
  return options;
}

bool holds(const std::vector<std::string>& values, std::string_view wanted) {
  return std::find(values.begin(), values.end(), wanted) != values.end();
}

// Names the kind for the error of walk_protocols, which has dealt with arrays, objects and strings
// before calling it.
std::string kind_of(const Json& value) {
  if (value.is_boolean()) return "a boolean";
  if (value.is_number_float()) return "a real number";
  return "an integer";
}

// The protocol names a protocols source yields, each in its text form and lower-cased.
std::vector<std::string> walk_protocols(const Json& source) {
  std::vector<std::string> names;
  if (source.is_array()) {
    for (const Json& element : source) names.push_back(to_lower_full(text_form(element)));
  } else if (source.is_object()) {
    for (auto entry = source.begin(); entry != source.end(); ++entry) names.push_back(to_lower_full(entry.key()));
  } else if (source.is_string()) {
    // A text walks as its single characters, and no single character names a protocol.
  } else if (!counts_as_empty(source)) {
    // Ends more than the one entry: during a refresh the error leaves the whole refresh, while
    // read_stored_copy catches it and treats the file as unusable. A value of true reads "not a
    // boolean".
    throw_other_failure("Public server protocols must be a list, not " + kind_of(source));
  }
  return names;
}

// Writes two spaces per level by calling itself for nested values. At depth 0 the members are
// indented by two spaces and the closing bracket by none. Empty objects and arrays take the last
// branch, so they are not spread over lines.
void write_indented(const Json& value, std::size_t depth, std::string& out) {
  const std::string inner(2 * (depth + 1), ' ');
  if (value.is_object() && !value.empty()) {
    out += "{\n";
    for (auto entry = value.begin(); entry != value.end(); ++entry) {
      if (entry != value.begin()) out += ",\n";
      // The key goes through to_wire_json as well, which gives it its quotes and escapes.
      out += inner + to_wire_json(Json(entry.key())) + ": ";
      write_indented(entry.value(), depth + 1, out);
    }
    out += "\n" + std::string(2 * depth, ' ') + "}";
  } else if (value.is_array() && !value.empty()) {
    out += "[\n";
    for (std::size_t index = 0; index < value.size(); ++index) {
      if (index != 0) out += ",\n";
      out += inner;
      write_indented(value[index], depth + 1, out);
    }
    out += "\n" + std::string(2 * depth, ' ') + "]";
  } else {
    out += to_wire_json(value);
  }
}

// A stored copy's record, or nothing when the file is not usable.
std::optional<Json> read_stored_copy(const std::filesystem::path& path) {
  try {
    std::string text = platform::read_file(path);
    if (!is_valid_utf8(text)) return std::nullopt;
    Json document = parse_json(text);
    if (!document.is_object() || !document.contains("servers") || !document["servers"].is_array()) {
      return std::nullopt;
    }
    Json kept = Json::array();
    for (const Json& element : document["servers"]) {
      // A stored copy holds only entries, so anything else means the file is not ours to trust.
      if (!element.is_object()) return std::nullopt;
      // An object the normalizer refuses is dropped alone, and the rest of the file stays in use.
      if (auto entry = normalize_public_server(element)) kept.push_back(std::move(*entry));
    }
    // Replaces the servers alone; the other members of the document, such as retrieved_at, stay as
    // they were stored.
    document["servers"] = std::move(kept);
    return document;
  } catch (const std::exception&) {
    // A file that cannot be read or parsed ends here, which lets load_public_servers go on to its
    // next candidate.
    return std::nullopt;
  }
}

std::string http_failure_message(const HttpResult& result) {
  // A transport failure brings its own text; the status and reason below describe a reply that did
  // arrive, as in "HTTP Error 404: Not Found".
  if (result.failure != HttpFailure::none) return result.error;
  std::string message = "HTTP Error " + std::to_string(result.response.status);
  if (!result.response.reason.empty()) message += ": " + result.response.reason;
  return message;
}

}  // namespace

std::optional<Json> _parse_port_range(const Json& value) {
  static const Regex range(R"(\s*(\d+)(?:\s*-\s*(\d+))?\s*)");
  // The match points into the text, so the text must outlive it.
  const std::string text = text_or_empty(value);
  auto match = range.full_match(text);
  if (!match) return std::nullopt;
  IntegerText start = parse_integer_text(*match->group(1));
  // A single port is a range of one: "5201" gives start and end 5201, while "5201-5210" gives 5201
  // and 5210.
  IntegerText end = match->group(2) ? parse_integer_text(*match->group(2)) : start;
  if (start.status != IntegerText::Status::ok || end.status != IntegerText::Status::ok) return std::nullopt;
  // Refuses port 0, reversed ranges such as "5210-5201" and ends above 65535.
  if (!(0 < start.value && start.value <= end.value && end.value <= 65535)) return std::nullopt;
  Json ports = Json::object();
  ports["start"] = start.value;
  ports["end"] = end.value;
  return ports;
}

// Takes the largest number in the text, whatever words or units surround it: "2x10" holds 2 and 10
// and gives 10. A text without digits gives nullopt.
std::optional<double> _rate_gbps(const Json& value) {
  static const Regex number(R"(\d+(?:\.\d+)?)");
  std::string text = text_or_empty(value);
  std::optional<double> largest;
  for (const Match& run : number.find_all(text)) {
    std::optional<double> read = parse_float_text(run.whole());
    if (read && (!largest || *read > *largest)) largest = read;
  }
  // A run of hundreds of digits reads as infinity, which no JSON reader of the browser accepts.
  if (largest && !std::isfinite(*largest)) return std::nullopt;
  return largest;
}

std::optional<Json> normalize_public_server(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  std::string host = trim_unicode(text_or_empty(first_non_empty(item, {"IP/HOST", "host"})));
  std::optional<Json> ports = _parse_port_range(json_member(item, "PORT"));
  // The directory's PORT text wins. Without a readable one the entry's own "ports" is taken over
  // as it stands, and public_server_ports checks its bounds when the ports are listed.
  if (!ports) ports = json_member(item, "ports");
  if (host.empty()) return std::nullopt;
  // The whole host has to match the pattern, since it becomes part of the id and is what
  // public_server_by_host searches for.
  if (!config::patterns().HOST_RE.full_match(host)) return std::nullopt;
  if (!ports->is_object()) return std::nullopt;

  std::vector<std::string> options = option_set(item);
  Json protocols_source = json_member(item, "protocols");
  if (counts_as_empty(protocols_source)) {
    // Without a protocols list TCP is assumed, and the "-u" option adds UDP.
    protocols_source = holds(options, "-u") ? Json::array({"tcp", "udp"}) : Json::array({"tcp"});
  }
  std::string country =
      cut_code_points(to_upper_full(text_or_empty(first_non_empty(item, {"COUNTRY", "country_code"}))), 2);
  std::string city = trim_unicode(text_or_empty(first_non_empty(item, {"SITE", "city", "location"})));
  // Presence decides, not content: an empty "GB/S" still hides advertised_gbps.
  const Json& advertised = has_member(item, "GB/S") ? json_member(item, "GB/S") : json_member(item, "advertised_gbps");

  Json entry = Json::object();
  const Json& start = json_member(*ports, "start");
  // The id joins host and first port, as in "host:5201"; ports without a start leave nothing after
  // the colon.
  entry["id"] = host + ":" + (has_member(*ports, "start") ? text_form(start) : std::string());
  entry["engine"] = "iperf3";
  entry["host"] = host;
  entry["ports"] = *ports;
  entry["country_code"] = country;
  entry["city"] = city;
  entry["provider"] = trim_unicode(text_or_empty(first_non_empty(item, {"PROVIDER", "provider"})));
  entry["continent"] = trim_unicode(text_or_empty(first_non_empty(item, {"CONTINENT", "continent", "region"})));

  std::vector<std::string> walked = walk_protocols(protocols_source);
  Json protocols = Json::array();
  // Going through the known names fixes the order, removes duplicates and drops protocols other
  // than these two.
  for (const char* protocol : {"tcp", "udp"}) {
    if (holds(walked, protocol)) protocols.push_back(protocol);
  }
  entry["protocols"] = protocols;

  // Once OPTIONS is present it decides alone, even when empty; supports_reverse counts for entries
  // without it, such as the ones written by a refresh.
  entry["supports_reverse"] =
      has_member(item, "OPTIONS") ? holds(options, "-R") : truth_value(json_member(item, "supports_reverse"));
  const Json& own_versions = json_member(item, "ip_versions");
  // Versions the entry brings along are kept as given; otherwise IPv4 is assumed and "-6" adds
  // IPv6.
  if (!counts_as_empty(own_versions)) {
    entry["ip_versions"] = own_versions;
  } else {
    entry["ip_versions"] = holds(options, "-6") ? Json::array({4, 6}) : Json::array({4});
  }
  Json listed_options = Json::array();
  for (const char* option : {"-R", "-u", "-6"}) {
    if (holds(options, option)) listed_options.push_back(option);
  }
  entry["options"] = listed_options;

  std::optional<double> gbps = _rate_gbps(advertised);
  entry["advertised_gbps"] = gbps ? Json(*gbps) : Json();
  // Keeps the wording next to the number: "2x10" stays in advertised_rate while advertised_gbps
  // holds 10. The "speed" member steps in when no rate is advertised.
  Json rate_source = !counts_as_empty(advertised) ? advertised : json_member(item, "speed");
  std::string rate = trim_unicode(text_or_empty(rate_source));
  entry["advertised_rate"] = rate.empty() ? Json() : Json(rate);
  const Json& status = json_member(item, "status");
  entry["status"] = counts_as_empty(status) ? std::string("listed") : text_form(status);
  return entry;
}

// Has the same members as public_servers_record, so callers need no special case; a null
// retrieved_at tells that no list was loaded.
Json empty_public_servers() {
  Json record = Json::object();
  record["source"] = config::PUBLIC_SERVERS_URL;
  record["source_home"] = config::PUBLIC_SERVERS_HOME;
  record["retrieved_at"] = nullptr;
  record["servers"] = Json::array();
  return record;
}

std::vector<Json> public_server_entries(const Json& list) {
  std::vector<Json> entries;
  if (!list.is_array()) return entries;
  for (const Json& element : list) {
    // Skips elements that are no objects, where read_stored_copy gives up the whole file for one.
    if (!element.is_object()) continue;
    if (auto entry = normalize_public_server(element)) entries.push_back(std::move(*entry));
  }
  return entries;
}

Json public_servers_record(std::string_view source, std::string_view retrieved_at, const std::vector<Json>& servers) {
  Json record = Json::object();
  record["source"] = std::string(source);
  record["source_home"] = config::PUBLIC_SERVERS_HOME;
  record["retrieved_at"] = std::string(retrieved_at);
  record["servers"] = Json::array();
  for (const Json& entry : servers) record["servers"].push_back(entry);
  return record;
}

std::string public_servers_file_text(const Json& record) {
  std::string text;
  write_indented(record, 0, text);
  text += "\n";
  return text;
}

Json load_public_servers(const config::FolderPaths& paths) {
  // The order gives the refreshed copy precedence over the packaged one. A usable file whose
  // servers list is empty still wins, as the search stops at the first record.
  for (const std::filesystem::path* path : {&paths.PUBLIC_SERVERS_PATH, &paths.PACKAGED_PUBLIC_SERVERS_PATH}) {
    if (path->empty()) continue;
    if (auto record = read_stored_copy(*path)) return std::move(*record);
  }
  return empty_public_servers();
}

std::optional<Json> public_server_by_host(const Json& host, const config::FolderPaths& paths) {
  // Both sides are case-folded, so letter case does not matter. Loaded entries have a non-empty
  // host, so an empty text finds nothing.
  std::string wanted = case_fold_full(text_or_empty(host));
  Json directory = load_public_servers(paths);
  const Json& servers = json_member(directory, "servers");
  if (!servers.is_array()) return std::nullopt;
  for (const Json& entry : servers) {
    // The first entry in file order wins when a host is listed more than once, and it is returned
    // as a copy because the directory lives only in this call.
    if (case_fold_full(text_or_empty(json_member(entry, "host"))) == wanted) return entry;
  }
  return std::nullopt;
}

std::vector<int> public_server_ports(const Json& server) {
  const Json& ports = json_member(server, "ports");
  // Reads one end of the range from a number or a text, as "ports" may come straight from a stored
  // file.
  auto bound = [&ports](const char* name) -> std::optional<std::int64_t> {
    const Json& value = json_member(ports, name);
    if (value.is_number_float()) {
      double whole = std::trunc(value.get<double>());
      // Must precede the cast, since converting an infinite, NaN or far too large double to an
      // integer is undefined. A value of 5201.9 has been cut to 5201 above.
      if (!std::isfinite(whole) || std::fabs(whole) > 1e9) return std::nullopt;
      return static_cast<std::int64_t>(whole);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
      auto unsigned_value = value.get<std::uint64_t>();
      if (unsigned_value > 1000000000u) return std::nullopt;
      return static_cast<std::int64_t>(unsigned_value);
    }
    if (value.is_string()) {
      IntegerText read = parse_integer_text(value.get_ref<const std::string&>());
      if (read.status == IntegerText::Status::ok) return read.value;
    }
    return std::nullopt;
  };
  std::optional<std::int64_t> start = bound("start");
  std::optional<std::int64_t> end = bound("end");
  std::vector<int> list;
  // The range test also limits the list to 65535 ports and makes the cast to int below lossless. A
  // missing or unreadable bound gives an empty list.
  if (!start || !end || !(0 < *start && *start <= *end && *end <= 65535)) return list;
  for (std::int64_t port = *start; port <= *end; ++port) list.push_back(static_cast<int>(port));
  return list;
}

Json refresh_public_servers(std::string_view url, const config::FolderPaths& paths, const platform::WallClock& clock) {
  HttpRequest request;
  request.url = std::string(url);
  request.headers = {{"User-Agent", std::string("Skymeter/") + config::APP_VERSION}};
  request.timeout_seconds = PUBLIC_SERVERS_TIMEOUT_SECONDS;
  request.max_response_bytes = config::PUBLIC_SERVERS_MAX_BYTES;
  HttpResult result = http_request(request);
  // Tested before the general failures so that an oversized reply raises the invalid-value error
  // and not the transport one.
  if (result.failure == HttpFailure::too_large) {
    throw_invalid_value("Public server directory response is too large");
  }
  if (result.failure != HttpFailure::none || result.response.status < 200 || result.response.status >= 300) {
    throw_other_failure(http_failure_message(result));
  }

  Json reply = parse_json(result.response.body);
  if (!reply.is_array()) throw_invalid_value("Public server directory returned an unexpected format");
  std::vector<Json> entries = public_server_entries(reply);
  // Counts the entries left after normalizing. A reply cut down to a few usable ones throws here,
  // and the stored copy stays as it was.
  if (entries.size() < PUBLIC_SERVERS_MIN_ENTRIES) {
    throw_invalid_value("Public server directory did not contain enough valid entries");
  }

  Json record = public_servers_record(url, config::utc_iso(clock()), entries);
  // The folder has to exist before the temporary file is written.
  platform::create_directories(paths.STATE_ROOT);
  std::filesystem::path temporary = paths.PUBLIC_SERVERS_PATH;
  // Changes the extension alone, so the temporary file lies in the same folder as its target:
  // "list.json" gives "list.json.tmp".
  temporary.replace_extension(".json.tmp");
  platform::write_file_atomically(paths.PUBLIC_SERVERS_PATH, temporary, public_servers_file_text(record));
  return record;
}

}  // namespace skymeter::network
