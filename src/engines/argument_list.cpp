#include "engines/argument_list.hpp"

#include <algorithm>

#include "common/errors.hpp"

namespace skymeter::engines {

void require_capability(const Json& capabilities, std::string_view option) {
  if (!capabilities.is_object()) return;
  auto options = capabilities.find("options");
  if (options == capabilities.end() || !options->is_object()) return;
  auto entry = options->find(std::string(option));
  if (entry != options->end() && entry->is_boolean() && !entry->get<bool>()) {
    throw_invalid_value("The configured iPerf binary does not advertise support for " + std::string(option));
  }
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
