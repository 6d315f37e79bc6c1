#pragma once
// The wire form of the event stream and the reading of its starting position.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runs/run_manager.hpp"

namespace skymeter::web {

inline constexpr double EVENT_WAIT_SECONDS = 15.0;
inline constexpr std::string_view HEARTBEAT = ": heartbeat\n\n";
// The console's streams take at most this many events from the ring at a time, and every stream
// writes in pieces of at most this many bytes (or one event, when it is longer), so that replaying the whole
// ring to a client costs a stream a small fixed amount of memory instead of a copy of the backlog.
inline constexpr std::size_t EVENT_BATCH_EVENTS = 128;
inline constexpr std::size_t EVENT_PIECE_BYTES = 16 * 1024;

// "id: <id>\nevent: <event>\ndata: <compact data>\n\n".
std::string event_wire_form(const runs::EventRecord& event);
// The same, added to the end of `wire`.
void append_wire_form(std::string& wire, const runs::EventRecord& event);

// The first non-empty `since` of the query, else a non-empty Last-Event-ID, else "0".
std::string starting_position_text(std::string_view query, const std::optional<std::string>& last_event_id);

// A whole number of any size: values beyond 64 bits stand before or after every event id. Text
// that is no whole number fails as an invalid value.
std::int64_t read_position(std::string_view text);

}  // namespace skymeter::web
