#include "metrics/line_parser.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "common/regex.hpp"
#include "common/unicode.hpp"
#include "config/patterns.hpp"
#include "metrics/number_text.hpp"
#include "metrics/units.hpp"

namespace skymeter::metrics {

namespace {

const Regex& role_pattern() {
  static const Regex pattern(R"(\b(sender|receiver)\b)", Regex::case_insensitive);
  return pattern;
}

// Where the first character other than ASCII white space (" \t\n\v\f\r") is, or npos; a test
// per character, where a search through the set would call memchr for each.
std::size_t first_non_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c != ' ' && (c < '\t' || c > '\r')) return at;
  }
  return std::string_view::npos;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool folded_equals(std::string_view text, std::size_t at, std::string_view lower) {
  if (at + lower.size() > text.size()) return false;
  for (std::size_t index = 0; index < lower.size(); ++index) {
    if (ascii_lower(text[at + index]) != lower[index]) return false;
  }
  return true;
}

// Each pattern searched in rest needs a literal that an ASCII rest must hold for it to match, so a
// quick look spares the search; one pass over rest notes them all. A rest with other characters is
// always searched, because caseless matching lets some of them stand for ASCII letters.
class RestHints {
 public:
  RestHints(std::string_view rest, bool ascii_rest) : everything_(!ascii_rest) {
    if (everything_) return;
    const std::size_t first = first_non_space(rest);
    digit_first_ = first != std::string_view::npos && rest[first] >= '0' && rest[first] <= '9';
    for (std::size_t at = 0; at < rest.size(); ++at) {
      // Digits, white space and most other characters of rest begin no literal.
      if (!begins_literal(rest[at])) continue;
      const char next = at + 1 < rest.size() ? rest[at + 1] : '\0';
      switch (rest[at]) {
        case '%':
          if (next == ')') note(percent_paren);
          break;
        case '/':
          ++slashes_;
          break;
        case '(':
          note(open_paren);
          break;
        case 'm':
          if (next == 's') note(ms_as_printed);
          [[fallthrough]];
        case 'M':
          if (ascii_lower(next) == 's') note(ms_any_case);
          break;
        case 'u':
        case 'U':
          if (ascii_lower(next) == 's') note(us_any_case);
          break;
        case 'p':
        case 'P':
          if (folded_equals(rest, at, "pps")) note(pps_any_case);
          break;
        case 'r':
        case 'R':
          if (folded_equals(rest, at, "rps")) note(rps_any_case);
          if (folded_equals(rest, at, "receiver")) note(receiver_any_case);
          break;
        case 'b':
        case 'B':
          if (folded_equals(rest, at, "byte")) note(byte_any_case);
          break;
        case 's':
        case 'S':
          if (folded_equals(rest, at, "sender")) note(sender_any_case);
          break;
        default:
          break;
      }
    }
  }

  bool loss() const { return everything_ || holds(percent_paren); }
  bool jitter() const { return everything_ || (holds(ms_as_printed) && slashes_ > 0 && holds(open_paren)); }
  bool pps() const { return everything_ || holds(pps_any_case); }
  bool rtt_us() const { return everything_ || (slashes_ > 0 && holds(us_any_case)); }
  bool rps() const { return everything_ || holds(rps_any_case); }
  bool retransmits() const { return everything_ || (digit_first_ && holds(byte_any_case)); }
  bool latency() const { return everything_ || (slashes_ >= 3 && holds(ms_any_case)); }
  bool role() const { return everything_ || holds(sender_any_case) || holds(receiver_any_case); }

 private:
  enum Literal : unsigned {
    percent_paren = 1u << 0,  // "%)"
    open_paren = 1u << 1,
    ms_as_printed = 1u << 2,
    ms_any_case = 1u << 3,
    us_any_case = 1u << 4,
    pps_any_case = 1u << 5,
    rps_any_case = 1u << 6,
    receiver_any_case = 1u << 7,
    byte_any_case = 1u << 8,
    sender_any_case = 1u << 9,
  };
  static bool begins_literal(char c) {
    static constexpr std::string_view starts = "%/(mMuUpPrRbBsS";
    static constexpr auto table = [] {
      std::array<bool, 256> marks{};
      for (const char start : starts) marks[static_cast<unsigned char>(start)] = true;
      return marks;
    }();
    return table[static_cast<unsigned char>(c)];
  }
  void note(Literal literal) { literals_ |= literal; }
  bool holds(Literal literal) const { return (literals_ & literal) != 0; }

  bool everything_;
  bool digit_first_ = false;
  std::size_t slashes_ = 0;
  unsigned literals_ = 0;
};

// Whether ASCII `text` holds `before`, `mark` and `after` in a row, the words in any letter case;
// the search jumps from one `mark` to the next.
bool contains_around(std::string_view text, char mark, std::string_view before, std::string_view after) {
  for (std::size_t at = text.find(mark); at != std::string_view::npos; at = text.find(mark, at + 1)) {
    if (at >= before.size() && folded_equals(text, at - before.size(), before) && folded_equals(text, at + 1, after)) {
      return true;
    }
  }
  return false;
}

// An ASCII interval line opens with a bracket after white space and holds a bit rate.
bool may_be_interval_line(std::string_view line) {
  const std::size_t first = first_non_space(line);
  return first != std::string_view::npos && line[first] == '[' && contains_around(line, '/', "bits", "sec");
}

bool is_permit_key_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("._:@+-*").find(c) != std::string_view::npos;
}

// iPerf 2 with a permit key labels a stream with the key and the stream's number, "[abcd1234(1)]"
// or "[abcd1234(*1)]", and the console shows its mask in place of the key: the line with the label
// as the stream's own "[1]" or "[*1]", or nullopt for a line without such a label.
std::optional<std::string> without_permit_key(std::string_view line) {
  const std::size_t open = first_non_space(line);
  if (open == std::string_view::npos || line[open] != '[') return std::nullopt;
  std::size_t at = open + 1;
  while (at < line.size() && is_permit_key_character(line[at])) ++at;
  if (at == open + 1 || at >= line.size() || line[at] != '(') return std::nullopt;
  const std::size_t stream_start = ++at;
  if (at < line.size() && line[at] == '*') ++at;
  const std::size_t digits = at;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
  if (at == digits || at + 1 >= line.size() || line[at] != ')' || line[at + 1] != ']') return std::nullopt;
  std::string unkeyed(line.substr(0, open + 1));
  unkeyed += line.substr(stream_start, at - stream_start);
  unkeyed += line.substr(at + 1);
  return unkeyed;
}

// The phrase needs its "=", which few lines hold, before its words are looked for.
bool may_hold_clock_phrase(std::string_view line) {
  return line.find('=') != std::string_view::npos &&
         (contains_around(line, 'k', "cloc", "") || contains_around(line, 'K', "cloc", ""));
}

// The number of each named group of a pattern, read once from its text: groups are numbered by
// their opening parentheses, and looking them up by number spares a search by name on every line.
class GroupNumbers {
 public:
  explicit GroupNumbers(const Regex& pattern) {
    const std::string& text = pattern.pattern();
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
      const char c = text[at];
      if (c == '\\') {
        ++at;
      } else if (c == '[') {
        at = class_end(text, at);
      } else if (c == '(') {
        if (at + 1 < text.size() && text[at + 1] == '?') {
          const std::size_t name_start = named_group_start(text, at);
          if (name_start == std::string::npos) continue;
          const std::size_t name_end = text.find('>', name_start);
          names_.emplace_back(text.substr(name_start, name_end - name_start), ++count);
        } else {
          ++count;
        }
      }
    }
  }

  std::size_t operator[](std::string_view name) const {
    for (const auto& [group_name, number] : names_) {
      if (group_name == name) return number;
    }
    throw_other_failure("no such group");
  }

 private:
  // The closing bracket of the class opened at `open`; a "]" first in the class is a member.
  static std::size_t class_end(const std::string& text, std::size_t open) {
    std::size_t at = open + 1;
    if (at < text.size() && text[at] == '^') ++at;
    if (at < text.size() && text[at] == ']') ++at;
    for (; at < text.size(); ++at) {
      if (text[at] == '\\') {
        ++at;
      } else if (text[at] == ']') {
        return at;
      }
    }
    return text.size();
  }

  // Where the name of a group "(?P<name>" or "(?<name>" begins, or npos for other "(?" forms.
  static std::size_t named_group_start(const std::string& text, std::size_t open) {
    if (text.compare(open, 4, "(?P<") == 0) return open + 4;
    if (text.compare(open, 3, "(?<") == 0 && open + 3 < text.size() && text[open + 3] != '=' &&
        text[open + 3] != '!') {
      return open + 3;
    }
    return std::string::npos;
  }

  std::vector<std::pair<std::string, std::size_t>> names_;
};

// The group numbers of the patterns this parser reads by name.
struct PatternGroups {
  explicit PatternGroups(const config::Patterns& patterns) {
    const GroupNumbers interval(patterns.INTERVAL_RE);
    stream = interval["stream"];
    direction = interval["direction"];
    start = interval["start"];
    end = interval["end"];
    transfer = interval["transfer"];
    transfer_unit = interval["transfer_unit"];
    bandwidth = interval["bandwidth"];
    bandwidth_unit = interval["bandwidth_unit"];
    rest = interval["rest"];
    const GroupNumbers loss(patterns.LOSS_RE);
    lost = loss["lost"];
    total = loss["total"];
    pct = loss["pct"];
    jitter = GroupNumbers(patterns.JITTER_RE)["jitter"];
    pps = GroupNumbers(patterns.PPS_RE)["pps"];
    rtt_us = GroupNumbers(patterns.RTT_US_RE)["rtt"];
    rtt_ms = GroupNumbers(patterns.RTT_MS_RE)["rtt"];
    rps = GroupNumbers(patterns.RPS_RE)["rps"];
    const GroupNumbers retransmits(patterns.TCP_RETR_CWND_RE);
    retrans = retransmits["retrans"];
    cwnd = retransmits["cwnd"];
    cwnd_unit = retransmits["cwnd_unit"];
    const GroupNumbers latency(patterns.LATENCY_QUAD_RE);
    mean = latency["mean"];
    min = latency["min"];
    max = latency["max"];
    stdev = latency["stdev"];
  }

  std::size_t stream, direction, start, end, transfer, transfer_unit, bandwidth, bandwidth_unit, rest;
  std::size_t lost, total, pct, jitter, pps, rtt_us, rtt_ms, rps, retrans, cwnd, cwnd_unit;
  std::size_t mean, min, max, stdev;
};

const PatternGroups& groups() {
  static const PatternGroups numbers(config::patterns());
  return numbers;
}

std::string_view group_text(const Match& match, std::size_t number) { return match.group(number).value_or(""); }

double group_number(const Match& match, std::size_t number) { return matched_decimal(group_text(match, number)); }

std::string lowered(std::string_view word) {
  if (!is_ascii(word)) return to_lower_full(word);
  std::string out(word);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace

std::optional<Metric> parse_iperf_line(std::string_view line, double report_interval) {
  return parse_iperf_line(line, report_interval, platform::wall_now());
}

std::optional<Metric> parse_iperf_line(std::string_view line, double report_interval,
                                       const platform::WallTime& parsed_at) {
  const config::Patterns& patterns = config::patterns();
  const PatternGroups& group = groups();
  const std::string_view printed = line;
  const std::optional<std::string> unkeyed = without_permit_key(printed);
  if (unkeyed) line = *unkeyed;
  // One check of the line serves every pattern matched in it; an ill-formed line matches none.
  const std::optional<CheckedText> text = CheckedText::check(line);
  if (!text) return std::nullopt;
  const bool ascii_line = text->is_ascii();
  // Most output lines are banners and messages: an ASCII line that does not open with a bracket, or
  // has no bit rate, is no interval line.
  const std::optional<Match> interval = !ascii_line || may_be_interval_line(line)
                                            ? patterns.INTERVAL_RE.match_start(*text)
                                            : std::nullopt;
  if (!interval) {
    if (ascii_line && !may_hold_clock_phrase(line)) return std::nullopt;
    const std::optional<Match> clock = patterns.CLOCK_SYNC_ERROR_RE.search(*text);
    if (!clock) return std::nullopt;
    std::optional<Metric> record(std::in_place);
    record->timestamp_utc = parsed_at;
    record->clock_sync_errors = matched_count(clock->group(1).value_or(""));
    record->raw_line = std::string(trim_end_space(printed));
    return record;
  }

  // Built where it is returned, so the record is never moved.
  std::optional<Metric> record(std::in_place);
  Metric& metric = *record;
  metric.timestamp_utc = parsed_at;
  metric.direction_label = std::string(group_text(*interval, group.direction));
  metric.stream = std::string(group_text(*interval, group.stream));

  const double start = group_number(*interval, group.start);
  const double end = group_number(*interval, group.end);
  const double duration = end - start > 0.0 ? end - start : 0.0;
  const std::string_view transfer = group_text(*interval, group.transfer);
  const std::string_view transfer_unit = group_text(*interval, group.transfer_unit);
  const double bits_per_second =
      bandwidth_to_bps(group_number(*interval, group.bandwidth), group_text(*interval, group.bandwidth_unit));
  metric.interval_start_s = start;
  metric.interval_end_s = end;
  metric.interval_duration_s = duration;
  metric.transfer_bytes = rounded_decimals(unit_to_bytes(matched_decimal(transfer), transfer_unit), 3);
  metric.bandwidth_bps = rounded_decimals(bits_per_second, 3);
  metric.bandwidth_mbps = rounded_decimals(bits_per_second / 1000000.0, 6);

  // The rest group always takes part: it may be empty but never absent.
  const CheckedText rest = interval->checked_group(group.rest).value();
  const RestHints hints(rest.view(), ascii_line);

  if (hints.loss()) {
    if (const std::optional<Match> loss = patterns.LOSS_RE.search(rest)) {
      metric.lost_packets = matched_count(group_text(*loss, group.lost));
      metric.total_packets = matched_count(group_text(*loss, group.total));
      metric.loss_percent = group_number(*loss, group.pct);
    }
  }
  if (hints.jitter()) {
    if (const std::optional<Match> jitter = patterns.JITTER_RE.search(rest)) {
      metric.jitter_ms = group_number(*jitter, group.jitter);
    }
  }
  if (hints.pps()) {
    if (const std::optional<Match> pps = patterns.PPS_RE.search(rest)) metric.pps = group_number(*pps, group.pps);
  }
  if (hints.latency()) {
    if (const std::optional<Match> latency = patterns.LATENCY_QUAD_RE.search(rest)) {
      metric.latency_mean_ms = group_number(*latency, group.mean);
      metric.latency_min_ms = group_number(*latency, group.min);
      metric.latency_max_ms = group_number(*latency, group.max);
      metric.latency_stdev_ms = group_number(*latency, group.stdev);
    }
  }
  bool responses_matched = false;
  if (hints.rps()) {
    if (const std::optional<Match> rps = patterns.RPS_RE.search(rest)) {
      metric.rps = group_number(*rps, group.rps);
      responses_matched = true;
    }
  }
  if (hints.retransmits()) {
    if (const std::optional<Match> retransmits = patterns.TCP_RETR_CWND_RE.search(rest)) {
      metric.retransmits = matched_count(group_text(*retransmits, group.retrans));
      metric.cwnd_bytes = rounded_decimals(
          unit_to_bytes(group_number(*retransmits, group.cwnd), group_text(*retransmits, group.cwnd_unit)), 3);
    }
  }

  // A number before "ms" is a round-trip time only on response-rate rows; the microsecond form wins.
  const std::optional<Match> rtt_us = hints.rtt_us() ? patterns.RTT_US_RE.search(rest) : std::nullopt;
  if (rtt_us) {
    metric.rtt_ms = group_number(*rtt_us, group.rtt_us) / 1000.0;
  } else if (responses_matched) {
    const std::vector<Match> in_ms = patterns.RTT_MS_RE.find_all(rest);
    if (!in_ms.empty()) metric.rtt_ms = group_number(in_ms.back(), group.rtt_ms);
  }

  metric.is_summary = start == 0.0 && duration > std::max(report_interval * 1.5, 1.5);
  metric.transfer_value_text = std::string(transfer);
  metric.transfer_unit_text = std::string(transfer_unit);
  if (hints.role()) {
    if (const std::optional<Match> role = role_pattern().search(rest)) {
      metric.summary_role = lowered(role->group(1).value_or(""));
    }
  }
  metric.raw_line = std::string(trim_end_space(printed));
  return record;
}

}  // namespace skymeter::metrics
