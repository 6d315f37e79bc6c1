#pragma once
// The later steps of the iPerf 2 client builder, each appending to the argument list built so far.

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "engines/command_context.hpp"

namespace skymeter::engines {

// The builder's working values, as the earlier steps left them.
struct Iperf2ClientBuild {
  const Json& payload;
  const Json& config;
  const Json& capabilities;
  std::string destination;  // as validate_host gave it
  std::vector<std::string> arguments;
  std::string protocol;
  std::string mode;
  std::string pattern;
  std::string bitrate;
  std::int64_t parallel = 1;
};

// The "variable", "isochronous" and "burst" traffic patterns.
void _apply_traffic_pattern(Iperf2ClientBuild& build);
// The bounceback exchange, in mode "bounceback".
void _apply_bounceback(Iperf2ClientBuild& build);
// Parallel streams, source address, QoS, TCP options, trip times, histograms, working load and
// scheduled start, in that order.
void _apply_transport_and_measurement(Iperf2ClientBuild& build, const CommandContext& context);

// An integer literal as the TOS field takes it: optional sign, then decimal digits without leading
// zeros, or 0x / 0o / 0b with their digits; single underscores between digits. Fails (invalid
// value) naming the text when it is none; a literal beyond 64 bits reads as out of range.
std::int64_t _integer_literal(std::string_view text, std::string_view name, std::int64_t minimum,
                              std::int64_t maximum);

}  // namespace skymeter::engines
