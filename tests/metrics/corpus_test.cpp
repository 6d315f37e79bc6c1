/*
 * Runs the line parser over every stored engine capture and compares the outcome with a separately
 * kept list of records. The list is loaded on first use, while the capture names come from the
 * folder itself, so the parameterised test gets one case per capture file found there. In that
 * test a line without a listed record must give none, so refusals are checked as strictly as
 * matches. The remaining tests count or collect the records of single captures.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "common/json.hpp"
#include "corpus.hpp"
#include "metrics/line_parser.hpp"

namespace skymeter::metrics {
namespace {

using testing::capture_lines;
using testing::corpus_path;
using testing::parsed_at;
using testing::read_file;

// The records the captures must give, keyed by capture and line number (from 1), worked out
// independently of this parser from the same pattern texts. Every line not listed gives none.
struct ExpectedRecords {
  std::map<std::pair<std::string, std::size_t>, Json> records;
  std::map<std::string, double> report_intervals;
};

// Later calls return the same object, so the file is read once per process. A file that cannot be
// opened reads as empty text and leaves both maps empty.
const ExpectedRecords& expected_records() {
  static const ExpectedRecords expected = [] {
    ExpectedRecords loaded;
    const std::string text = read_file(corpus_path("expected-records.jsonl"));
    std::size_t begin = 0;
    while (begin < text.size()) {
      const std::size_t end = text.find('\n', begin);
      const Json entry = parse_json(text.substr(begin, end - begin));
      const std::string capture = entry["capture"].get<std::string>();
      loaded.records[{capture, entry["line"].get<std::size_t>()}] = entry["record"];
      // Set again by every record of the capture; a capture without records has no entry here.
      loaded.report_intervals[capture] = entry["report_interval"].get<double>();
      begin = end + 1;
    }
    return loaded;
  }();
  return expected;
}

std::vector<std::string> capture_names() {
  // A directory is listed in no fixed order; the set sorts the names and keeps the test order
  // stable.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(corpus_path(""))) {
    if (entry.path().extension() == ".txt") names.insert(entry.path().stem().string());
  }
  return {names.begin(), names.end()};
}

// Cases are made from the files found, so a lost capture would only mean fewer tests; the fixed
// counts turn that into a failure.
TEST(Corpus, HoldsEveryCapture) {
  EXPECT_EQ(capture_names().size(), 108u);
  EXPECT_EQ(expected_records().records.size(), 492u);
}

class CaptureLines : public ::testing::TestWithParam<std::string> {};

TEST_P(CaptureLines, MeasurementLinesGiveTheirRecordsAndOtherLinesNone) {
  const std::string& capture = GetParam();
  const ExpectedRecords& expected = expected_records();
  const auto interval = expected.report_intervals.find(capture);
  // The fallback serves captures without expected records, where every line has to be refused.
  const double report_interval = interval == expected.report_intervals.end() ? 1.0 : interval->second;
  const std::vector<std::string> lines = capture_lines(capture);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::optional<Metric> metric = parse_iperf_line(lines[index], report_interval, parsed_at);
    const auto record = expected.records.find({capture, index + 1});
    if (record == expected.records.end()) {
      EXPECT_FALSE(metric.has_value()) << "line " << index + 1 << ": " << lines[index];
      continue;
    }
    // The next check reads through the optional, so a missing record ends this capture's test
    // here.
    ASSERT_TRUE(metric.has_value()) << "line " << index + 1 << ": " << lines[index];
    // Comparing the text also tells 0 from 0.0, which Json equality takes as the same number.
    EXPECT_EQ(to_wire_json(metric_to_json(*metric)), to_wire_json(record->second)) << "line " << index + 1;
  }
}

// Test names may hold letters, digits and underscores, so "iperf3-tcp-P2-t3-client" becomes
// "iperf3_tcp_P2_t3_client".
INSTANTIATE_TEST_SUITE_P(Captures, CaptureLines, ::testing::ValuesIn(capture_names()), [](const auto& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

std::size_t record_count(const std::string& capture, double report_interval = 1.0) {
  std::size_t count = 0;
  for (const std::string& line : capture_lines(capture)) count += parse_iperf_line(line, report_interval).has_value();
  return count;
}

// iPerf 2 marks the reversed streams of --reverse and --full-duplex "[ *1]" and the full-duplex
// totals "[FD1]"; these rows are measurements like any other.
TEST(Corpus, ReversedAndFullDuplexRowsOfIperf2AreMeasurements) {
  EXPECT_EQ(record_count("iperf2-tcp-reverse-e-t3-client"), 4u);
  EXPECT_EQ(record_count("iperf2-udp-reverse-e-b1M-l1272-t3-client"), 4u);
  EXPECT_EQ(record_count("iperf2-tcp-full-duplex-e-t3-client"), 12u);
  EXPECT_EQ(record_count("iperf2-tcp-full-duplex-e-t3-server"), 12u);
}

// Without the star both directions would read "1" and the set would hold two texts instead of
// three.
TEST(Corpus, StreamTextKeepsTheReverseMarkSoDirectionsStayApart) {
  std::set<std::string> streams;
  for (const std::string& line : capture_lines("iperf2-tcp-full-duplex-e-t3-client")) {
    if (const std::optional<Metric> metric = parse_iperf_line(line)) streams.insert(metric->stream);
  }
  EXPECT_EQ(streams, (std::set<std::string>{"*1", "1", "FD1"}));
}

// Lines of modes the console never starts (title and time-stamp prefixes, --sum-only totals) are
// outside the interval layout and give no record.
TEST(Corpus, LinesOfUnusedModesGiveNoRecord) {
  EXPECT_EQ(record_count("iperf3-tcp-title-t2-client"), 0u);
  EXPECT_EQ(record_count("iperf3-tcp-timestamps-t2-client"), 0u);
  EXPECT_EQ(record_count("iperf2-tcp-P2-sum-only-e-t2-client"), 0u);
}

}  // namespace
}  // namespace skymeter::metrics
