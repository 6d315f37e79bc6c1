#include "web/event_stream.hpp"

#include <limits>
#include <vector>

#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "web/handler.hpp"
#include "web/http_request.hpp"
#include "web/reply_texts.hpp"

namespace skymeter::web {

namespace {

std::string_view data_text(const runs::EventRecord& event) {
  // The run manager keeps every event's data in its compact form already.
  return event.data ? std::string_view(*event.data) : std::string_view("{}");
}

std::size_t wire_form_size(const runs::EventRecord& event) {
  return std::string_view("id: \nevent: \ndata: \n\n").size() + std::to_string(event.id).size() + event.event.size() +
         data_text(event).size();
}

}  // namespace

void append_wire_form(std::string& wire, const runs::EventRecord& event) {
  wire += "id: ";
  wire += std::to_string(event.id);
  wire += "\nevent: ";
  wire += event.event;
  wire += "\ndata: ";
  wire += data_text(event);
  wire += "\n\n";
}

std::string event_wire_form(const runs::EventRecord& event) {
  std::string wire;
  append_wire_form(wire, event);
  return wire;
}

std::string starting_position_text(std::string_view query, const std::optional<std::string>& last_event_id) {
  std::vector<std::string> values = query_values(query, "since");
  if (!values.empty()) return values.front();
  if (last_event_id && !last_event_id->empty()) return *last_event_id;
  return "0";
}

std::int64_t read_position(std::string_view text) {
  const IntegerText number = parse_integer_text(text);
  switch (number.status) {
    case IntegerText::Status::ok: return number.value;
    case IntegerText::Status::too_large: return std::numeric_limits<std::int64_t>::max();
    case IntegerText::Status::too_small: return std::numeric_limits<std::int64_t>::min();
    case IntegerText::Status::invalid: break;
  }
  throw_invalid_value(not_an_integer_message(text));
}

void Handler::serve_events(std::string_view query, const EventSource& events) {
  std::int64_t since = read_position(starting_position_text(query, request_.header("Last-Event-ID")));
  // An event is one small write: waiting for the client's acknowledgement of the one before would
  // hold it back for as long as the client delays that acknowledgement.
  stream_.send_without_delay();
  stream_.write(start_reply(200, "OK",
                            {{"Content-Type", "text/event-stream"},
                             {"Cache-Control", "no-cache, no-transform"},
                             {"Connection", "keep-alive"},
                             {"X-Accel-Buffering", "no"}}));
  // The stream ends when a write finds the client gone; the frame then ends the connection quietly.
  while (true) {
    const std::vector<runs::EventRecord> batch = events(since, EVENT_WAIT_SECONDS);
    if (batch.empty()) {
      stream_.write(HEARTBEAT);
      continue;
    }
    // Made for each batch, so that a stream that waits for events holds no buffer.
    std::string wire;
    for (const runs::EventRecord& event : batch) {
      if (!wire.empty() && wire.size() + wire_form_size(event) > EVENT_PIECE_BYTES) {
        stream_.write(wire);
        wire.clear();
      }
      since = event.id;
      append_wire_form(wire, event);
    }
    if (!wire.empty()) stream_.write(wire);
  }
}

}  // namespace skymeter::web
