/*
 * Feeds printed engine output line by line to an OutputSequence and checks how it judges the
 * interval rows: as samples, as totals, as the far end's samples or as rows to ignore. The verdict
 * on a row depends on the lines read before it, so each test uses its own sequence and keeps the
 * printed order. The parameterised cases reduce a whole output to a string of letters, one for
 * each row. The later tests look at single fields of the returned records: the test number, round
 * trips, latency, loss and jitter.
 */
#include "metrics/output_sequence.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metrics/corpus.hpp"

namespace skymeter::metrics {
namespace {

using testing::parsed_at;

// The switch names each use and has no default, so a compiler that checks enum switches can point
// here when a use is added.
char use_letter(RowUse use) {
  switch (use) {
    case RowUse::sample:
      return 's';
    case RowUse::total:
      return 't';
    case RowUse::far_sample:
      return 'f';
    case RowUse::ignored:
      return '-';
    case RowUse::unjudged:
      // An unjudged row falls through to the question mark. No expected string holds one, so a row
      // that the sequence left unjudged fails its case.
      break;
  }
  return '?';
}

// The use of every interval row of the lines, one letter a row: s(ample), t(otal), f(ar end's
// sample), -(ignored).
std::string uses(const std::string& engine, const std::vector<std::string>& lines, double interval = 1.0) {
  // The sequence lives for one call, so no state leaks from one case to the next. The interval
  // matters as well: with 1.0, a lone row from 0.0000 to 3.0127 is judged a total.
  OutputSequence sequence(engine, interval);
  std::string letters;
  for (const std::string& line : lines) {
    // Lines without an interval row give no record and add no letter. They must still be read,
    // because lines such as "Server output:" or a new connection change how the following rows are
    // judged.
    if (auto metric = sequence.read(line, parsed_at)) {
      letters += use_letter(metric->use);
      // The older flag and the use must agree on each row: is_summary is true exactly when the row
      // is a total.
      EXPECT_EQ(metric->is_summary, metric->use == RowUse::total) << line;
    }
  }
  return letters;
}

// One printed output and the letters expected for it. The engine name picks the rules, since the
// same pair of rows can mean different things in the two formats.
struct SequenceCase {
  const char* name;
  const char* engine;
  std::vector<std::string> lines;
  const char* uses;
};

class Sequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(Sequence, TellsSamplesFromTotalsAndRepeats) {
  EXPECT_EQ(uses(GetParam().engine, GetParam().lines), GetParam().uses);
}

// A connection line is no interval row, so it leaves no letter in the expected string of the case
// that uses it.
const std::string iperf3_connected = "[  5] local 127.0.0.1 port 46376 connected to 127.0.0.1 port 15110";

// In the bidirectional case the rows of both directions are samples (ss) and the receiver row is a
// total (t). After "Server output:" the two server rows are far samples (ff) and the server's own
// total is ignored (-), yet the client's RX-C totals that follow still count (tt). In the iPerf 2
// cases a second row of the same kind that starts at zero is the total: 0.0000-1.0000 gives s and
// 0.0000-1.0067 gives t.
INSTANTIATE_TEST_SUITE_P(
    Rows, Sequence,
    ::testing::Values(
        SequenceCase{"Iperf3OneSecondTotalsAreTotals",
                     "iperf3",
                     {"Connecting to host 127.0.0.1, port 15110", iperf3_connected,
                      "[  5]   0.00-1.00   sec  2.60 GBytes  22.3 Gbits/sec    0    895 KBytes       ",
                      "- - - - - - - - - - - - - - - - - - - - - - - - -",
                      "[  5]   0.00-1.00   sec  2.60 GBytes  22.3 Gbits/sec    0             sender",
                      "[  5]   0.00-1.00   sec  2.60 GBytes  22.3 Gbits/sec                  receiver"},
                     "stt"},
        SequenceCase{"Iperf3WarmUpAndZeroLengthRowsAreNoSamples",
                     "iperf3",
                     {"[  5]   0.00-1.00   sec  1.67 GBytes  14.4 Gbits/sec    0   1023 KBytes       (omitted)",
                      "[  5]   0.00-1.00   sec  1.83 GBytes  15.7 Gbits/sec    0    895 KBytes       ",
                      "[  5]   1.00-1.00   sec   128 KBytes  13.1 Gbits/sec                  "},
                     "-s-"},
        SequenceCase{"Iperf3RowsPrintedAgainAfterAStopAreNoSamples",
                     "iperf3",
                     {"[  5]   0.00-1.00   sec   123 KBytes  1.01 Mbits/sec  99  ",
                      "[  5]   0.00-1.00   sec   123 KBytes  1.01 Mbits/sec  99  ",
                      "[  5]   0.00-1.00   sec   205 KBytes  1.68 Mbits/sec  0.000 ms  0/165 (0%)  sender",
                      "[  5]   0.00-1.00   sec  0.00 Bytes  0.00 bits/sec  0.000 ms  0/0 (0%)  receiver"},
                     "s-t-"},
        // The far end's intervals tell what arrived there; its totals repeat this end's.
        SequenceCase{"Iperf3FarEndReportIsNotThisRunsOwn",
                     "iperf3",
                     {"[  5]   0.00-2.00   sec  5.71 GBytes  24.5 Gbits/sec                  receiver", "Server output:",
                      "Accepted connection from 127.0.0.1, port 38244",
                      "[  5]   0.00-1.00   sec  2.87 GBytes  24.7 Gbits/sec                  ",
                      "[  5]   0.00-1.00   sec  2.87 GBytes  24.7 Gbits/sec                  ",
                      "[  5]   1.00-1.00   sec   128 KBytes  13.1 Gbits/sec                  ",
                      "[  5]   0.00-2.00   sec  5.71 GBytes  24.5 Gbits/sec                  receiver"},
                     "tf---"},
        SequenceCase{"Iperf3BidirectionalClientsOwnTotalsFollowTheFarEndsReport",
                     "iperf3",
                     {"[  5][TX-C]   0.00-1.00   sec   123 KBytes  1.01 Mbits/sec            99  ",
                      "[  7][RX-C]   0.00-1.00   sec   123 KBytes  1.01 Mbits/sec  0.004 ms  0/99 (0%)  ",
                      "[  5][TX-C]   0.00-1.00   sec   123 KBytes  1.01 Mbits/sec  0.002 ms  0/99 (0%)  receiver",
                      "Server output:",
                      "[  5][RX-S]   0.00-1.00   sec   123 KBytes  1.01 Mbits/sec  0.002 ms  0/99 (0%)  ",
                      "[  6][TX-S]   0.00-1.00   sec   123 KBytes  1.01 Mbits/sec            99  ",
                      "[  5][RX-S]   0.00-1.00   sec   123 KBytes  1.01 Mbits/sec  0.002 ms  0/99 (0%)  receiver",
                      "[  7][RX-C]   0.00-1.00   sec   123 KBytes  1.01 Mbits/sec  0.000 ms  0/99 (0%)  sender",
                      "[  7][RX-C]   0.00-1.00   sec   123 KBytes  1.01 Mbits/sec  0.002 ms  0/99 (0%)  receiver"},
                     "sstff-tt"},
        SequenceCase{"Iperf3ListenerStartsAfreshForEachTest",
                     "iperf3",
                     {"Server listening on 5201 (test #1)", "[  5]   0.00-1.00   sec  1.75 GBytes  15.1 Gbits/sec",
                      "[  5]   0.00-1.00   sec  1.75 GBytes  15.1 Gbits/sec                  receiver",
                      "Server listening on 5201 (test #2)", "Accepted connection from 127.0.0.1, port 44580",
                      "[  5]   0.00-1.00   sec  1.75 GBytes  15.1 Gbits/sec"},
                     "sts"},
        SequenceCase{"Iperf2OneSecondTestPrintsItsTotalsFromTheStartToo",
                     "iperf2",
                     {"[  1] local 127.0.0.1%lo port 42732 connected with 127.0.0.1 port 15287 (sock=3)",
                      "[  1] 0.0000-1.0000 sec  1.37 GBytes  11.8 Gbits/sec  11241/0          8      895K/129(36) us",
                      "[  1] 0.0000-1.0067 sec  1.37 GBytes  11.7 Gbits/sec  11242/0          9      895K/863(1495) us"},
                     "st"},
        SequenceCase{"Iperf2TransferOfOneIntervalPrintsItsRowTwice",
                     "iperf2",
                     {"[  1] 0.0000-0.1949 sec   300 MBytes  12.9 Gbits/sec  2400/0          2      767K/518(858) us",
                      "[  1] 0.0000-0.1949 sec   300 MBytes  12.9 Gbits/sec  2400/0          2      767K/518(858) us"},
                     "st"},
        SequenceCase{"Iperf2UdpClientTotalsAndServerReport",
                     "iperf2",
                     {"[  1] 0.0000-1.0000 sec   130 KBytes  1.07 Mbits/sec  104/0      105 pps",
                      "[  1] 0.0000-1.0192 sec   133 KBytes  1.07 Mbits/sec  106/0      106 pps",
                      "[  1] Sent 108 datagrams", "[  1] Server Report:",
                      "[  1] 0.0000-1.0191 sec   133 KBytes  1.07 Mbits/sec   0.014 ms 0/107 (0%) 0.037/0.006/0.214/0.023 ms "
                      "104 pps 104/0(0) pkts 3633"},
                     "stt"},
        SequenceCase{"Iperf2FullDuplexKindsEachStartOnce",
                     "iperf2",
                     {"[ *1] 0.0000-1.0000 sec   757 MBytes  6.35 Gbits/sec  6154=51:2:1:52:36:2:0:6010",
                      "[  1] 0.0000-1.0000 sec   856 MBytes  7.18 Gbits/sec  6847/0          9      895K/116(36) us",
                      "[FD1] 0.0000-1.0000 sec  1.58 GBytes  13.5 Gbits/sec",
                      "[ *1] 0.0000-1.0005 sec   758 MBytes  6.36 Gbits/sec  6167=52:2:1:52:36:2:0:6022",
                      "[  1] 0.0000-1.0002 sec   856 MBytes  7.18 Gbits/sec  6848/0          9      895K/105(37) us",
                      "[FD1] 0.0000-1.0003 sec  1.58 GBytes  13.5 Gbits/sec"},
                     "sssttt"},
        SequenceCase{"Iperf2LongRowFromTheStartIsATotalEvenAlone",
                     "iperf2",
                     {"[  1] 0.0000-3.0127 sec  4.74 GBytes  13.5 Gbits/sec"},
                     "t"},
        SequenceCase{"Iperf2NextConnectionStartsTheNextTest",
                     "iperf2",
                     {"[  1] local 127.0.0.1%lo port 39232 connected with 127.0.0.1 port 15040 (sock=4)",
                      "[  1] 0.0000-1.0000 sec  1.50 GBytes  12.9 Gbits/sec", "[  1] 0.0000-1.0109 sec  1.50 GBytes  12.7 Gbits/sec",
                      "[  1] local 127.0.0.1%lo port 15604 connected with 127.0.0.1 port 39482 (sock=5)",
                      "[  1] 0.0000-0.9999 sec  1.66 GBytes  14.3 Gbits/sec", "[  1] 0.0000-0.9999 sec  1.66 GBytes  14.3 Gbits/sec"},
                     "stst"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two connections before the first row belong to one test, as parallel streams do. A connection
// that comes after rows opens the next one, so the three rows carry the numbers 0, 0 and 1.
TEST(Sequence, CountsTheTestsOfAListener) {
  OutputSequence sequence("iperf2", 1.0);
  std::vector<std::uint32_t> tests;
  for (const std::string line : {"[  1] local 127.0.0.1 port 5001 connected with 127.0.0.1 port 40000",
                                 "[  2] local 127.0.0.1 port 5001 connected with 127.0.0.1 port 40002",
                                 "[  1] 0.0000-1.0000 sec  1.50 GBytes  12.9 Gbits/sec",
                                 "[  2] 0.0000-1.0000 sec  1.50 GBytes  12.9 Gbits/sec",
                                 "[  1] local 127.0.0.1 port 5001 connected with 127.0.0.1 port 40004",
                                 "[  1] 0.0000-1.0000 sec  1.50 GBytes  12.9 Gbits/sec"}) {
    // Connection lines give no record, so the vector holds one number for each interval row.
    if (auto metric = sequence.read(line, parsed_at)) tests.push_back(metric->test);
  }
  EXPECT_EQ(tests, (std::vector<std::uint32_t>{0, 0, 1}));
}

// The longer stream label with a number in brackets must be recognised both on connection lines
// and on rows. The second row is the total of the first test and keeps number 0; the later
// connection raises the number to 1.
TEST(Sequence, CountsTheTestsOfAKeyedListener) {
  OutputSequence sequence("iperf2", 1.0);
  std::vector<std::uint32_t> tests;
  for (const std::string line : {"[********(1)] local 127.0.0.1 port 5001 connected with 127.0.0.1 port 40000",
                                 "[********(1)] 0.0000-1.0000 sec  1.50 GBytes  12.9 Gbits/sec",
                                 "[********(1)] 0.0000-1.0109 sec  1.50 GBytes  12.7 Gbits/sec",
                                 "[********(1)] local 127.0.0.1 port 5001 connected with 127.0.0.1 port 40004",
                                 "[********(1)] 0.0000-1.0000 sec  1.50 GBytes  12.9 Gbits/sec"}) {
    if (auto metric = sequence.read(line, parsed_at)) tests.push_back(metric->test);
  }
  EXPECT_EQ(tests, (std::vector<std::uint32_t>{0, 0, 1}));
}

// The field "10=0.249/..." holds a count and its round-trip times. The count over the row's one
// second gives 10 a second, and the first time becomes rtt_ms.
TEST(Sequence, BouncebackRowsCarryRoundTripsAndBouncebacksPerSecond) {
  OutputSequence sequence("iperf2", 1.0);
  const auto row = sequence.read(
      "[  1] 0.0000-1.0000 sec  1.95 KBytes  16.0 Kbits/sec    10=0.249/0.075/0.750/0.258 ms    0  576K/85 us    4021 rps",
      parsed_at);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->rtt_ms, 0.249);
  // The same slash-separated group means one-way latency on UDP rows, so these fields must stay
  // null here, or a round trip would be reported as a one-way time.
  EXPECT_FALSE(row->latency_mean_ms.has_value());
  EXPECT_FALSE(row->latency_max_ms.has_value());
  // The rate is 10 bounce-backs in 1 second; the 4021 rps printed at the end of the line is not
  // the value taken.
  EXPECT_EQ(row->rps, 10.0);
  const auto total = sequence.read(
      "[  1] 0.0000-2.0000 sec  200 Bytes  796 bits/sec    0=0.000/0.000/0.000/0.000 ms    0  384K/5450 us    0.0 rps",
      parsed_at);
  ASSERT_TRUE(total.has_value());
  EXPECT_FALSE(total->rtt_ms.has_value());  // no bounce-back came back, so no round trip was timed
  // Zero bounce-backs is a measured rate of 0.0, not an absent one, although the printed 0.000
  // round trip is dropped.
  EXPECT_EQ(total->rps, 0.0);
}

// With 0/0 datagrams the counts stay as measured zeros, but the printed 0 percent and 0.003 ms are
// dropped. Kept, they would pull the loss and jitter averages of a run towards values nobody
// measured.
TEST(Sequence, AnIntervalInWhichNothingArrivedCarriesNeitherLossNorJitter) {
  OutputSequence sequence("iperf3", 1.0);
  const auto blackout =
      sequence.read("[  5]   3.00-4.00   sec  0.00 Bytes  0.00 bits/sec  0.003 ms  0/0 (0%)  ", parsed_at);
  ASSERT_TRUE(blackout.has_value());
  EXPECT_EQ(blackout->total_packets, 0);
  EXPECT_EQ(blackout->lost_packets, 0);
  EXPECT_FALSE(blackout->loss_percent.has_value());
  EXPECT_FALSE(blackout->jitter_ms.has_value());
  const auto arrived =
      sequence.read("[  5]   4.00-5.00   sec  7.66 KBytes  62.8 Kbits/sec  0.003 ms  151/200 (76%)  ", parsed_at);
  ASSERT_TRUE(arrived.has_value());
  // The printed percentage is taken as it stands: 151 of 200 would be 75.5, but the row says 76.
  EXPECT_EQ(arrived->loss_percent, 76.0);
  EXPECT_EQ(arrived->jitter_ms, 0.003);
}

// Here the group 0.151/0.100/0.300/0.040 follows loss counts on a UDP row, so its first number is
// the mean one-way latency and the round trip stays null.
TEST(Sequence, OneWayLatencyOfUdpRowsStays) {
  OutputSequence sequence("iperf2", 1.0);
  const auto row = sequence.read(
      "[  1] 0.0000-1.0000 sec   131 KBytes  1.07 Mbits/sec   0.010 ms 0/91 (0%) 0.151/0.100/0.300/0.040 ms 91 pps",
      parsed_at);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->latency_mean_ms, 0.151);
  EXPECT_FALSE(row->rtt_ms.has_value());
}

}  // namespace
}  // namespace skymeter::metrics
