#pragma once
// Small operations on engine argument lists and on the probed options of an engine.

#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace skymeter::engines {

// Fails (invalid value) when, and only when, the record's options map holds false for the option,
// with "The configured iPerf binary does not advertise support for ", the option and the engine's
// version: "The configured iPerf binary does not advertise support for --bounceback-request (iperf
// version 2.1.8 (12 August 2022) pthreads)", or "(version unknown)" when the record has none.
void require_capability(const Json& capabilities, std::string_view option);

// True when the probe found the option (the record's options map holds true for it).
bool probe_lists_option(const Json& capabilities, std::string_view option);

// The element after the first occurrence of `option` becomes `value`; without one, both are appended.
void replace_option(std::vector<std::string>& arguments, std::string_view option, std::string_view value);

// Every occurrence of `option` goes together with the element right after it.
void remove_option(std::vector<std::string>& arguments, std::string_view option);

}  // namespace skymeter::engines
