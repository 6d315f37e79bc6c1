/*
 * Answers the report page's questions about one metric row and writes that row as JSON text,
 * whichever of two forms the row has. Each method defined here first tests record_: when it is
 * set, the answer comes from the JSON record, otherwise from the fields of the kept record,
 * without building JSON for them. The member table behind has() and the hand-written
 * append_script_json() spell out the same names in the same order, so a member added to one must
 * be added to the other. json() is the exception that converts a kept record, and it holds on to
 * the result.
 */
#include "report/metric_view.hpp"

#include <charconv>
#include <cmath>

#include "common/numbers.hpp"
#include "common/text_form.hpp"
#include "config/validators.hpp"
#include "report/chart_rows.hpp"
#include "report/direction_series.hpp"

namespace skymeter::report {
namespace {

using metrics::Metric;
using metrics::NullableCount;
using metrics::NullableDouble;

// Indexed by one four-bit value, 0 to 15. The letters are lower case, so the same character gives
// the same text each time it is escaped here.
constexpr char hex_digits[] = "0123456789abcdef";

void _append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex_digits[(unit >> shift) & 0xF]);
}

// A text as script_json writes it. An ASCII text, which is what engines print, is escaped here at
// once; any other goes through script_json itself, so that every repair of bad UTF-8 stays its own.
void _append_text(std::string& out, std::string_view text) {
  // The whole text is scanned before the opening quote is appended, so a non-ASCII byte near its
  // end cannot leave half a string in out.
  for (const char byte : text) {
    // Plain char may be signed, where a byte such as 0xC3 is negative and would compare below
    // 0x80; the cast makes the test hold on either kind of platform.
    if (static_cast<unsigned char>(byte) >= 0x80) {
      out += script_json(Json(std::string(text)));
      return;
    }
  }
  // From here on each byte is below 0x80, so one byte is one character and can be escaped by
  // itself.
  out.push_back('"');
  for (const char byte : text) {
    const auto unit = static_cast<unsigned char>(byte);
    switch (unit) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      // JSON does not require these escapes. The text ends up inside a script element, where a raw
      // "</script>" in an engine's line would end the element early, so the angle brackets and the
      // ampersand never appear as themselves. 0x7F is named here because the test for control
      // characters below does not reach it.
      case '<': case '>': case '&': case 0x7F: _append_u_escape(out, unit); break;
      default:
        if (unit < 0x20) {
          _append_u_escape(out, unit);
        } else {
          out.push_back(byte);
        }
        break;
    }
  }
  out.push_back('"');
}

// For members whose empty text means that nothing was reported; SKYMETER_TEXT applies the same
// rule in has(). Members that may be empty and still count as present go to _append_text directly
// and come out as a pair of quotes.
void _append_text_or_null(std::string& out, const std::string& text) {
  if (text.empty()) {
    out += "null";
  } else {
    _append_text(out, text);
  }
}

void _append_number(std::string& out, NullableDouble value) {
  if (!value) {
    out += "null";
  } else if (std::isinf(*value)) {
    // These are JavaScript's own words for the infinities. A script reads them as numbers, but a
    // strict JSON parser would refuse them.
    out += *value < 0 ? "-Infinity" : "Infinity";
  } else {
    out += float_repr(*value);
  }
}

// Writes the count as a plain integer, with no decimal point; a count of 0 is written as 0 and
// only a missing one as null.
void _append_count(std::string& out, NullableCount value) {
  if (!value) {
    out += "null";
    return;
  }
  // Even a 64-bit integer takes at most 20 characters with its sign, so to_chars cannot run out of
  // room here and its error code needs no test.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, *value);
  // to_chars writes no terminating zero, so the length has to come from the end pointer it
  // returns.
  out.append(buffer, result.ptr);
}

// Whether each member of a kept record is null, in the order of its JSON record.
struct Member {
  // Made from the field's own name by the macros below, so the name searched for and the field
  // tested cannot drift apart.
  const char* key;
  // A lambda without captures converts to a plain function pointer, which keeps the table a simple
  // constant array.
  bool (*present)(const Metric&);
};

// An empty text reads as null, the counterpart of _append_text_or_null.
#define SKYMETER_TEXT(field) {#field, [](const Metric& m) { return !m.field.empty(); }}
// Presence is what counts, not the value: a lost_packets of 0 is present.
#define SKYMETER_VALUE(field) {#field, [](const Metric& m) { return m.field.has_value(); }}
// For members that are written without a null case. An empty stream or raw_line is still present,
// since it is written as an empty string.
#define SKYMETER_ALWAYS(field) {#field, [](const Metric&) { return true; }}
const Member members[] = {
    SKYMETER_ALWAYS(timestamp_utc),      SKYMETER_TEXT(engine),
    SKYMETER_ALWAYS(direction_label),    SKYMETER_ALWAYS(stream),
    SKYMETER_VALUE(interval_start_s),    SKYMETER_VALUE(interval_end_s),
    SKYMETER_VALUE(interval_duration_s), SKYMETER_VALUE(transfer_bytes),
    SKYMETER_VALUE(bandwidth_bps),       SKYMETER_VALUE(bandwidth_mbps),
    SKYMETER_VALUE(jitter_ms),           SKYMETER_VALUE(lost_packets),
    SKYMETER_VALUE(total_packets),       SKYMETER_VALUE(loss_percent),
    SKYMETER_VALUE(pps),                 SKYMETER_VALUE(rtt_ms),
    SKYMETER_VALUE(latency_mean_ms),     SKYMETER_VALUE(latency_min_ms),
    SKYMETER_VALUE(latency_max_ms),      SKYMETER_VALUE(latency_stdev_ms),
    SKYMETER_VALUE(rps),                 SKYMETER_VALUE(retransmits),
    SKYMETER_VALUE(cwnd_bytes),          SKYMETER_VALUE(clock_sync_errors),
    SKYMETER_ALWAYS(is_summary),         SKYMETER_TEXT(transfer_value_text),
    SKYMETER_TEXT(transfer_unit_text),   SKYMETER_TEXT(summary_role),
    SKYMETER_ALWAYS(raw_line),
};
#undef SKYMETER_TEXT
#undef SKYMETER_VALUE
#undef SKYMETER_ALWAYS

}  // namespace

// A kept record is searched by name through the member table, and a name that is not in it gives
// false, just as a member missing from a JSON record does. With lost_packets at 0 and engine
// empty, has("lost_packets") is true and has("engine") is false.
bool MetricView::has(std::string_view key) const {
  if (record_ != nullptr) return !json_member(*record_, key).is_null();
  for (const Member& member : members) {
    if (key == member.key) return member.present(*kept_);
  }
  return false;
}

// The report:: prefix is needed, because inside the class the plain name finds this method and not
// the free function that takes a record. For a kept record a throughput of 0 still makes a chart
// row, so a stall stays visible in the chart; a missing one does not.
bool MetricView::is_chart_row() const {
  if (record_ != nullptr) return report::is_chart_row(*record_);
  return kept_->bandwidth_mbps.has_value() && !kept_->is_summary;
}

// The kept stream is wrapped in a temporary Json so that one function decides for both forms. The
// price is a copy of the text at each call.
bool MetricView::is_sum_stream() const {
  if (record_ != nullptr) return report::is_sum_stream(json_member(*record_, "stream"));
  return report::is_sum_stream(Json(kept_->stream));
}

// The reference is either to the caller's record, which must outlive this view, or to made_, which
// lives as long as the view itself. Since this const method can write made_, threads that share
// one view need a lock around the first call.
const Json& MetricView::json() const {
  if (record_ != nullptr) return *record_;
  // Converts at most once per view; later calls return the same object, so references handed out
  // earlier stay valid.
  if (!made_) made_ = metrics::metric_to_json(*kept_);
  return *made_;
}

// Adds one object to the end of out, so that many rows can share one buffer. The kept record is
// written member by member instead of through json(), which spares building a Json tree for each
// row. Each literal after the first begins with its comma, so no member has to know whether
// another follows. Names, order and null rules have to stay those of the member table.
void MetricView::append_script_json(std::string& out) const {
  if (record_ != nullptr) {
    out += script_json(*record_);
    return;
  }
  const Metric& m = *kept_;
  out += "{\"timestamp_utc\":";
  _append_text(out, config::utc_iso(m.timestamp_utc));
  out += ",\"engine\":";
  _append_text_or_null(out, m.engine);
  out += ",\"direction_label\":";
  _append_text(out, m.direction_label);
  out += ",\"stream\":";
  _append_text(out, m.stream);
  out += ",\"interval_start_s\":";
  _append_number(out, m.interval_start_s);
  out += ",\"interval_end_s\":";
  _append_number(out, m.interval_end_s);
  out += ",\"interval_duration_s\":";
  _append_number(out, m.interval_duration_s);
  out += ",\"transfer_bytes\":";
  // The byte figures take the floating-point path, like the rates. lost_packets, total_packets,
  // retransmits and clock_sync_errors go through _append_count instead.
  _append_number(out, m.transfer_bytes);
  out += ",\"bandwidth_bps\":";
  _append_number(out, m.bandwidth_bps);
  out += ",\"bandwidth_mbps\":";
  _append_number(out, m.bandwidth_mbps);
  out += ",\"jitter_ms\":";
  _append_number(out, m.jitter_ms);
  out += ",\"lost_packets\":";
  _append_count(out, m.lost_packets);
  out += ",\"total_packets\":";
  _append_count(out, m.total_packets);
  out += ",\"loss_percent\":";
  _append_number(out, m.loss_percent);
  out += ",\"pps\":";
  _append_number(out, m.pps);
  out += ",\"rtt_ms\":";
  _append_number(out, m.rtt_ms);
  out += ",\"latency_mean_ms\":";
  _append_number(out, m.latency_mean_ms);
  out += ",\"latency_min_ms\":";
  _append_number(out, m.latency_min_ms);
  out += ",\"latency_max_ms\":";
  _append_number(out, m.latency_max_ms);
  out += ",\"latency_stdev_ms\":";
  _append_number(out, m.latency_stdev_ms);
  out += ",\"rps\":";
  _append_number(out, m.rps);
  out += ",\"retransmits\":";
  _append_count(out, m.retransmits);
  out += ",\"cwnd_bytes\":";
  _append_number(out, m.cwnd_bytes);
  out += ",\"clock_sync_errors\":";
  _append_count(out, m.clock_sync_errors);
  // A flag has no null case, so its name and value are appended as one piece.
  out += m.is_summary ? ",\"is_summary\":true" : ",\"is_summary\":false";
  out += ",\"transfer_value_text\":";
  _append_text_or_null(out, m.transfer_value_text);
  out += ",\"transfer_unit_text\":";
  _append_text_or_null(out, m.transfer_unit_text);
  out += ",\"summary_role\":";
  _append_text_or_null(out, m.summary_role);
  out += ",\"raw_line\":";
  // The last member, written as a string even when it is empty.
  _append_text(out, m.raw_line);
  out += "}";
}

}  // namespace skymeter::report
