/*
 * Loads and saves the configuration record. Loading goes by the state of the file: an absent one
 * leads to first_start, one that cannot be read or parsed to reset_configuration, and both write a
 * new file before they return. A readable object is laid over the defaults and cleaned of former
 * keys and factory entries in memory alone, so the file keeps its content until save_config is
 * called. Saving does not validate the record.
 */
#include "config/config_store.hpp"

#include <array>
#include <string_view>

#include "common/errors.hpp"
#include "common/text_form.hpp"
#include "common/unicode.hpp"
#include "config/tables.hpp"
#include "config/validators.hpp"
#include "platform/files.hpp"

namespace skymeter::config {

namespace {

struct FactoryDomain {
  std::string_view id;
  std::string_view name;
  std::int64_t port;
};

// Domains and transports that earlier versions wrote as factory entries; loading drops them.
constexpr std::array<FactoryDomain, 2> legacy_defaults{{{"domain-1", "Domain 1", 1581}, {"domain-2", "Domain 2", 1582}}};
// These must be written in case-folded form, as they are compared with folded names.
constexpr std::array<std::string_view, 3> factory_transports{"mpower", "starshield", "viasat-2"};

bool is_factory_transport(const std::string& folded) {
  for (auto name : factory_transports) {
    if (folded == name) return true;
  }
  return false;
}

bool equals_text(const Json& value, std::string_view expected) {
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

// A port compares as a number: 1581 and 1581.0 match, the text "1581" and booleans do not.
bool equals_number(const Json& value, std::int64_t expected) {
  if (value.is_boolean() || !value.is_number()) return false;
  if (value.is_number_float()) return value.get<double>() == static_cast<double>(expected);
  // Unsigned values are compared as unsigned, since one above the int64 maximum would change when
  // read as int64. The cast of `expected` loses nothing, as the ports in the table are positive.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
  return value.get<std::int64_t>() == expected;
}

Json member_or_null(const Json& record, const char* key) {
  auto found = record.find(key);
  return found == record.end() ? Json() : *found;
}

// An entry still looks like a factory domain only when every test holds; a hand-edited value that
// cannot be compared simply makes it the user's own domain.
bool looks_like_factory_domain(const Json& entry) {
  if (!entry.is_object()) return false;
  Json id = member_or_null(entry, "id");
  Json name = member_or_null(entry, "name");
  Json port = member_or_null(entry, "port");
  bool triple_matches = false;
  for (const auto& factory : legacy_defaults) {
    if (equals_text(id, factory.id) && equals_text(name, factory.name) && equals_number(port, factory.port)) {
      triple_matches = true;
    }
  }
  if (!triple_matches) return false;
  // From here on the tests look for signs of use: peer nodes, a multicast group or a payload other
  // than 1272 make the entry the user's own. An absent key counts as unchanged.
  if (entry.contains("nodes") && !counts_as_empty(entry.at("nodes"))) return false;
  if (entry.contains("multicast_group") && !trim_unicode(text_form(entry.at("multicast_group"))).empty()) return false;
  if (entry.contains("udp_payload")) {
    try {
      if (whole_number(entry.at("udp_payload"), "UDP payload") != 1272) return false;
    } catch (const Error&) {
      return false;
    }
  }
  return true;
}

std::string member_text(const Json& data, const char* key) {
  auto found = data.find(key);
  return found == data.end() ? std::string() : trim_unicode(text_form(*found));
}

std::filesystem::path sibling_with_suffix(const std::filesystem::path& path, const std::string& suffix) {
  std::filesystem::path result = path;
  // Replaces the last extension and stays in the same folder: "config.json" with ".tmp" gives
  // "config.tmp".
  result.replace_extension(suffix);
  return result;
}

Json reset_configuration(const FolderPaths& paths, const platform::WallClock& clock) {
  std::string seconds = std::to_string(clock().seconds);
  // The copy must come before the save, which overwrites the same path. The seconds in the name,
  // as in "config.broken-17.json", keep the copies of resets made at different times apart.
  platform::copy_file_with_times(paths.CONFIG_PATH, sibling_with_suffix(paths.CONFIG_PATH, ".broken-" + seconds + ".json"));
  save_config(DEFAULT_CONFIG(), paths);
  return DEFAULT_CONFIG();
}

Json first_start(const FolderPaths& paths) {
  Json record = DEFAULT_CONFIG();
  try {
    Json packaged = parse_json(platform::read_file(paths.PACKAGED_CONFIG_PATH));
    if (packaged.is_object()) {
      // Values are gathered in a copy, so an exception part way through leaves `record` with the
      // plain defaults and not a mixture.
      Json collected = record;
      for (const auto& [key, value] : packaged.items()) {
        if (collected.contains(key)) collected[key] = value;
      }
      record = std::move(collected);
    }
  } catch (const std::exception&) {
    // A missing or unusable first-start file leaves the defaults.
  }
  // This stands outside the try block, so a failure to write reaches the caller.
  save_config(record, paths);
  return record;
}

}  // namespace

std::string config_file_text(const Json& config) { return to_file_json(config); }

Json load_config() { return load_config(folder_paths(), platform::wall_now); }

Json load_config(const FolderPaths& paths, const platform::WallClock& clock) {
  if (!platform::path_exists(paths.CONFIG_PATH)) return first_start(paths);

  Json data;
  try {
    data = parse_json(platform::read_file(paths.CONFIG_PATH));
  } catch (const std::exception&) {
    return reset_configuration(paths, clock);
  }
  // Valid JSON of another kind, such as a list, does not cause a reset: the file stays as it is
  // and the caller gets the failure.
  if (!data.is_object()) {
    throw_other_failure("The configuration file " + paths.CONFIG_PATH.string() +
                        " must hold a JSON object; repair or remove it");
  }

  // The defaults decide which keys exist: unknown ones are dropped and missing ones filled in.
  // Values are replaced whole, so a saved "domains" list is not combined with the default one.
  Json merged = DEFAULT_CONFIG();
  for (const auto& [key, value] : data.items()) {
    if (merged.contains(key)) merged[key] = value;
  }

  // Former keys are read from `data`, as the merge lets no key through that the defaults lack. The
  // new key is looked up there too, because in `merged` a default could hide that the file never
  // set it.
  std::string former_binary = member_text(data, "iperf_binary");
  if (!former_binary.empty() && member_text(data, "iperf2_binary").empty()) merged["iperf2_binary"] = former_binary;

  if (!merged["domains"].is_array()) merged["domains"] = Json::array();
  Json domains = Json::array();
  for (const auto& entry : merged["domains"]) {
    if (!looks_like_factory_domain(entry)) domains.push_back(entry);
  }
  merged["domains"] = std::move(domains);

  Json transports = Json::array();
  std::vector<std::string> folded_names;
  if (merged["transports"].is_array()) {
    for (const auto& entry : merged["transports"]) {
      std::string name = trim_unicode(text_form(entry));
      if (name.empty()) continue;
      std::string folded = case_fold_full(name);
      if (is_factory_transport(folded)) continue;
      folded_names.push_back(folded);
      transports.push_back(name);
    }
  }
  std::string former_transport = member_text(data, "default_transport");
  if (!former_transport.empty()) {
    std::string folded = case_fold_full(former_transport);
    bool known = false;
    for (const auto& name : folded_names) known = known || name == folded;
    // A former default lives on as a list entry unless it is a factory name or already listed:
    // with "Fiber" in the list, "FIBER" adds nothing.
    if (!is_factory_transport(folded) && !known) transports.push_back(former_transport);
  }
  merged["transports"] = std::move(transports);
  return merged;
}

void save_config(const Json& config) { save_config(config, folder_paths()); }

void save_config(const Json& config, const FolderPaths& paths) {
  // The folder may not exist yet at the first start, and the temporary file is written there as
  // well.
  platform::create_directories(paths.STATE_ROOT);
  platform::write_file_atomically(paths.CONFIG_PATH, sibling_with_suffix(paths.CONFIG_PATH, ".tmp"),
                                  config_file_text(config));
}

}  // namespace skymeter::config
