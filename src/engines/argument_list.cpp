#include "engines/argument_list.hpp"

#include <algorithm>
#include <optional>

#include "common/errors.hpp"

namespace skymeter::engines {

namespace {

constexpr std::string_view UNSUPPORTED = "The configured iPerf binary does not advertise support for ";

// The probe's answer for the option: true or false, or nothing where the record holds none.
std::optional<bool> probed_option(const Json& capabilities, std::string_view option) {
  if (!capabilities.is_object()) return std::nullopt;
  auto options = capabilities.find("options");
  if (options == capabilities.end() || !options->is_object()) return std::nullopt;
  auto entry = options->find(std::string(option));
  if (entry == options->end() || !entry->is_boolean()) return std::nullopt;
  return entry->get<bool>();
}

}  // namespace

bool probe_lists_option(const Json& capabilities, std::string_view option) {
  return probed_option(capabilities, option) == true;
}

void require_capability(const Json& capabilities, std::string_view option) {
  // Only an entry that is false refuses: a record without the option (or without options) passes.
  if (probed_option(capabilities, option) != false) return;
  // The refusal names the engine's version, so the user knows which engine lacks the option.
  std::string version = "version unknown";
  if (auto found = capabilities.find("version"); found != capabilities.end() && found->is_string() &&
                                                 !found->get_ref<const std::string&>().empty()) {
    version = found->get<std::string>();
  }
  throw_invalid_value(std::string(UNSUPPORTED) + std::string(option) + " (" + version + ")");
}

void replace_option(std::vector<std::string>& arguments, std::string_view option, std::string_view value) {
  auto found = std::find(arguments.begin(), arguments.end(), option);
  if (found == arguments.end()) {
    arguments.emplace_back(option);
    arguments.emplace_back(value);
  } else if (found + 1 == arguments.end()) {
    // An option with nothing after it takes its value at the end.
    arguments.emplace_back(value);
  } else {
    *(found + 1) = std::string(value);
  }
}

void remove_option(std::vector<std::string>& arguments, std::string_view option) {
  while (true) {
    auto found = std::find(arguments.begin(), arguments.end(), option);
    if (found == arguments.end()) return;
    auto last = found + 1 == arguments.end() ? found + 1 : found + 2;
    arguments.erase(found, last);
  }
}

}  // namespace skymeter::engines
