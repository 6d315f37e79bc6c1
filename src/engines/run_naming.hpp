#pragma once
// The name of a run (also its id and its folder), the printable form of an engine command, and
// the masking that keeps a listener's permit key out of every text the system writes.

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace skymeter::engines {

// The local time of the naming, broken down.
using LocalClock = std::function<std::tm()>;
// Fills the buffer with random bytes.
using RandomSource = std::function<void(unsigned char* buffer, std::size_t size)>;

// The machine's local time now.
std::tm local_clock_now();
// OpenSSL's generator; fails (other failure) when it cannot deliver.
void system_random_bytes(unsigned char* buffer, std::size_t size);

// Time stamp, engine, domain, transport (left out when empty), flow, profile, protocol and mode,
// joined by "_" and cut to 211 characters, then "_" and 8 hexadecimal digits of a new version-4
// UUID. Never fails on a request: every part has a fallback.
std::string make_run_name(const Json& request);
std::string make_run_name(const Json& request, const LocalClock& clock, const RandomSource& random);

// What the display shows after "--permit-key=" in place of the key.
inline constexpr const char* PERMIT_KEY_MASK = "********";

// One command line as the Windows C runtime splits it back into the same arguments; a
// "--permit-key=" argument is shown with the mask in place of its key.
std::string command_display(const std::vector<std::string>& arguments);

// The text with every occurrence of the command's permit key replaced by the mask; the text
// unchanged when the command holds none. iPerf 2 prints its key in its own output (the key line
// and every stream id), so that output passes through here before it is kept or sent anywhere.
std::string mask_permit_key(std::string_view text, const std::vector<std::string>& arguments);

}  // namespace skymeter::engines
