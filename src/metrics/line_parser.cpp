#include "metrics/line_parser.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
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

bool is_ascii(std::string_view text) {
  std::size_t index = 0;
  std::uint64_t high_bits = 0;
  for (; index + 8 <= text.size(); index += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + index, 8);
    high_bits |= word;
  }
  for (; index < text.size(); ++index) high_bits |= static_cast<unsigned char>(text[index]);
  return (high_bits & 0x8080808080808080ULL) == 0;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// An ASCII text in lower case, for quick looks for the literals that patterns need; short texts
// are folded on the stack.
class FoldedText {
 public:
  explicit FoldedText(std::string_view text) {
    char* out = buffer_;
    if (text.size() > sizeof(buffer_)) {
      spill_.resize(text.size());
      out = spill_.data();
    }
    for (std::size_t index = 0; index < text.size(); ++index) out[index] = ascii_lower(text[index]);
    text_ = std::string_view(out, text.size());
  }
  FoldedText(const FoldedText&) = delete;
  FoldedText& operator=(const FoldedText&) = delete;

  std::string_view view() const { return text_; }

 private:
  char buffer_[256];
  std::string spill_;
  std::string_view text_;
};

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// Each pattern searched in rest needs a literal that an ASCII rest must hold for it to match, so a
// quick look spares the search; a rest with other characters is always searched, because caseless
// matching lets some of them stand for ASCII letters.
struct RestHints {
  bool everything;
  std::string_view rest;    // as printed, for the patterns that heed letter case
  std::string_view folded;  // in lower case, for the caseless ones

  bool loss() const { return everything || contains(rest, "%)"); }
  bool jitter() const { return everything || (contains(rest, "ms") && contains(rest, "/") && contains(rest, "(")); }
  bool pps() const { return everything || contains(folded, "pps"); }
  bool rtt_us() const { return everything || (contains(rest, "/") && contains(folded, "us")); }
  bool rps() const { return everything || contains(folded, "rps"); }
  bool retransmits() const {
    const std::size_t first = rest.find_first_not_of(" \t\n\v\f\r");
    return everything || (first != std::string_view::npos && rest[first] >= '0' && rest[first] <= '9' &&
                          contains(folded, "byte"));
  }
  bool latency() const {
    return everything || (std::count(rest.begin(), rest.end(), '/') >= 3 && contains(folded, "ms"));
  }
  bool role() const { return everything || contains(folded, "sender") || contains(folded, "receiver"); }
};

bool folded_equals(std::string_view text, std::size_t at, std::string_view lower) {
  if (at + lower.size() > text.size()) return false;
  for (std::size_t index = 0; index < lower.size(); ++index) {
    if (ascii_lower(text[at + index]) != lower[index]) return false;
  }
  return true;
}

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
  const std::size_t first = line.find_first_not_of(" \t\n\v\f\r");
  return first != std::string_view::npos && line[first] == '[' && contains_around(line, '/', "bits", "sec");
}

bool may_hold_clock_phrase(std::string_view line) {
  return contains_around(line, 'k', "cloc", "") || contains_around(line, 'K', "cloc", "");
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
  // Most output lines are banners and messages: an ASCII line that does not open with a bracket, or
  // has no bit rate, is no interval line.
  const bool ascii_line = is_ascii(line);
  std::optional<Match> interval;
  if (!ascii_line || may_be_interval_line(line)) interval = patterns.INTERVAL_RE.match_start(line);
  if (!interval) {
    if (ascii_line && !may_hold_clock_phrase(line)) return std::nullopt;
    const std::optional<Match> clock = patterns.CLOCK_SYNC_ERROR_RE.search(line);
    if (!clock) return std::nullopt;
    Metric metric;
    metric.timestamp_utc = parsed_at;
    metric.clock_sync_errors = matched_count(clock->group(1).value_or(""));
    metric.raw_line = std::string(trim_end_space(line));
    return metric;
  }

  Metric metric;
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

  const std::string_view rest = group_text(*interval, group.rest);
  const FoldedText folded_rest(ascii_line ? rest : std::string_view());
  const RestHints hints{!ascii_line, rest, folded_rest.view()};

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
  std::optional<Match> rps;
  if (hints.rps()) {
    rps = patterns.RPS_RE.search(rest);
    if (rps) metric.rps = group_number(*rps, group.rps);
  }
  if (hints.retransmits()) {
    if (const std::optional<Match> retransmits = patterns.TCP_RETR_CWND_RE.search(rest)) {
      metric.retransmits = matched_count(group_text(*retransmits, group.retrans));
      metric.cwnd_bytes = rounded_decimals(
          unit_to_bytes(group_number(*retransmits, group.cwnd), group_text(*retransmits, group.cwnd_unit)), 3);
    }
  }

  // A number before "ms" is a round-trip time only on response-rate rows; the microsecond form wins.
  std::optional<Match> rtt_us;
  if (hints.rtt_us()) rtt_us = patterns.RTT_US_RE.search(rest);
  if (rtt_us) {
    metric.rtt_ms = group_number(*rtt_us, group.rtt_us) / 1000.0;
  } else if (rps) {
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
  metric.raw_line = std::string(trim_end_space(line));
  return metric;
}

}  // namespace skymeter::metrics
