/*
 * Turns a run's request and summary into a two-sentence narrative and a list of labelled facts.
 * Values are first brought to trimmed text, and empty text means there is nothing to say: the
 * piece, joined part or fact built from it drops out. Small formatters word the engine, rate,
 * seconds, start time and direction, and mostly hand back the plain text of what they cannot read
 * instead of failing. The builder composes the planned test from these pieces first, then lets a
 * failed or stopped outcome replace the second sentence. Apart from constant patterns and tables,
 * nothing is kept between calls.
 */
#include "report/test_context.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "common/numbers.hpp"
#include "common/regex.hpp"
#include "common/text_form.hpp"
#include "common/unicode.hpp"
#include "report/run_failure.hpp"

namespace skymeter::report {
namespace {

// Absent, null and the empty text all mean "not given" for the members read by presence.
bool _given(const Json& value) { return !value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty()); }

std::string _context_text(const Json& value) {
  if (counts_as_empty(value)) return {};
  return trim_unicode(text_form(value));
}

// A given label wins. Otherwise the engine is compared in lower case, so "IPERF3" gives "iPerf 3",
// while an unknown engine keeps its own spelling.
std::string _context_engine_label(const Json& request) {
  std::string label = _context_text(json_member(request, "engine_label"));
  if (!label.empty()) return label;
  std::string engine = _context_text(json_member(request, "engine"));
  std::string lowered = to_lower_full(engine);
  if (lowered == "iperf2") return "iPerf 2";
  if (lowered == "iperf3") return "iPerf 3";
  return engine;
}

// Only a number directly followed by one unit letter is reworded: "2.5g" gives "2.5 Gbps", while
// "100" and "10 M" stay as they are.
std::string _context_rate_label(const Json& value) {
  static const Regex rate_pattern(R"((\d+(?:\.\d+)?)([kKmMgG]))");
  std::string text = _context_text(value);
  auto match = rate_pattern.full_match(text);
  if (!match) return text;
  std::string unit;
  switch ((*match->group(2))[0]) {
    case 'k': case 'K': unit = "Kbps"; break;
    case 'm': case 'M': unit = "Mbps"; break;
    // Only "g" and "G" get here, since the pattern admits no other letters.
    default: unit = "Gbps"; break;
  }
  return std::string(*match->group(1)) + " " + unit;
}

std::optional<double> _seconds_number(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return parse_float_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

// Whole numbers lose their decimals unless `interval` is set: 30 gives "30 seconds" and 2.5 gives
// "2.5 seconds", but an interval of 1 gives "1.0 second". Infinity and NaN do not count as whole.
// What is no number is shown as its text.
std::string _context_seconds(const Json& value, bool interval = false) {
  auto number = _seconds_number(value);
  if (!number) return _context_text(value);
  double seconds = *number;
  bool whole = std::isfinite(seconds) && std::floor(seconds) == seconds;
  std::string digits;
  if (interval || !whole) {
    digits = format_fixed(seconds, 1);
  } else if (seconds == 0) {
    digits = "0";  // a negative zero is still written as plain zero
  } else {
    digits = format_fixed(seconds, 0);
  }
  return digits + (seconds == 1.0 ? " second" : " seconds");
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
std::int64_t _days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last: 2024-02-29 is in year 2023 here.
  year -= month <= 2;
  // Integer division rounds towards zero; the shift by 399 makes it round down for negative years,
  // which keeps `year_of_era` within 0 to 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April,
  // 61 for May.
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01, so
  // that 1970-01-01 gives 0.
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// The inverse of `_days_from_civil`, with the same eras and March-based years; the constants of
// the two must stay in step.
void _civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days before dividing, so that the last day of a leap year does not spill
  // into the next: day 1460 gives 1459 / 365 = 3, not 4.
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned month_index = (5 * day_of_year + 2) / 153;
  day = day_of_year - (153 * month_index + 2) / 5 + 1;
  // Indexes 10 and 11 are January and February, which fall in the next calendar year; the line
  // below adds that year back.
  month = month_index < 10 ? month_index + 3 : month_index - 9;
  year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2);
}

bool _leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table; the caller tests it first.
int _days_in_month(int year, int month) {
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && _leap_year(year) ? 29 : lengths[month - 1];
}

// A group that took no part in the match counts as 0, so a bare date reads as midnight UTC. The
// pattern's groups hold at most four digits, so the number cannot overflow.
int _group_number(const Match& match, std::string_view name) {
  auto group = match.group(name);
  if (!group || group->empty()) return 0;
  int number = 0;
  for (char digit : *group) number = number * 10 + (digit - '0');
  return number;
}

// Converts the time to UTC: "2024-03-01T00:30:00+02:00" gives "2024-02-29 22:30:00 UTC". A time
// without an offset is taken as UTC, and a fraction of a second is dropped. Text that is no valid
// date comes back as it was given.
std::string _context_started(const Json& value) {
  // A date, optionally followed by "T" or a space and a time with optional fraction and UTC offset.
  static const Regex iso_pattern(
      R"((?P<year>[0-9]{4})-(?P<month>[0-9]{2})-(?P<day>[0-9]{2}))"
      R"((?:[T ](?P<hour>[0-9]{2}):(?P<minute>[0-9]{2})(?::(?P<second>[0-9]{2})(?:\.[0-9]{1,9})?)?)"
      R"((?:(?P<sign>[+-])(?P<offset_hour>[0-9]{2}):(?P<offset_minute>[0-9]{2}))?)?)");
  std::string text = _context_text(value);
  if (text.empty()) return {};
  std::string replaced;
  for (char character : text) {
    // Written as a numeric offset, the only form the pattern knows. The early returns use `text`,
    // so a value that cannot be read still shows its "Z".
    if (character == 'Z') replaced += "+00:00";
    else replaced += character;
  }
  auto match = iso_pattern.full_match(replaced);
  if (!match) return text;
  const int year = _group_number(*match, "year");
  const int month = _group_number(*match, "month");
  const int day = _group_number(*match, "day");
  const int hour = _group_number(*match, "hour");
  const int minute = _group_number(*match, "minute");
  const int second = _group_number(*match, "second");
  const int offset_hour = _group_number(*match, "offset_hour");
  const int offset_minute = _group_number(*match, "offset_minute");
  // The pattern checks only the digits, so a date such as 2023-02-29 is caught here. The month
  // tests must stay before `_days_in_month`, which would otherwise read outside its table.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > _days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59 || offset_hour > 23 || offset_minute > 59) {
    return text;
  }
  std::int64_t offset_seconds = offset_hour * 3600 + offset_minute * 60;
  auto sign = match->group("sign");
  if (sign && *sign == "-") offset_seconds = -offset_seconds;
  // Local time is UTC plus the offset, hence the offset is subtracted.
  std::int64_t total = _days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
  // Rounds down for times before 1970 too: a total of -1 gives day -1 and a rest of 86399, which
  // is 23:59:59. The rest thus stays within 0 to 86399.
  std::int64_t days = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
  std::int64_t rest = total - days * 86400;
  std::int64_t utc_year = 0;
  unsigned utc_month = 0;
  unsigned utc_day = 0;
  _civil_from_days(days, utc_year, utc_month, utc_day);
  // The offset can carry a valid date out of range: 0001-01-01T00:30+01:00 falls in year 0.
  if (utc_year < 1 || utc_year > 9999) return text;  // no four-digit year to show
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d UTC", static_cast<int>(utc_year), utc_month,
                utc_day, static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60), static_cast<int>(rest % 60));
  return buffer;
}

std::string _join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    // Tests the text joined so far, not the position, so empty leading parts leave no stray
    // separator.
    if (!joined.empty()) joined += separator;
    joined += part;
  }
  return joined;
}

std::string _test_mode_label(const std::string& key) {
  if (key == "public") return "Public Server";
  if (key == "adhoc") return "Ad Hoc";
  if (key == "saved") return "Node \u2192 Node: Planned";
  return key;
}

// `label` goes into the "Traffic" fact, `prose` into the narrative.
struct DirectionWords {
  const char* key;
  const char* label;
  const char* prose;
};

constexpr DirectionWords DIRECTION_WORDS[] = {
    {"one_way", "Forward only", "forward-only"},
    {"reverse", "Reverse only", "reverse-only"},
    {"full_duplex", "Full duplex", "full-duplex"},
    {"dual", "Bidirectional", "bidirectional"},
    {"tradeoff", "Sequential directions", "sequential-direction"},
};

// Needs `words` whenever `code` is empty, which is how `run_failure` describes a run without a
// reason.
std::string _failure_sentence(const RunFailure& failure) {
  if (failure.code.empty()) return "The test failed because " + failure.words + ".";
  if (failure.words.empty()) return "The test failed (" + failure.code + ").";
  return "The test failed because " + failure.words + " (" + failure.code + ").";
}

}  // namespace

ReportTestContext build_report_test_context(const Json& request, const Json& summary) {
  const std::string middle_dot = " \u00b7 ";

  std::string source = _context_text(json_member(request, "source_node"));
  if (source.empty()) source = "The source node";
  const std::string destination_node = _context_text(json_member(request, "destination_node"));
  std::string destination_host = _context_text(json_member(request, "destination"));
  // A host that only repeats the node's name, apart from case, is dropped; the route would
  // otherwise read "lab (Lab)".
  if (!destination_node.empty() && !destination_host.empty() &&
      case_fold_full(destination_node) == case_fold_full(destination_host)) {
    destination_host.clear();
  }
  const std::string port = _context_text(json_member(request, "port"));
  const std::string engine = _context_engine_label(request);
  const std::string test_mode_key = _context_text(json_member(request, "test_mode"));
  const std::string test_mode = _test_mode_label(test_mode_key);
  const Json& profile_name = json_member(request, "profile_name");
  const std::string profile =
      _context_text(counts_as_empty(profile_name) ? json_member(request, "profile_id") : profile_name);
  const std::string protocol = to_upper_full(_context_text(json_member(request, "protocol")));
  const std::string direction_key = _context_text(json_member(request, "direction"));
  std::string direction = direction_key;
  std::string direction_sentence = to_lower_full(direction_key);
  // A direction outside the table keeps its own text in the fact and its lowered text in the
  // sentence.
  for (const auto& words : DIRECTION_WORDS) {
    if (direction_key == words.key) {
      direction = words.label;
      direction_sentence = words.prose;
    }
  }

  const bool node_and_host = !destination_node.empty() && !destination_host.empty();
  const std::string primary_destination = !destination_node.empty() ? destination_node : destination_host;
  std::string route_destination;
  if (node_and_host) {
    // Node "B", host "lab" and port 5201 give "B (lab:5201)" here and "B at lab on port 5201" in
    // the narrative.
    route_destination = destination_node + " (" + destination_host + (port.empty() ? "" : ":" + port) + ")";
  } else if (!primary_destination.empty() && !port.empty()) {
    route_destination = primary_destination + ":" + port;
  } else {
    route_destination = primary_destination;
  }
  const std::string route = _join({source, route_destination}, " \u2192 ");

  std::string narrative_destination = node_and_host ? destination_node + " at " + destination_host : primary_destination;
  if (!narrative_destination.empty() && !port.empty()) narrative_destination += " on port " + port;

  // Each piece brings its own leading space, so an absent one leaves no double space.
  const std::string destination_piece = narrative_destination.empty() ? "" : " " + narrative_destination;
  const std::string engine_piece = engine.empty() ? "" : " using " + engine;
  std::string first_sentence;
  if (test_mode_key == "public") {
    // The engine is named inside this phrase, so `engine_piece` is not added to the public
    // sentence.
    const std::string public_kind = engine.empty() ? "public server" : "public " + engine + " server";
    first_sentence = source + " tested the " + public_kind + destination_piece + ".";
  } else if (test_mode_key == "saved") {
    first_sentence = source + " tested the planned destination" + destination_piece + engine_piece + ".";
  } else if (test_mode_key == "adhoc") {
    first_sentence = source + " tested the ad hoc destination" + destination_piece + engine_piece + ".";
  } else {
    // For other modes the sentence names no destination; the "Route" fact still does.
    const std::string mode_piece = test_mode.empty() ? " a test" : " a " + test_mode + " test";
    first_sentence = source + " ran" + mode_piece + engine_piece + ".";
  }

  const std::string traffic = _join({direction_sentence, protocol}, " ");
  std::string second_sentence = "The test sent" + (traffic.empty() ? "" : " " + traffic) + " traffic";
  if (!profile.empty()) second_sentence += " using the " + profile + " profile";
  const std::string bitrate = _context_rate_label(json_member(request, "bitrate"));
  if (!bitrate.empty()) second_sentence += " at a target rate of " + bitrate;

  const std::string run_mode = _context_text(json_member(request, "mode"));
  const Json& duration = json_member(request, "duration");
  // `workload` continues the sentence and `timing_workload` is for the "Timing" fact: "for 30
  // seconds" against "30 seconds". Any other mode leaves both empty.
  std::string workload;
  std::string timing_workload;
  if (run_mode == "time") {
    if (_given(duration)) timing_workload = _context_seconds(duration);
    if (!timing_workload.empty()) workload = "for " + timing_workload;
  } else if (run_mode == "byte_count") {
    const std::string transfer_size = _context_text(json_member(request, "transfer_size"));
    if (!transfer_size.empty()) {
      workload = "to a transfer target of " + transfer_size;
      timing_workload = transfer_size + " target";
    }
  } else if (run_mode == "bounceback") {
    workload = "as a responsiveness workload";
    timing_workload = "Responsiveness workload";
  }
  if (!workload.empty()) second_sentence += " " + workload;
  const Json& interval_value = json_member(request, "interval");
  const std::string interval = _given(interval_value) ? _context_seconds(interval_value, true) : "";
  if (!interval.empty()) second_sentence += ", with measurements recorded every " + interval;
  second_sentence += ".";
  // A failed test sent nothing worth describing; what the reader needs is why it failed.
  if (const auto failure = run_failure(summary)) second_sentence = _failure_sentence(*failure);
  // A stopped test did not run for its planned time; saying how far it got replaces the plan.
  if (const auto stopped = stopped_test_text(summary, request)) second_sentence = *stopped + ".";

  const Json& started_value = json_member(request, "started_at_utc");
  const std::string started =
      _context_started(_given(started_value) ? started_value : json_member(summary, "generated_at_utc"));

  ReportTestContext context;
  context.context_narrative = first_sentence + " " + second_sentence;
  // Facts appear in the order of the calls below. "Route" is always among them, because `source`
  // has a fallback.
  auto add_fact = [&context](const char* label, const std::string& value) {
    if (!value.empty()) context.context_facts.push_back({label, value});
  };
  add_fact("Route", route);
  add_fact("Mode", _join({test_mode, engine}, middle_dot));
  add_fact("Traffic", _join({profile, protocol, direction}, middle_dot));
  // The facts keep the planned timing even when the second sentence was replaced by how the run
  // ended.
  add_fact("Timing", _join({timing_workload, interval.empty() ? "" : interval + " samples"}, middle_dot));
  add_fact("Transport", _context_text(json_member(request, "transport")));
  add_fact("Started", started);
  return context;
}

}  // namespace skymeter::report
