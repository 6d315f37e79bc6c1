#pragma once
// The wire form of the event stream and the reading of its starting position.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runs/run_manager.hpp"

namespace skymeter::web {

inline constexpr double EVENT_WAIT_SECONDS = 15.0;
inline constexpr std::string_view HEARTBEAT = ": heartbeat\n\n";

// "id: <id>\nevent: <event>\ndata: <compact data>\n\n".
std::string event_wire_form(const runs::EventRecord& event);

// The first non-empty `since` of the query, else a non-empty Last-Event-ID, else "0".
std::string starting_position_text(std::string_view query, const std::optional<std::string>& last_event_id);

// A whole number of any size: values beyond 64 bits stand before or after every event id. Text
// that is no whole number fails as an invalid value.
std::int64_t read_position(std::string_view text);

}  // namespace skymeter::web
