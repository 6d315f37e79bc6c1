// Every captured engine output of tests/data, replayed through the run manager as if the engine
// printed it: the run's summary figures must equal the engine's own final lines. The engine's
// figures are read here from the capture's text by rules of this test's own, not by the console's
// parser or summary code.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "runs/run_manager.hpp"
#include "runs/runs_fixtures.hpp"

namespace skymeter::runs {
namespace {

namespace fs = std::filesystem;
using testing::ManagerHarness;

std::string data_dir() { return SKYMETER_TEST_DATA_DIR; }

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A capture's command line, split as POSIX shell quoting wrote it.
std::vector<std::string> shell_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\'') {
      const std::size_t close = text.find('\'', at + 1);
      word += text.substr(at + 1, close - at - 1);
      at = close;
      in_word = true;
    } else if (c == '\\' && at + 1 < text.size()) {
      word += text[++at];
      in_word = true;
    } else if (c == ' ') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

struct Capture {
  std::string folder;  // below tests/data
  std::string name;
  std::string side;
  std::vector<std::string> command;
  int exit_code = 0;

  fs::path path(const std::string& suffix) const { return fs::path(data_dir()) / folder / (name + suffix); }
  bool iperf3() const { return command.front() == "iperf3"; }
  bool has(const std::string& option) const {
    return std::any_of(command.begin(), command.end(), [&](const std::string& word) {
      return word == option || word.rfind(option + "=", 0) == 0;
    });
  }
  std::optional<std::string> value(const std::string& option) const {
    for (std::size_t at = 0; at < command.size(); ++at) {
      if (command[at] == option && at + 1 < command.size()) return command[at + 1];
      if (command[at].rfind(option + "=", 0) == 0) return command[at].substr(option.size() + 1);
    }
    return std::nullopt;
  }
};

void PrintTo(const Capture& capture, std::ostream* out) { *out << capture.folder << "/" << capture.name; }

std::optional<Capture> read_capture(const std::string& folder, const std::string& name) {
  Capture capture{folder, name, "", {}, 0};
  std::istringstream head(read_all(capture.path(".cmd")));
  std::string first;
  std::string second;
  std::getline(head, first);
  std::getline(head, second);
  const std::smatch none;
  std::smatch match;
  if (!std::regex_search(first, match, std::regex("^side=(\\w+) port=\\S+ cmd=(.*)$"))) return std::nullopt;
  capture.side = match[1];
  if (capture.side != "client" && capture.side != "server") return std::nullopt;
  capture.command = shell_words(match[2]);
  capture.exit_code = std::stoi(second.substr(second.find('=') + 1));
  return capture;
}

std::vector<Capture> all_captures() {
  std::vector<Capture> captures;
  for (const std::string folder : {"engine-output", "engine-runs"}) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(data_dir()) / folder)) {
      if (entry.path().extension() == ".cmd") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      if (auto capture = read_capture(folder, name)) captures.push_back(std::move(*capture));
    }
  }
  return captures;
}

// The protocol of a capture: a server learns it from its client, whose capture shares its prefix.
std::string protocol_of(const Capture& capture) {
  if (capture.has("-u")) return "udp";
  if (capture.side == "server") {
    const std::string prefix = capture.name.substr(0, capture.name.rfind("-server"));
    for (const std::string& client : {prefix + "-client", prefix + "-client-first"}) {
      if (auto peer = read_capture(capture.folder, client)) return peer->has("-u") ? "udp" : "tcp";
    }
  }
  return "tcp";
}

// The run request the console would have made for the capture's command.
Json request_for(const Capture& capture) {
  Json request = capture.side == "client" ? testing::client_request(capture.iperf3() ? "iperf3" : "iperf2",
                                                                      protocol_of(capture))
                                          : testing::server_request(capture.iperf3() ? "iperf3" : "iperf2",
                                                                    protocol_of(capture));
  request.erase("thresholds");
  request["interval"] = capture.value("-i") ? std::stod(*capture.value("-i")) : 1.0;
  if (capture.side == "server") return request;
  request["duration"] = capture.value("-t") ? Json(std::stoi(*capture.value("-t"))) : Json(nullptr);
  request["mode"] = capture.has("-n") ? "byte_count" : "time";
  request["transfer_size"] = capture.value("-n") ? Json(*capture.value("-n")) : Json(nullptr);
  request["bitrate"] = capture.value("-b") ? Json(*capture.value("-b")) : Json("");
  request["udp_payload"] = capture.value("-l") ? Json(std::stoi(*capture.value("-l"))) : Json(nullptr);
  request["parallel"] = capture.value("-P") ? std::stoi(*capture.value("-P")) : 1;
  std::string direction = "one_way";
  if (capture.has("--bidir") || capture.has("--full-duplex")) direction = "full_duplex";
  if (capture.has("-d")) direction = "dual";
  if (capture.has("-r")) direction = "tradeoff";
  if (capture.has("-R") || capture.has("--reverse")) direction = "reverse";
  request["direction"] = direction;
  if (capture.has("--bounceback")) {
    request["mode"] = "bounceback";
    request["pattern"] = "bounceback";
    request["bounceback_period"] = capture.value("--bounceback-period") ? std::stod(*capture.value("--bounceback-period")) : 1.0;
  }
  return request;
}

// ---- The engine's own figures, read from the capture's text ----

double scale(const std::string& unit, double base) {
  const char first = static_cast<char>(std::tolower(static_cast<unsigned char>(unit.front())));
  if (first == 'k') return base;
  if (first == 'm') return base * base;
  if (first == 'g') return base * base * base;
  return 1.0;
}

struct Row {
  int line = 0;
  std::string stream;  // as printed, upper case
  std::string label;   // iPerf 3's direction label
  std::string span;    // "start-end" as printed
  double start = 0.0;
  double end = 0.0;
  std::string bytes_text;  // amount and unit as printed
  double bits = 0.0;       // per second
  std::string role;
  std::optional<long> lost;
  std::optional<long> total;
  std::optional<double> jitter;
  std::optional<double> bounceback_average;
  std::optional<long> bouncebacks;
  bool omitted = false;
  bool reads = false;   // iPerf 2's "Reads=Dist" column, or a receiver's datagram counts in an interval row
  bool total_row = false;  // one of the engine's totals
  bool writes = false;  // iPerf 2's "Write/Err" column

  double seconds() const { return end - start; }
  std::string series() const { return stream + "/" + label; }
  bool sum() const { return stream == "SUM"; }
  bool duplex() const { return stream.rfind("FD", 0) == 0; }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::optional<Row> row_of(const std::string& line, int number) {
  // iPerf 2 with a permit key labels a stream "[KEY(1)]"; the stream is the number.
  static const std::regex pattern(
      R"(^\[\s*(?:[^\]()\s]+\()?(\*?\w+)\)?\](?:\[([A-Z-]+)\])?\s+(([0-9.]+)\s*-\s*([0-9.]+))\s+sec\s+(([0-9.]+) ([KMG]?)Bytes)\s+([0-9.]+) ([KMG]?)bits/sec(.*)$)");
  std::smatch match;
  if (!std::regex_match(line, match, pattern)) return std::nullopt;
  Row row;
  row.line = number;
  row.stream = match[1];
  std::transform(row.stream.begin(), row.stream.end(), row.stream.begin(), ::toupper);
  row.label = match[2];
  row.span = match[3];
  row.start = std::stod(match[4]);
  row.end = std::stod(match[5]);
  row.bytes_text = match[6];
  row.bits = std::stod(match[9]) * scale(std::string(match[10]) + "x", 1000.0);
  const std::string rest = match[11];
  if (rest.find("sender") != std::string::npos) row.role = "sender";
  if (rest.find("receiver") != std::string::npos) row.role = "receiver";
  std::smatch detail;
  if (std::regex_search(rest, detail, std::regex(R"(([0-9.]+) ms\s+([0-9]+)/\s*([0-9]+) \()"))) {
    row.jitter = std::stod(detail[1]);
    row.lost = std::stol(detail[2]);
    row.total = std::stol(detail[3]);
  } else if (std::regex_search(rest, detail, std::regex(R"(\s([0-9]+)/\s*([0-9]+) \([0-9.]+%\))"))) {
    row.lost = std::stol(detail[1]);
    row.total = std::stol(detail[2]);
  }
  if (std::regex_search(rest, detail, std::regex(R"(\s([0-9]+)=([0-9.]+)/[0-9.]+/[0-9.]+/[0-9.]+ ms)"))) {
    row.bouncebacks = std::stol(detail[1]);
    row.bounceback_average = std::stod(detail[2]);
  }
  row.omitted = rest.find("(omitted)") != std::string::npos;
  row.reads = row.total.has_value() || std::regex_search(rest, std::regex(R"(\s[0-9]+=[0-9]+:[0-9]+:)"));
  row.writes = std::regex_search(rest, std::regex(R"(^\s+[0-9]+/[0-9]+\s)"));
  return row;
}

// What the engine reported at the end: its interval rows and its totals, and the interval rows of
// the far end's own report that an iPerf 3 client prints on request.
struct EngineReport {
  std::vector<Row> intervals;
  std::vector<Row> totals;
  std::vector<Row> far_intervals;
};

EngineReport iperf3_report(const std::vector<std::string>& lines) {
  // The client's copy of the server's report, after "Server output:", is the far end's; a
  // bidirectional client prints its own receiving streams' totals ("-C") after it.
  std::size_t end = lines.size();
  for (std::size_t at = 0; at < lines.size(); ++at) {
    if (lines[at] == "Server output:") end = at;
  }
  std::size_t last_separator = end;
  for (std::size_t at = 0; at < end; ++at) {
    if (lines[at].rfind("- - - - -", 0) == 0) last_separator = at;
  }
  EngineReport report;
  std::set<std::string> printed;
  std::set<std::string> far_printed;
  for (std::size_t at = 0; at < lines.size(); ++at) {
    auto row = row_of(lines[at], static_cast<int>(at + 1));
    if (!row) continue;
    const bool own = at < end || (row->label.size() > 2 && row->label.substr(row->label.size() - 2) == "-C");
    if (!own) {
      if (row->role.empty() && !row->omitted && row->end > row->start &&
          far_printed.insert(row->series() + " " + row->span).second) {
        report.far_intervals.push_back(*row);
      }
    } else if (at > last_separator && !row->role.empty()) {
      row->total_row = true;
      report.totals.push_back(*row);
    } else if (row->role.empty() && !row->omitted && row->end > row->start &&
               printed.insert(row->series() + " " + row->span).second) {
      report.intervals.push_back(*row);
    }
  }
  return report;
}

EngineReport iperf2_report(const std::vector<std::string>& lines, double interval) {
  // A stream's interval rows follow each other in time; a row that goes back to the start after
  // the stream got past it is one of its totals, and so is a first row longer than any interval.
  EngineReport report;
  std::map<std::string, double> reached;
  for (std::size_t at = 0; at < lines.size(); ++at) {
    if (lines[at].find(" connected with ") != std::string::npos) reached.clear();
    auto row = row_of(lines[at], static_cast<int>(at + 1));
    if (!row) continue;
    const auto stream = reached.find(row->stream);
    const bool back_to_start = row->start == 0.0 && stream != reached.end() && stream->second > 0.0;
    const bool longer = row->start == 0.0 && stream == reached.end() && row->seconds() > std::max(1.5, 1.5 * interval);
    if (back_to_start || longer) {
      row->total_row = true;
      report.totals.push_back(*row);
    } else if (row->end > row->start) {
      report.intervals.push_back(*row);
    }
    reached[row->stream] = std::max(reached[row->stream], row->end);
  }
  return report;
}

// Sums win over the streams they add up, and full-duplex rows over their two directions.
std::vector<Row> aggregated(std::vector<Row> rows) {
  const bool sums = std::any_of(rows.begin(), rows.end(), [](const Row& row) { return row.sum(); });
  const bool duplex = std::any_of(rows.begin(), rows.end(), [](const Row& row) { return row.duplex(); });
  if (sums) std::erase_if(rows, [](const Row& row) { return !row.sum(); });
  if (!sums && duplex) std::erase_if(rows, [](const Row& row) { return !row.duplex(); });
  return rows;
}

// The rows of each series, in order.
std::map<std::string, std::vector<Row>> series_of(const std::vector<Row>& rows) {
  std::map<std::string, std::vector<Row>> series;
  for (const Row& row : rows) series[row.series()].push_back(row);
  return series;
}

// Which way a stream's data went, seen from the side that printed it: +1 sent, -1 received, 0 both
// or unknown. An iPerf 2 stream that writes sends, and the client's copy of a server's report of a
// stream counts the datagrams it sent, not ones it received.
int way_of(const Row& row, const std::vector<Row>& all, bool iperf3, bool listener) {
  if (row.label.rfind("TX", 0) == 0) return 1;
  if (row.label.rfind("RX", 0) == 0) return -1;
  if (iperf3 || row.sum() || row.duplex()) return 0;
  bool writes = false;
  bool reads = false;
  for (const Row& other : all) {
    if (other.stream != row.stream) continue;
    writes = writes || other.writes;
    reads = reads || (other.reads && !(other.total_row && other.total));
  }
  if (writes) return 1;
  if (reads) return -1;
  return (row.stream.front() == '*') != listener ? -1 : 1;
}

// A receiver total that stayed empty while its sender sent was never reported.
bool unreported(const Row& row, const std::vector<Row>& rows) {
  if (row.role != "receiver" || row.bits != 0.0) return false;
  return std::any_of(rows.begin(), rows.end(), [&](const Row& other) {
    return other.series() == row.series() && other.role == "sender" && other.bits > 0.0;
  });
}

// The row that tells what arrived: the receiver's, else a receiving side's report with packet
// counts, else the last one; a receiver total that stayed empty while its sender sent was never
// reported.
const Row& arrived(const std::vector<Row>& series) {
  const Row* sender = nullptr;
  const Row* receiver = nullptr;
  const Row* counted = nullptr;
  for (const Row& row : series) {
    if (row.role == "sender") sender = &row;
    if (row.role == "receiver") receiver = &row;
    if (row.total && row.role.empty()) counted = &row;
  }
  if (receiver && !(receiver->bits == 0.0 && sender && sender->bits > 0.0)) return *receiver;
  if (receiver) return *sender;
  if (counted) return *counted;
  return series.back();
}

// ---- What arrived, seen from a UDP client: its own rows count what it sent ----

// Whether the row comes from a side that received: it counts datagrams or measures jitter, or it
// is iPerf 2's sum over streams that each received.
bool received_row(const Row& row, const std::vector<Row>& all, bool iperf3) {
  if (row.total || row.jitter) return true;
  if (iperf3 || !row.sum()) return false;
  bool streams = false;
  for (const Row& other : all) {
    if (other.sum() || other.duplex()) continue;
    if (way_of(other, all, iperf3, false) != -1) return false;
    streams = true;
  }
  return streams;
}

// The totals that tell what arrived: iPerf 3's receiver rows that were reported, iPerf 2's reports
// with datagram counts, a sum over receiving streams.
std::vector<Row> arrival_totals(const std::vector<Row>& totals, const std::vector<Row>& all, bool iperf3) {
  std::vector<Row> rows;
  for (const Row& row : totals) {
    if (row.role == "sender" || unreported(row, totals)) continue;
    if (row.role == "receiver" || received_row(row, all, iperf3)) rows.push_back(row);
  }
  return rows;
}

// An amount of bytes as the engines print it: three figures in the largest unit of 1,024.
std::string engine_bytes(double bytes) {
  const char* units[] = {"Bytes", "KBytes", "MBytes", "GBytes"};
  int unit = 0;
  while (bytes >= 1024.0 && unit < 3) {
    bytes /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, bytes < 9.995 ? "%.2f %s" : bytes < 99.95 ? "%.1f %s" : "%.0f %s", bytes, units[unit]);
  return text;
}

double bytes_of(const std::string& bytes_text) {
  const std::size_t space = bytes_text.find(' ');
  return std::stod(bytes_text.substr(0, space)) * scale(bytes_text.substr(space + 1), 1024.0);
}

void check_close(const Json& actual, double expected, int decimals, const std::string& what) {
  ASSERT_TRUE(actual.is_number()) << what << " is " << to_wire_json(actual);
  const double tolerance = 0.5 * std::pow(10.0, -decimals) + 1e-9 * std::fabs(expected);
  EXPECT_NEAR(actual.get<double>(), expected, tolerance) << what;
}

class CaptureReplay : public ::testing::TestWithParam<Capture> {
 protected:
  void SetUp() override { harness.create(); }
  ManagerHarness harness;
};

TEST_P(CaptureReplay, FiguresEqualTheEnginesOwnFinalLines) {
  const Capture& capture = GetParam();
  const Json request = request_for(capture);
  const std::string script = harness.script(
      "engine", "cat '" + capture.path(".txt").string() + "'\nexit " + std::to_string(capture.exit_code) + "\n");
  // A run whose command holds a permit key has it masked in every line the engine prints.
  std::vector<std::string> command = {script};
  const std::optional<std::string> permit_key = capture.value("--permit-key");
  if (permit_key) command.push_back("--permit-key=" + *permit_key);
  const Json reply = harness.start(command, request);
  const auto events = harness.wait_for_end(reply["run_id"]);
  const Json summary = ManagerHarness::complete_data(events)["summary"];
  ASSERT_TRUE(summary.contains("overall")) << to_wire_json(summary);
  const Json& overall = summary["overall"];

  const std::vector<std::string> lines = lines_of(read_all(capture.path(".txt")));
  const EngineReport report =
      capture.iperf3() ? iperf3_report(lines) : iperf2_report(lines, request["interval"].get<double>());

  std::vector<Row> every_row = report.intervals;
  every_row.insert(every_row.end(), report.totals.begin(), report.totals.end());
  // A UDP client's own rows count what it sent: its figures come from what the receiving side saw.
  const bool arrivals = capture.side == "client" && protocol_of(capture) == "udp";

  // Interval samples: the engine's interval rows, aggregated, never its totals or repeats; of a UDP
  // client those of a receiving side, its own and the far end's.
  std::vector<Row> intervals;
  if (arrivals) {
    std::vector<Row> own;
    for (const Row& row : report.intervals) {
      if (received_row(row, every_row, capture.iperf3())) own.push_back(row);
    }
    std::vector<Row> far;
    for (Row row : report.far_intervals) {
      row.label = "far " + row.label;
      if (row.total || row.jitter) far.push_back(row);
    }
    intervals = aggregated(own);
    const std::vector<Row> far_sums = aggregated(far);
    intervals.insert(intervals.end(), far_sums.begin(), far_sums.end());
  } else {
    intervals = aggregated(report.intervals);
  }
  EXPECT_EQ(overall["sample_count"], intervals.size());

  const std::vector<Row> totals =
      aggregated(arrivals ? arrival_totals(report.totals, every_row, capture.iperf3()) : report.totals);
  if (totals.empty()) {
    // Without totals the figures come from the intervals: each series over the test's span.
    if (intervals.empty()) {
      EXPECT_EQ(overall["measured_duration_s"], 0);
      EXPECT_TRUE(overall["average_throughput_mbps"].is_null());
    } else {
      double span = 0.0;
      for (const auto& [key, rows] : series_of(intervals)) {
        double seconds = 0.0;
        for (const Row& row : rows) seconds += row.seconds();
        span = std::max(span, seconds);
      }
      check_close(overall["measured_duration_s"], span, 3, "measured duration from the intervals");
    }
  } else {
    // Throughput: what arrived in each direction and stream series, added up; the test's span.
    double bits = 0.0;
    double span = 0.0;
    for (const auto& [key, rows] : series_of(totals)) {
      const Row& row = arrived(rows);
      bits += row.bits;
      span = std::max(span, row.seconds());
    }
    // A sequential test runs one direction after the other.
    if (request["direction"] == "tradeoff" || capture.name.find("tradeoff") != std::string::npos) {
      bits = 0.0;
      span = 0.0;
      double weighted = 0.0;
      for (const auto& [key, rows] : series_of(totals)) {
        weighted += arrived(rows).bits * arrived(rows).seconds();
        span += arrived(rows).seconds();
      }
      bits = weighted / span;
    }
    check_close(overall["measured_duration_s"], span, 3, "measured duration");
    check_close(overall["average_throughput_mbps"], bits / 1e6, 6, "average throughput");
  }

  // Loss over every flow, from the receiving side's final reports; jitter from rows that have it.
  std::vector<Row> reports;
  for (const Row& row : report.totals) {
    if (row.total && row.role != "sender" && !unreported(row, report.totals)) reports.push_back(row);
  }
  const bool summed = std::any_of(reports.begin(), reports.end(), [](const Row& row) { return row.sum(); });
  std::vector<Row> flow_reports = reports;
  std::erase_if(reports, [&](const Row& row) { return row.sum() != summed; });
  std::erase_if(flow_reports, [&](const Row& row) { return row.sum(); });
  long lost = 0;
  long total = 0;
  for (const auto& [key, rows] : series_of(reports)) {
    lost += *rows.back().lost;
    total += *rows.back().total;
  }
  // Jitter of the final reports, or of each flow's where their sum carries none.
  double jitter = 0.0;
  int jitters = 0;
  for (const std::vector<Row>* source : {&reports, &flow_reports}) {
    if (jitters > 0) break;
    for (const auto& [key, rows] : series_of(*source)) {
      if (!rows.back().jitter) continue;
      jitter += *rows.back().jitter;
      ++jitters;
    }
  }
  if (total > 0) {
    check_close(overall["average_loss_percent"], static_cast<double>(lost) / static_cast<double>(total) * 100.0, 4,
                "loss of all flows");
    EXPECT_EQ(overall["loss_measurement_source"], "final-server-report-cumulative");
  }
  if (jitters > 0) {
    check_close(overall["final_server_report_jitter_ms"], jitter / jitters, 4, "final jitter");
  } else {
    EXPECT_TRUE(overall["final_server_report_jitter_ms"].is_null());
  }

  // Bytes as printed: where the test ran both ways, what this side sent and what it received.
  std::map<std::string, std::string> expected;
  const bool listener = capture.side == "server";
  std::vector<Row> kept;
  for (const Row& row : report.totals) {
    if (!unreported(row, report.totals)) kept.push_back(row);
  }
  const auto one_way_rows = [&](int way) {
    std::vector<Row> rows;
    for (const Row& row : kept) {
      if (way_of(row, every_row, capture.iperf3(), listener) == way) rows.push_back(row);
    }
    if (std::any_of(rows.begin(), rows.end(), [](const Row& row) { return row.sum(); })) {
      std::erase_if(rows, [](const Row& row) { return !row.sum(); });
    }
    return rows;
  };
  const std::vector<Row> sent_rows = one_way_rows(1);
  const std::vector<Row> received_rows = one_way_rows(-1);
  if (!sent_rows.empty() && !received_rows.empty()) {
    for (const auto& [rows, key, role] : {std::tuple(sent_rows, "sent", "sender"), std::tuple(received_rows, "received", "receiver")}) {
      if (series_of(rows).size() != 1) continue;
      const Row* chosen = &rows.back();
      for (const Row& row : rows) {
        if (row.role == role) chosen = &row;
      }
      expected[key] = chosen->bytes_text + " " + key;
    }
    std::vector<Row> both = aggregated(kept);
    std::erase_if(both, [&](const Row& row) { return !(row.sum() || row.duplex()) || !row.label.empty(); });
    if (!both.empty() && series_of(both).size() == 1) expected["transferred"] = both.back().bytes_text + " transferred";
  } else if (arrivals) {
    // One way: what the client sent, by its own totals, and what arrived, each flow's report added
    // up where no row adds them.
    const std::vector<Row> arrived_rows = arrival_totals(kept, every_row, capture.iperf3());
    std::vector<Row> own_rows;
    for (const Row& row : kept) {
      const bool arrival = std::any_of(arrived_rows.begin(), arrived_rows.end(),
                                       [&](const Row& other) { return other.line == row.line; });
      if (!arrival) own_rows.push_back(row);
    }
    if (!aggregated(own_rows).empty()) expected["sent"] = aggregated(own_rows).back().bytes_text + " sent";
    const auto received_series = series_of(aggregated(arrived_rows));
    if (received_series.size() == 1) {
      expected["received"] = arrived(received_series.begin()->second).bytes_text + " received";
    } else if (received_series.size() > 1) {
      double bytes = 0.0;
      for (const auto& [key, rows] : received_series) bytes += bytes_of(arrived(rows).bytes_text);
      expected["received"] = engine_bytes(bytes) + " received";
    }
  } else {
    for (const Row& row : aggregated(kept)) {
      const std::string role = row.role == "sender" ? "sent" : row.role == "receiver" ? "received" : "transferred";
      expected[role] = row.bytes_text + " " + role;
    }
  }
  std::map<std::string, std::string> shown;
  for (const auto& [key, entry] : overall["transfer_totals"].items()) shown[key] = entry["display"];
  EXPECT_EQ(shown, expected) << "transfer totals";

  // Bounce-back: round trips and bounce-backs per second of the engine's total.
  if (capture.has("--bounceback") && !totals.empty()) {
    const Row& row = totals.back();
    if (row.bouncebacks && *row.bouncebacks > 0) {
      check_close(overall["average_rtt_ms"], *row.bounceback_average, 4, "bounce-back time");
      check_close(overall["average_rps"], static_cast<double>(*row.bouncebacks) / row.seconds(), 4,
                  "bounce-backs per second");
    }
    EXPECT_TRUE(overall["average_one_way_latency_ms"].is_null());
  }

  // The key the engine printed is nowhere in what the console wrote or queued.
  if (permit_key) {
    std::string written;
    for (const auto& event : events) written += *event.data + "\n";
    for (const char* file : {"raw.txt", "metrics.csv", "summary.json", "report.html"}) {
      written += read_all(harness.run_folder(reply["run_id"]) / file);
    }
    EXPECT_EQ(written.find(*permit_key), std::string::npos) << "the permit key was written";
    EXPECT_NE(written.find("[********("), std::string::npos) << "the keyed rows were kept, masked";
  }

  // A run that failed, or whose engine refused its command, is never passed.
  const std::string state = ManagerHarness::complete_data(events)["state"];
  if (state != "completed" || summary.contains("failure_reason")) {
    EXPECT_NE(summary["assessment"]["result"], "pass");
  }
  const std::string text = read_all(capture.path(".txt"));
  if (text.find("unrecognized option") != std::string::npos || text.find("parameter error") != std::string::npos) {
    EXPECT_EQ(summary.value("failure_reason", ""), "command_rejected");
    EXPECT_EQ(state, "failed");
  }
}

INSTANTIATE_TEST_SUITE_P(Captures, CaptureReplay, ::testing::ValuesIn(all_captures()), [](const auto& info) {
  std::string name = info.param.folder + "_" + info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

}  // namespace
}  // namespace skymeter::runs
