/*
 * Checks parse_iperf_line one line at a time, with three tables of inputs that drive parameterised
 * tests and with single tests for what does not fit a table. The first table compares the record
 * field by field, the second takes lines that occur in stored captures and compares the whole JSON
 * text and CSV row, and the third lists lines that must be refused. The records that are compared
 * as a whole carry a fixed stamp, which makes their text repeatable. The single tests cover
 * malformed bytes, trimming, the default stamp, oversized numbers, and letters and digits outside
 * ASCII.
 */
#include "metrics/line_parser.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"
#include "config/tables.hpp"
#include "corpus.hpp"

namespace skymeter::metrics {
namespace {

using testing::capture_line;
using testing::parsed_at;

// A line of the Part's own examples with every non-null key of its record except the time stamp
// and the raw line.
struct EdgeLine {
  // Becomes the end of the test name through the generator that closes the table, so it must be
  // unique within the table and consist of letters, digits and underscores; GoogleTest refuses
  // other names when it registers the tests. A failure then reads
  // Examples/ParseEdgeLine.GivesExactlyTheseValues/UnroundedDifference instead of ending in a bare
  // index.
  const char* name;
  // The text handed to the parser as one line. Only the row TrailingSpaceAndLineEnd ends in a line
  // end, with blanks and a tab before it, to show that they do not disturb the match. As a C
  // string it stops at the first NUL, so input with a NUL inside cannot be a row here and needs a
  // std::string of explicit length.
  const char* line;
  // Seconds between two reports of the run; together with the interval bounds it decides whether a
  // row is a summary. With reports every 2.0 s a row from 0.0 to 2.0 is a plain interval and a row
  // from 0.0 to 4.0 is a summary. With 0.5 s the row from 0.0 to 1.6 is a summary. At 1.0 s the
  // row from 10.0 to 20.0 is none, however long it is, because it does not start at zero.
  double report_interval;
  // JSON object text with the values the record must hold; a key left out means that the record
  // must hold null there. Empty text and false are values and not null, so direction_label, stream
  // and is_summary are listed even for the clock sync rows, which have no interval and no rate.
  // The spelling of a number matters: 2 asks for an integer and 2.0 for a double.
  const char* non_null;
};

// Holds no state and needs no set-up; it ties the table to the test body. GoogleTest makes one
// test of each row, so a wrong row fails under its own name and the others still run.
class ParseEdgeLine : public ::testing::TestWithParam<EdgeLine> {};

// Parses the row's line, then takes each field's expected value from the row, or null if the row
// does not name it. A value that turns up where none belongs therefore fails as well. "4.5 ms"
// without a packet count must leave jitter_ms null, and in "3             sender" the 3 must not
// become a retransmit count, because no window size follows it.
TEST_P(ParseEdgeLine, GivesExactlyTheseValues) {
  const std::optional<Metric> metric = parse_iperf_line(GetParam().line, GetParam().report_interval, parsed_at);
  // A refused line has to end the test here: the next step reads through the optional, which is
  // undefined when it is empty, and EXPECT would carry on into it.
  ASSERT_TRUE(metric.has_value());
  // The comparison uses the JSON form rather than the members of Metric, so the conversion is
  // tested along with the parser. The object is const, and indexing a const Json with a key it
  // lacks is not allowed; metric_to_json therefore has to write every field of the list, with null
  // where the line gives nothing.
  const Json record = metric_to_json(*metric);
  const Json expected = parse_json(GetParam().non_null);
  // Walking the shared field list instead of the keys of either object makes a newly added field
  // part of all rows at once: until a row names it, it is expected to be null. Keys outside the
  // list are not compared, so a row has to spell its keys as the list does.
  for (const std::string& key : config::CSV_FIELDS()) {
    // The stamp is the same constant for all rows, and the raw line would mostly repeat the input.
    // Both are compared in the tests further down, which look at the complete record text or at
    // the raw line alone.
    if (key == "timestamp_utc" || key == "raw_line") continue;
    // The question whether the key is there has to come before the indexing, because expected is
    // const as well and may lack the key.
    const Json want = expected.contains(key) ? expected[key] : Json(nullptr);
    // Doubles are compared exactly, without a tolerance. 1.12 MBytes has to give 1.12 * 1048576 =
    // 1174405.12 and 45.2 KBytes has to give 45.2 * 1024 = 46284.8, the very doubles that the JSON
    // reader makes of the row's text. A change in the order of the parser's arithmetic can move
    // the last bit and fail here. The key is added to the message because all fields share this
    // check.
    EXPECT_EQ(record[key], want) << key;
    // Integers stay integers and doubles stay doubles in the written record.
    EXPECT_EQ(record[key].is_number_integer(), want.is_number_integer()) << key;
  }
}

// Bytes scale by 1024 and bits by 1000: "1.00 KBytes  8.00 Kbits/sec" gives 1024.0 and 8000.0. A
// round trip in microseconds is divided by 1000, so "14K/1234(56) us" gives 1.234. On a row with
// "rps" the last "ms" figure is the round trip, 2.125, unless a microsecond form is present:
// "12/34(1) us" then gives 0.034. Of "1/10 (10%) 2/20 (10%)" the first pair counts. An end before
// the start gives a duration of 0.0. A clock sync phrase on an interval line is ignored in favour
// of the interval.
INSTANTIATE_TEST_SUITE_P(
    Examples, ParseEdgeLine,
    ::testing::Values(
    EdgeLine{"TcpIntervalWithCongestionWindow", "[  5]   0.00-1.00   sec  1.12 MBytes  9.43 Mbits/sec    0   45.2 KBytes", 1.0,
             R"({"direction_label":"","stream":"5","interval_start_s":0.0,"interval_end_s":1.0,"interval_duration_s":1.0,"transfer_bytes":1174405.12,"bandwidth_bps":9430000.0,"bandwidth_mbps":9.43,"retransmits":0,"cwnd_bytes":46284.8,"is_summary":false,"transfer_value_text":"1.12","transfer_unit_text":"MBytes"})"},
    EdgeLine{"SenderSummaryWithoutWindow", "[  5]   0.00-10.00  sec  11.2 MBytes  9.40 Mbits/sec    3             sender", 1.0,
             R"({"direction_label":"","stream":"5","interval_start_s":0.0,"interval_end_s":10.0,"interval_duration_s":10.0,"transfer_bytes":11744051.2,"bandwidth_bps":9400000.0,"bandwidth_mbps":9.4,"is_summary":true,"transfer_value_text":"11.2","transfer_unit_text":"MBytes","summary_role":"sender"})"},
    EdgeLine{"UdpReceiverSummary", "[  5]   0.00-10.00  sec  1.25 MBytes  1.05 Mbits/sec  0.031 ms  2/906 (0.22%)  receiver", 1.0,
             R"({"direction_label":"","stream":"5","interval_start_s":0.0,"interval_end_s":10.0,"interval_duration_s":10.0,"transfer_bytes":1310720.0,"bandwidth_bps":1050000.0,"bandwidth_mbps":1.05,"jitter_ms":0.031,"lost_packets":2,"total_packets":906,"loss_percent":0.22,"is_summary":true,"transfer_value_text":"1.25","transfer_unit_text":"MBytes","summary_role":"receiver"})"},
    EdgeLine{"LatencyFourWithoutResponseRate", "[  1] 0.00-1.00 sec   131 KBytes  1.07 Mbits/sec   0.010 ms 0/91 (0%) 0.151/0.100/0.300/0.040 ms 91 pps", 1.0,
             R"({"direction_label":"","stream":"1","interval_start_s":0.0,"interval_end_s":1.0,"interval_duration_s":1.0,"transfer_bytes":134144.0,"bandwidth_bps":1070000.0,"bandwidth_mbps":1.07,"jitter_ms":0.01,"lost_packets":0,"total_packets":91,"loss_percent":0.0,"pps":91.0,"latency_mean_ms":0.151,"latency_min_ms":0.1,"latency_max_ms":0.3,"latency_stdev_ms":0.04,"is_summary":false,"transfer_value_text":"131","transfer_unit_text":"KBytes"})"},
    EdgeLine{"MicrosecondRoundTrip", "[  1] 0.00-1.00 sec  1.12 MBytes  9.44 Mbits/sec  9/0  0  14K/1234(56) us  956", 1.0,
             R"({"direction_label":"","stream":"1","interval_start_s":0.0,"interval_end_s":1.0,"interval_duration_s":1.0,"transfer_bytes":1174405.12,"bandwidth_bps":9440000.0,"bandwidth_mbps":9.44,"rtt_ms":1.234,"is_summary":false,"transfer_value_text":"1.12","transfer_unit_text":"MBytes"})"},
    EdgeLine{"LastMillisecondsOnResponseRateRow", "[  1] 1.00-2.00 sec  1.95 KBytes  16.0 Kbits/sec  0.250 ms  2.125 ms  4484 rps", 1.0,
             R"({"direction_label":"","stream":"1","interval_start_s":1.0,"interval_end_s":2.0,"interval_duration_s":1.0,"transfer_bytes":1996.8,"bandwidth_bps":16000.0,"bandwidth_mbps":0.016,"rtt_ms":2.125,"rps":4484.0,"is_summary":false,"transfer_value_text":"1.95","transfer_unit_text":"KBytes"})"},
    EdgeLine{"MicrosecondFormWins", "[  1] 1.00-2.00 sec  1.95 KBytes  16.0 Kbits/sec  0.250 ms  2.125 ms  4484 rps 12/34(1) us", 1.0,
             R"({"direction_label":"","stream":"1","interval_start_s":1.0,"interval_end_s":2.0,"interval_duration_s":1.0,"transfer_bytes":1996.8,"bandwidth_bps":16000.0,"bandwidth_mbps":0.016,"rtt_ms":0.034,"rps":4484.0,"is_summary":false,"transfer_value_text":"1.95","transfer_unit_text":"KBytes"})"},
    EdgeLine{"FirstOfTwoLossFigures", "[  3] 0.0-1.0 sec  1.00 KBytes  8.00 Kbits/sec  1/10 (10%) 2/20 (10%)", 1.0,
             R"({"direction_label":"","stream":"3","interval_start_s":0.0,"interval_end_s":1.0,"interval_duration_s":1.0,"transfer_bytes":1024.0,"bandwidth_bps":8000.0,"bandwidth_mbps":0.008,"lost_packets":1,"total_packets":10,"loss_percent":10.0,"is_summary":false,"transfer_value_text":"1.00","transfer_unit_text":"KBytes"})"},
    EdgeLine{"MillisecondsWithoutCountIsNoJitter", "[  3] 0.0-1.0 sec  1.00 KBytes  8.00 Kbits/sec  4.5 ms", 1.0,
             R"({"direction_label":"","stream":"3","interval_start_s":0.0,"interval_end_s":1.0,"interval_duration_s":1.0,"transfer_bytes":1024.0,"bandwidth_bps":8000.0,"bandwidth_mbps":0.008,"is_summary":false,"transfer_value_text":"1.00","transfer_unit_text":"KBytes"})"},
    EdgeLine{"OneSecondTestIsNoSummary", "[  5]   0.00-1.00   sec  1.12 MBytes  9.43 Mbits/sec    0             sender", 1.0,
             R"({"direction_label":"","stream":"5","interval_start_s":0.0,"interval_end_s":1.0,"interval_duration_s":1.0,"transfer_bytes":1174405.12,"bandwidth_bps":9430000.0,"bandwidth_mbps":9.43,"is_summary":false,"transfer_value_text":"1.12","transfer_unit_text":"MBytes","summary_role":"sender"})"},
    EdgeLine{"TwoIntervalsAtInterval2IsNoSummary", "[  3]  0.0- 2.0 sec  1.00 MBytes  4.19 Mbits/sec", 2.0,
             R"({"direction_label":"","stream":"3","interval_start_s":0.0,"interval_end_s":2.0,"interval_duration_s":2.0,"transfer_bytes":1048576.0,"bandwidth_bps":4190000.0,"bandwidth_mbps":4.19,"is_summary":false,"transfer_value_text":"1.00","transfer_unit_text":"MBytes"})"},
    EdgeLine{"FourSecondsAtInterval2IsSummary", "[  3]  0.0- 4.0 sec  1.00 MBytes  2.10 Mbits/sec", 2.0,
             R"({"direction_label":"","stream":"3","interval_start_s":0.0,"interval_end_s":4.0,"interval_duration_s":4.0,"transfer_bytes":1048576.0,"bandwidth_bps":2100000.0,"bandwidth_mbps":2.1,"is_summary":true,"transfer_value_text":"1.00","transfer_unit_text":"MBytes"})"},
    EdgeLine{"FloorOf1Point5AtHalfSecond", "[  3]  0.0- 1.6 sec  1.00 MBytes  5.24 Mbits/sec", 0.5,
             R"({"direction_label":"","stream":"3","interval_start_s":0.0,"interval_end_s":1.6,"interval_duration_s":1.6,"transfer_bytes":1048576.0,"bandwidth_bps":5240000.0,"bandwidth_mbps":5.24,"is_summary":true,"transfer_value_text":"1.00","transfer_unit_text":"MBytes"})"},
    EdgeLine{"LaterStartIsNeverSummary", "[  3] 10.0-20.0 sec  1.00 MBytes  0.84 Mbits/sec", 1.0,
             R"({"direction_label":"","stream":"3","interval_start_s":10.0,"interval_end_s":20.0,"interval_duration_s":10.0,"transfer_bytes":1048576.0,"bandwidth_bps":840000.0,"bandwidth_mbps":0.84,"is_summary":false,"transfer_value_text":"1.00","transfer_unit_text":"MBytes"})"},
    EdgeLine{"EndBeforeStartGivesZeroDuration", "[  3]  5.0- 4.0 sec  0.00 Bytes  0.00 bits/sec", 1.0,
             R"({"direction_label":"","stream":"3","interval_start_s":5.0,"interval_end_s":4.0,"interval_duration_s":0.0,"transfer_bytes":0.0,"bandwidth_bps":0.0,"bandwidth_mbps":0.0,"is_summary":false,"transfer_value_text":"0.00","transfer_unit_text":"Bytes"})"},
    EdgeLine{"UnroundedDifference", "[  3] 1.10-1.20 sec  1.00 KBytes  80.0 Kbits/sec", 1.0,
             R"({"direction_label":"","stream":"3","interval_start_s":1.1,"interval_end_s":1.2,"interval_duration_s":0.09999999999999987,"transfer_bytes":1024.0,"bandwidth_bps":80000.0,"bandwidth_mbps":0.08,"is_summary":false,"transfer_value_text":"1.00","transfer_unit_text":"KBytes"})"},
    EdgeLine{"GigabitsScaled", "[  3] 0.0-1.0 sec  147 MBytes  1.23456789 Gbits/sec", 1.0,
             R"({"direction_label":"","stream":"3","interval_start_s":0.0,"interval_end_s":1.0,"interval_duration_s":1.0,"transfer_bytes":154140672.0,"bandwidth_bps":1234567890.0,"bandwidth_mbps":1234.56789,"is_summary":false,"transfer_value_text":"147","transfer_unit_text":"MBytes"})"},
    EdgeLine{"LowerCaseUnits", "[  3] 0.0-1.0 sec  1.12 kbyte  9.43 kbits/sec", 1.0,
             R"({"direction_label":"","stream":"3","interval_start_s":0.0,"interval_end_s":1.0,"interval_duration_s":1.0,"transfer_bytes":1146.88,"bandwidth_bps":9430.0,"bandwidth_mbps":0.00943,"is_summary":false,"transfer_value_text":"1.12","transfer_unit_text":"kbyte"})"},
    EdgeLine{"SumWithDirectionLabel", "[SUM][RX-C]  0.00-1.00 sec  2.25 MBytes  18.9 Mbits/sec", 1.0,
             R"({"direction_label":"RX-C","stream":"SUM","interval_start_s":0.0,"interval_end_s":1.0,"interval_duration_s":1.0,"transfer_bytes":2359296.0,"bandwidth_bps":18900000.0,"bandwidth_mbps":18.9,"is_summary":false,"transfer_value_text":"2.25","transfer_unit_text":"MBytes"})"},
    EdgeLine{"SumInLowerCase", "[sum]  0.00-1.00 sec  2.25 MBytes  18.9 Mbits/sec", 1.0,
             R"({"direction_label":"","stream":"sum","interval_start_s":0.0,"interval_end_s":1.0,"interval_duration_s":1.0,"transfer_bytes":2359296.0,"bandwidth_bps":18900000.0,"bandwidth_mbps":18.9,"is_summary":false,"transfer_value_text":"2.25","transfer_unit_text":"MBytes"})"},
    EdgeLine{"LeadingZerosKept", "[  05]  0.00-1.00 sec  2.25 MBytes  18.9 Mbits/sec", 1.0,
             R"({"direction_label":"","stream":"05","interval_start_s":0.0,"interval_end_s":1.0,"interval_duration_s":1.0,"transfer_bytes":2359296.0,"bandwidth_bps":18900000.0,"bandwidth_mbps":18.9,"is_summary":false,"transfer_value_text":"2.25","transfer_unit_text":"MBytes"})"},
    EdgeLine{"ClockSyncLine", "Clock sync error count = 3", 1.0,
             R"({"direction_label":"","stream":"","clock_sync_errors":3,"is_summary":false})"},
    EdgeLine{"ClockSyncAnyCaseNoSpaces", "[  1] clock SYNC error count=12 at server", 1.0,
             R"({"direction_label":"","stream":"","clock_sync_errors":12,"is_summary":false})"},
    EdgeLine{"ClockSyncPhraseOnIntervalLine", "[  3] 0.0-1.0 sec  1.00 KBytes  8.00 Kbits/sec  Clock sync error count = 3", 1.0,
             R"({"direction_label":"","stream":"3","interval_start_s":0.0,"interval_end_s":1.0,"interval_duration_s":1.0,"transfer_bytes":1024.0,"bandwidth_bps":8000.0,"bandwidth_mbps":0.008,"is_summary":false,"transfer_value_text":"1.00","transfer_unit_text":"KBytes"})"},
    EdgeLine{"UpperCaseRole", "[  5]   0.00-10.00  sec  11.2 MBytes  9.40 Mbits/sec    3             SENDER", 1.0,
             R"({"direction_label":"","stream":"5","interval_start_s":0.0,"interval_end_s":10.0,"interval_duration_s":10.0,"transfer_bytes":11744051.2,"bandwidth_bps":9400000.0,"bandwidth_mbps":9.4,"is_summary":true,"transfer_value_text":"11.2","transfer_unit_text":"MBytes","summary_role":"sender"})"},
    EdgeLine{"RoleWholeWordsOnly", "[  5]   0.00-10.00  sec  11.2 MBytes  9.40 Mbits/sec    3             senders", 1.0,
             R"({"direction_label":"","stream":"5","interval_start_s":0.0,"interval_end_s":10.0,"interval_duration_s":10.0,"transfer_bytes":11744051.2,"bandwidth_bps":9400000.0,"bandwidth_mbps":9.4,"is_summary":true,"transfer_value_text":"11.2","transfer_unit_text":"MBytes"})"},
    EdgeLine{"TrailingSpaceAndLineEnd", "   [  5]   0.00-1.00   sec  1.12 MBytes  9.43 Mbits/sec  \t \r\n", 1.0,
             R"({"direction_label":"","stream":"5","interval_start_s":0.0,"interval_end_s":1.0,"interval_duration_s":1.0,"transfer_bytes":1174405.12,"bandwidth_bps":9430000.0,"bandwidth_mbps":9.43,"is_summary":false,"transfer_value_text":"1.12","transfer_unit_text":"MBytes"})"},
    EdgeLine{"ReversedStreamOfIperf2", "[ *1] 0.0000-1.0000 sec  1.48 GBytes  12.7 Gbits/sec  20468=4592:0:1:5258:2203:1:0:8413", 1.0,
             R"({"direction_label":"","stream":"*1","interval_start_s":0.0,"interval_end_s":1.0,"interval_duration_s":1.0,"transfer_bytes":1589137899.52,"bandwidth_bps":12700000000.0,"bandwidth_mbps":12700.0,"is_summary":false,"transfer_value_text":"1.48","transfer_unit_text":"GBytes"})"},
    EdgeLine{"FullDuplexTotalOfIperf2", "[FD1] 0.0000-1.0000 sec  1.10 GBytes  9.44 Gbits/sec", 1.0,
             R"({"direction_label":"","stream":"FD1","interval_start_s":0.0,"interval_end_s":1.0,"interval_duration_s":1.0,"transfer_bytes":1181116006.4,"bandwidth_bps":9440000000.0,"bandwidth_mbps":9440.0,"is_summary":false,"transfer_value_text":"1.10","transfer_unit_text":"GBytes"})"},
    EdgeLine{"StreamOfAPermitKey", "[abcd1234(1)] 0.0000-1.0000 sec  2.73 GBytes  23.4 Gbits/sec  22339/0          4      767K/17(5) us  172236322", 1.0,
             R"({"direction_label":"","stream":"1","interval_start_s":0.0,"interval_end_s":1.0,"interval_duration_s":1.0,"transfer_bytes":2931315179.52,"bandwidth_bps":23400000000.0,"bandwidth_mbps":23400.0,"rtt_ms":0.017,"is_summary":false,"transfer_value_text":"2.73","transfer_unit_text":"GBytes"})"},
    EdgeLine{"ReversedStreamOfAMaskedKey", "[********(*1)] 0.0000-2.0002 sec  4.91 GBytes  21.1 Gbits/sec  80814=12940:0:0:35496:19732:0:0:12646", 1.0,
             R"({"direction_label":"","stream":"*1","interval_start_s":0.0,"interval_end_s":2.0002,"interval_duration_s":2.0002,"transfer_bytes":5272072355.84,"bandwidth_bps":21100000000.0,"bandwidth_mbps":21100.0,"is_summary":true,"transfer_value_text":"4.91","transfer_unit_text":"GBytes"})"},
    EdgeLine{"UdpStreamOfAKeyWithEverySign", "[aZ9._:@+-(12)] 0.0000-1.0000 sec   130 KBytes  1.07 Mbits/sec   0.001 ms 0/105 (0%)", 1.0,
             R"({"direction_label":"","stream":"12","interval_start_s":0.0,"interval_end_s":1.0,"interval_duration_s":1.0,"transfer_bytes":133120.0,"bandwidth_bps":1070000.0,"bandwidth_mbps":1.07,"jitter_ms":0.001,"lost_packets":0,"total_packets":105,"loss_percent":0.0,"is_summary":false,"transfer_value_text":"130","transfer_unit_text":"KBytes"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// A real line of the captured engine output with its exact record and "metrics.csv" row.
struct RealLine {
  // Shown as the last part of the test name. The naming rule of the first table holds here too,
  // but a name has to be unique only within this table, because the table belongs to a suite of
  // its own.
  const char* name;
  // Name of the capture file without folder and ".txt", which capture_lines adds. The file serves
  // to prove that the line occurs in it; its other lines have no part in the result, so a row says
  // nothing about how neighbouring lines affect each other.
  const char* capture;
  // The complete line with its trailing blanks and "\n", as it stands in the capture. Both are
  // needed: the search in the capture compares the whole text, and the parser has to drop them
  // again. In the first row the blanks after "1023 KBytes" are in this field but not in the
  // expected raw_line. Editing the blanks away would make the search fail.
  const char* line;
  // The whole record in its written key order, nulls included. The form of a number shows its
  // type: a retransmit count is 0 while an interval start is 0.0. An end printed as "3.0010" is
  // written as 3.001. The engine is null because the parser does not know it, while a line without
  // a direction label gives empty text; the two are different values and must not be swapped.
  const char* compact_json;
  // The same record as a CSV line of 29 fields that ends in "\r\n". Null and empty text both
  // become an empty field, so "Z,,,5," stands for no engine, no direction label and stream 5;
  // which of the two it was can be told from the JSON text alone. Booleans are written as True and
  // False, unlike the true and false of JSON.
  const char* csv_row;
};

// Compares complete texts where ParseEdgeLine compares single fields, so keys in another order or
// a number printed in another way fail here even though the values are equal.
class ParseRealLine : public ::testing::TestWithParam<RealLine> {};

// Confirms first that the line really stands in its capture, then parses it once and gives the
// same Metric to both writers. If just one of the two last checks fails, the cause lies in that
// writer or its expected text; if both fail, look at the parser first.
TEST_P(ParseRealLine, GivesTheExactRecordAndRow) {
  // The whole line, "\n" included, serves as the prefix to search for. A captured line has a
  // single "\n" at its very end, so only an identical line can start with this text. Without a
  // match capture_line returns empty text, which differs from the row. ASSERT stops the test
  // there, so an example that has drifted from its capture is not mistaken for a parser error.
  ASSERT_EQ(capture_line(GetParam().capture, GetParam().line), GetParam().line) << "the line is in its capture";
  // All rows are read with reports every 1.0 s. Under this value "0.00-3.00" and "0.0000-3.0122"
  // are summaries and "0.00-1.00" is not; "3.00-3.00" is not either, as it starts after zero and
  // has no length. Another value here can change is_summary in the expected texts.
  const std::optional<Metric> metric = parse_iperf_line(GetParam().line, 1.0, parsed_at);
  ASSERT_TRUE(metric.has_value());
  // The text shows what the parser made of each figure: in "0.000 ms  0/295 (0%)" the jitter and
  // the percentage become the doubles 0.0 and the packet counts the integers 0 and 295. A jitter
  // of zero is thus a measured value and is kept apart from null, which means that the line has no
  // such figure.
  EXPECT_EQ(to_wire_json(metric_to_json(*metric)), GetParam().compact_json);
  // raw_line is the last field. The raw lines of this table contain no comma and no quote, so the
  // rows show the plain form of a field; the blanks inside the line are kept as they were printed.
  EXPECT_EQ(metric_csv_row(*metric), GetParam().csv_row);
}

// The bounceback row shows most of the rules at once. 1.95 KBytes gives 1.95 * 1024 = 1996.8 and
// 16.0 Kbits/sec gives 16000.0. "10=0.249/0.075/0.750/0.258 ms" fills mean, min, max and
// deviation, in that order, and its "ms" is not taken for jitter. "576K/85 us" gives a round trip
// of 85 / 1000 = 0.085, and "4021 rps" gives 4021.0. The lone 0 is no retransmit count: in these
// rows a count is taken where a window such as "1023 KBytes" follows it.
INSTANTIATE_TEST_SUITE_P(
    Captures, ParseRealLine,
    ::testing::Values(
    RealLine{"Iperf3TcpClientInterval", "iperf3-tcp-i1-forceflush-t3-client",
             "[  5]   0.00-1.00   sec  2.02 GBytes  17.3 Gbits/sec    0   1023 KBytes       \n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"5\",\"interval_start_s\":0.0,\"interval_end_s\":1.0,\"interval_duration_s\":1.0,\"transfer_bytes\":2168958484.48,\"bandwidth_bps\":17300000000.0,\"bandwidth_mbps\":17300.0,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":0,\"cwnd_bytes\":1047552.0,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"2.02\",\"transfer_unit_text\":\"GBytes\",\"summary_role\":null,\"raw_line\":\"[  5]   0.00-1.00   sec  2.02 GBytes  17.3 Gbits/sec    0   1023 KBytes\"}",
             "2026-12-21T17:33:05.123456Z,,,5,0.0,1.0,1.0,2168958484.48,17300000000.0,17300.0,,,,,,,,,,,,0,1047552.0,,False,2.02,GBytes,,[  5]   0.00-1.00   sec  2.02 GBytes  17.3 Gbits/sec    0   1023 KBytes\r\n"},
    RealLine{"Iperf3TcpClientSender", "iperf3-tcp-i1-forceflush-t3-client",
             "[  5]   0.00-3.00   sec  6.41 GBytes  18.4 Gbits/sec    0             sender\n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"5\",\"interval_start_s\":0.0,\"interval_end_s\":3.0,\"interval_duration_s\":3.0,\"transfer_bytes\":6882685091.84,\"bandwidth_bps\":18400000000.0,\"bandwidth_mbps\":18400.0,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":true,\"transfer_value_text\":\"6.41\",\"transfer_unit_text\":\"GBytes\",\"summary_role\":\"sender\",\"raw_line\":\"[  5]   0.00-3.00   sec  6.41 GBytes  18.4 Gbits/sec    0             sender\"}",
             "2026-12-21T17:33:05.123456Z,,,5,0.0,3.0,3.0,6882685091.84,18400000000.0,18400.0,,,,,,,,,,,,,,,True,6.41,GBytes,sender,[  5]   0.00-3.00   sec  6.41 GBytes  18.4 Gbits/sec    0             sender\r\n"},
    RealLine{"Iperf3TcpClientReceiver", "iperf3-tcp-i1-forceflush-t3-client",
             "[  5]   0.00-3.00   sec  6.41 GBytes  18.4 Gbits/sec                  receiver\n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"5\",\"interval_start_s\":0.0,\"interval_end_s\":3.0,\"interval_duration_s\":3.0,\"transfer_bytes\":6882685091.84,\"bandwidth_bps\":18400000000.0,\"bandwidth_mbps\":18400.0,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":true,\"transfer_value_text\":\"6.41\",\"transfer_unit_text\":\"GBytes\",\"summary_role\":\"receiver\",\"raw_line\":\"[  5]   0.00-3.00   sec  6.41 GBytes  18.4 Gbits/sec                  receiver\"}",
             "2026-12-21T17:33:05.123456Z,,,5,0.0,3.0,3.0,6882685091.84,18400000000.0,18400.0,,,,,,,,,,,,,,,True,6.41,GBytes,receiver,[  5]   0.00-3.00   sec  6.41 GBytes  18.4 Gbits/sec                  receiver\r\n"},
    RealLine{"Iperf3TcpServerInterval", "iperf3-tcp-i1-forceflush-t3-server",
             "[  5]   1.00-2.00   sec  1.92 GBytes  16.5 Gbits/sec                  \n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"5\",\"interval_start_s\":1.0,\"interval_end_s\":2.0,\"interval_duration_s\":1.0,\"transfer_bytes\":2061584302.08,\"bandwidth_bps\":16500000000.0,\"bandwidth_mbps\":16500.0,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"1.92\",\"transfer_unit_text\":\"GBytes\",\"summary_role\":null,\"raw_line\":\"[  5]   1.00-2.00   sec  1.92 GBytes  16.5 Gbits/sec\"}",
             "2026-12-21T17:33:05.123456Z,,,5,1.0,2.0,1.0,2061584302.08,16500000000.0,16500.0,,,,,,,,,,,,,,,False,1.92,GBytes,,[  5]   1.00-2.00   sec  1.92 GBytes  16.5 Gbits/sec\r\n"},
    RealLine{"Iperf3TcpServerZeroLengthTail", "iperf3-tcp-i1-forceflush-t3-server",
             "[  5]   3.00-3.00   sec  1.25 MBytes  23.1 Gbits/sec                  \n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"5\",\"interval_start_s\":3.0,\"interval_end_s\":3.0,\"interval_duration_s\":0.0,\"transfer_bytes\":1310720.0,\"bandwidth_bps\":23100000000.0,\"bandwidth_mbps\":23100.0,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"1.25\",\"transfer_unit_text\":\"MBytes\",\"summary_role\":null,\"raw_line\":\"[  5]   3.00-3.00   sec  1.25 MBytes  23.1 Gbits/sec\"}",
             "2026-12-21T17:33:05.123456Z,,,5,3.0,3.0,0.0,1310720.0,23100000000.0,23100.0,,,,,,,,,,,,,,,False,1.25,MBytes,,[  5]   3.00-3.00   sec  1.25 MBytes  23.1 Gbits/sec\r\n"},
    RealLine{"Iperf3UdpClientInterval", "iperf3-udp-b1M-l1272-t3-client",
             "[  5]   0.00-1.00   sec   123 KBytes  1.01 Mbits/sec  99  \n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"5\",\"interval_start_s\":0.0,\"interval_end_s\":1.0,\"interval_duration_s\":1.0,\"transfer_bytes\":125952.0,\"bandwidth_bps\":1010000.0,\"bandwidth_mbps\":1.01,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"123\",\"transfer_unit_text\":\"KBytes\",\"summary_role\":null,\"raw_line\":\"[  5]   0.00-1.00   sec   123 KBytes  1.01 Mbits/sec  99\"}",
             "2026-12-21T17:33:05.123456Z,,,5,0.0,1.0,1.0,125952.0,1010000.0,1.01,,,,,,,,,,,,,,,False,123,KBytes,,[  5]   0.00-1.00   sec   123 KBytes  1.01 Mbits/sec  99\r\n"},
    RealLine{"Iperf3UdpClientSender", "iperf3-udp-b1M-l1272-t3-client",
             "[  5]   0.00-3.00   sec   366 KBytes  1.00 Mbits/sec  0.000 ms  0/295 (0%)  sender\n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"5\",\"interval_start_s\":0.0,\"interval_end_s\":3.0,\"interval_duration_s\":3.0,\"transfer_bytes\":374784.0,\"bandwidth_bps\":1000000.0,\"bandwidth_mbps\":1.0,\"jitter_ms\":0.0,\"lost_packets\":0,\"total_packets\":295,\"loss_percent\":0.0,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":true,\"transfer_value_text\":\"366\",\"transfer_unit_text\":\"KBytes\",\"summary_role\":\"sender\",\"raw_line\":\"[  5]   0.00-3.00   sec   366 KBytes  1.00 Mbits/sec  0.000 ms  0/295 (0%)  sender\"}",
             "2026-12-21T17:33:05.123456Z,,,5,0.0,3.0,3.0,374784.0,1000000.0,1.0,0.0,0,295,0.0,,,,,,,,,,,True,366,KBytes,sender,[  5]   0.00-3.00   sec   366 KBytes  1.00 Mbits/sec  0.000 ms  0/295 (0%)  sender\r\n"},
    RealLine{"Iperf3UdpClientReceiver", "iperf3-udp-b1M-l1272-t3-client",
             "[  5]   0.00-3.00   sec   366 KBytes  1.00 Mbits/sec  0.006 ms  0/295 (0%)  receiver\n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"5\",\"interval_start_s\":0.0,\"interval_end_s\":3.0,\"interval_duration_s\":3.0,\"transfer_bytes\":374784.0,\"bandwidth_bps\":1000000.0,\"bandwidth_mbps\":1.0,\"jitter_ms\":0.006,\"lost_packets\":0,\"total_packets\":295,\"loss_percent\":0.0,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":true,\"transfer_value_text\":\"366\",\"transfer_unit_text\":\"KBytes\",\"summary_role\":\"receiver\",\"raw_line\":\"[  5]   0.00-3.00   sec   366 KBytes  1.00 Mbits/sec  0.006 ms  0/295 (0%)  receiver\"}",
             "2026-12-21T17:33:05.123456Z,,,5,0.0,3.0,3.0,374784.0,1000000.0,1.0,0.006,0,295,0.0,,,,,,,,,,,True,366,KBytes,receiver,[  5]   0.00-3.00   sec   366 KBytes  1.00 Mbits/sec  0.006 ms  0/295 (0%)  receiver\r\n"},
    RealLine{"Iperf3UdpServerInterval", "iperf3-udp-b1M-l1272-t3-server",
             "[  5]   0.00-1.00   sec   123 KBytes  1.01 Mbits/sec  0.007 ms  0/99 (0%)  \n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"5\",\"interval_start_s\":0.0,\"interval_end_s\":1.0,\"interval_duration_s\":1.0,\"transfer_bytes\":125952.0,\"bandwidth_bps\":1010000.0,\"bandwidth_mbps\":1.01,\"jitter_ms\":0.007,\"lost_packets\":0,\"total_packets\":99,\"loss_percent\":0.0,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"123\",\"transfer_unit_text\":\"KBytes\",\"summary_role\":null,\"raw_line\":\"[  5]   0.00-1.00   sec   123 KBytes  1.01 Mbits/sec  0.007 ms  0/99 (0%)\"}",
             "2026-12-21T17:33:05.123456Z,,,5,0.0,1.0,1.0,125952.0,1010000.0,1.01,0.007,0,99,0.0,,,,,,,,,,,False,123,KBytes,,[  5]   0.00-1.00   sec   123 KBytes  1.01 Mbits/sec  0.007 ms  0/99 (0%)\r\n"},
    RealLine{"Iperf3ReverseClientInterval", "iperf3-tcp-reverse-t3-client",
             "[  5]   1.00-2.00   sec  1.95 GBytes  16.7 Gbits/sec                  \n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"5\",\"interval_start_s\":1.0,\"interval_end_s\":2.0,\"interval_duration_s\":1.0,\"transfer_bytes\":2093796556.8,\"bandwidth_bps\":16700000000.0,\"bandwidth_mbps\":16700.0,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"1.95\",\"transfer_unit_text\":\"GBytes\",\"summary_role\":null,\"raw_line\":\"[  5]   1.00-2.00   sec  1.95 GBytes  16.7 Gbits/sec\"}",
             "2026-12-21T17:33:05.123456Z,,,5,1.0,2.0,1.0,2093796556.8,16700000000.0,16700.0,,,,,,,,,,,,,,,False,1.95,GBytes,,[  5]   1.00-2.00   sec  1.95 GBytes  16.7 Gbits/sec\r\n"},
    RealLine{"Iperf3ReverseUdpServerSender", "iperf3-udp-reverse-b1M-l1272-t3-server",
             "[  5]   0.00-3.00   sec   366 KBytes  1.00 Mbits/sec  0.000 ms  0/295 (0%)  sender\n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"5\",\"interval_start_s\":0.0,\"interval_end_s\":3.0,\"interval_duration_s\":3.0,\"transfer_bytes\":374784.0,\"bandwidth_bps\":1000000.0,\"bandwidth_mbps\":1.0,\"jitter_ms\":0.0,\"lost_packets\":0,\"total_packets\":295,\"loss_percent\":0.0,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":true,\"transfer_value_text\":\"366\",\"transfer_unit_text\":\"KBytes\",\"summary_role\":\"sender\",\"raw_line\":\"[  5]   0.00-3.00   sec   366 KBytes  1.00 Mbits/sec  0.000 ms  0/295 (0%)  sender\"}",
             "2026-12-21T17:33:05.123456Z,,,5,0.0,3.0,3.0,374784.0,1000000.0,1.0,0.0,0,295,0.0,,,,,,,,,,,True,366,KBytes,sender,[  5]   0.00-3.00   sec   366 KBytes  1.00 Mbits/sec  0.000 ms  0/295 (0%)  sender\r\n"},
    RealLine{"Iperf3ParallelStream", "iperf3-tcp-P2-t3-client",
             "[  7]   0.00-1.00   sec   846 MBytes  7.09 Gbits/sec    0    767 KBytes       \n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"7\",\"interval_start_s\":0.0,\"interval_end_s\":1.0,\"interval_duration_s\":1.0,\"transfer_bytes\":887095296.0,\"bandwidth_bps\":7090000000.0,\"bandwidth_mbps\":7090.0,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":0,\"cwnd_bytes\":785408.0,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"846\",\"transfer_unit_text\":\"MBytes\",\"summary_role\":null,\"raw_line\":\"[  7]   0.00-1.00   sec   846 MBytes  7.09 Gbits/sec    0    767 KBytes\"}",
             "2026-12-21T17:33:05.123456Z,,,7,0.0,1.0,1.0,887095296.0,7090000000.0,7090.0,,,,,,,,,,,,0,785408.0,,False,846,MBytes,,[  7]   0.00-1.00   sec   846 MBytes  7.09 Gbits/sec    0    767 KBytes\r\n"},
    RealLine{"Iperf3ParallelSum", "iperf3-tcp-P2-t3-client",
             "[SUM]   0.00-1.00   sec  1.65 GBytes  14.2 Gbits/sec    0             \n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"SUM\",\"interval_start_s\":0.0,\"interval_end_s\":1.0,\"interval_duration_s\":1.0,\"transfer_bytes\":1771674009.6,\"bandwidth_bps\":14200000000.0,\"bandwidth_mbps\":14200.0,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"1.65\",\"transfer_unit_text\":\"GBytes\",\"summary_role\":null,\"raw_line\":\"[SUM]   0.00-1.00   sec  1.65 GBytes  14.2 Gbits/sec    0\"}",
             "2026-12-21T17:33:05.123456Z,,,SUM,0.0,1.0,1.0,1771674009.6,14200000000.0,14200.0,,,,,,,,,,,,,,,False,1.65,GBytes,,[SUM]   0.00-1.00   sec  1.65 GBytes  14.2 Gbits/sec    0\r\n"},
    RealLine{"Iperf3ParallelSumSender", "iperf3-tcp-P2-t3-client",
             "[SUM]   0.00-3.00   sec  6.69 GBytes  19.1 Gbits/sec    0             sender\n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"SUM\",\"interval_start_s\":0.0,\"interval_end_s\":3.0,\"interval_duration_s\":3.0,\"transfer_bytes\":7183332802.56,\"bandwidth_bps\":19100000000.0,\"bandwidth_mbps\":19100.0,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":true,\"transfer_value_text\":\"6.69\",\"transfer_unit_text\":\"GBytes\",\"summary_role\":\"sender\",\"raw_line\":\"[SUM]   0.00-3.00   sec  6.69 GBytes  19.1 Gbits/sec    0             sender\"}",
             "2026-12-21T17:33:05.123456Z,,,SUM,0.0,3.0,3.0,7183332802.56,19100000000.0,19100.0,,,,,,,,,,,,,,,True,6.69,GBytes,sender,[SUM]   0.00-3.00   sec  6.69 GBytes  19.1 Gbits/sec    0             sender\r\n"},
    RealLine{"Iperf3BidirSend", "iperf3-tcp-bidir-t3-client",
             "[  5][TX-C]   0.00-1.00   sec   834 MBytes  6.99 Gbits/sec    0   1023 KBytes       \n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"TX-C\",\"stream\":\"5\",\"interval_start_s\":0.0,\"interval_end_s\":1.0,\"interval_duration_s\":1.0,\"transfer_bytes\":874512384.0,\"bandwidth_bps\":6990000000.0,\"bandwidth_mbps\":6990.0,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":0,\"cwnd_bytes\":1047552.0,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"834\",\"transfer_unit_text\":\"MBytes\",\"summary_role\":null,\"raw_line\":\"[  5][TX-C]   0.00-1.00   sec   834 MBytes  6.99 Gbits/sec    0   1023 KBytes\"}",
             "2026-12-21T17:33:05.123456Z,,TX-C,5,0.0,1.0,1.0,874512384.0,6990000000.0,6990.0,,,,,,,,,,,,0,1047552.0,,False,834,MBytes,,[  5][TX-C]   0.00-1.00   sec   834 MBytes  6.99 Gbits/sec    0   1023 KBytes\r\n"},
    RealLine{"Iperf3BidirReceive", "iperf3-tcp-bidir-t3-client",
             "[  7][RX-C]   0.00-1.00   sec   953 MBytes  7.99 Gbits/sec                  \n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"RX-C\",\"stream\":\"7\",\"interval_start_s\":0.0,\"interval_end_s\":1.0,\"interval_duration_s\":1.0,\"transfer_bytes\":999292928.0,\"bandwidth_bps\":7990000000.0,\"bandwidth_mbps\":7990.0,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"953\",\"transfer_unit_text\":\"MBytes\",\"summary_role\":null,\"raw_line\":\"[  7][RX-C]   0.00-1.00   sec   953 MBytes  7.99 Gbits/sec\"}",
             "2026-12-21T17:33:05.123456Z,,RX-C,7,0.0,1.0,1.0,999292928.0,7990000000.0,7990.0,,,,,,,,,,,,,,,False,953,MBytes,,[  7][RX-C]   0.00-1.00   sec   953 MBytes  7.99 Gbits/sec\r\n"},
    RealLine{"Iperf3BidirUdpReceive", "iperf3-udp-bidir-b1M-t3-client",
             "[  7][RX-C]   1.00-2.00   sec   128 KBytes  1.05 Mbits/sec  0.003 ms  0/4 (0%)  \n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"RX-C\",\"stream\":\"7\",\"interval_start_s\":1.0,\"interval_end_s\":2.0,\"interval_duration_s\":1.0,\"transfer_bytes\":131072.0,\"bandwidth_bps\":1050000.0,\"bandwidth_mbps\":1.05,\"jitter_ms\":0.003,\"lost_packets\":0,\"total_packets\":4,\"loss_percent\":0.0,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"128\",\"transfer_unit_text\":\"KBytes\",\"summary_role\":null,\"raw_line\":\"[  7][RX-C]   1.00-2.00   sec   128 KBytes  1.05 Mbits/sec  0.003 ms  0/4 (0%)\"}",
             "2026-12-21T17:33:05.123456Z,,RX-C,7,1.0,2.0,1.0,131072.0,1050000.0,1.05,0.003,0,4,0.0,,,,,,,,,,,False,128,KBytes,,[  7][RX-C]   1.00-2.00   sec   128 KBytes  1.05 Mbits/sec  0.003 ms  0/4 (0%)\r\n"},
    RealLine{"Iperf2PlainTcpClient", "iperf2-tcp-plain-i1-t3-client",
             "[  1] 1.0000-2.0000 sec  1.36 GBytes  11.7 Gbits/sec\n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"1\",\"interval_start_s\":1.0,\"interval_end_s\":2.0,\"interval_duration_s\":1.0,\"transfer_bytes\":1460288880.64,\"bandwidth_bps\":11700000000.0,\"bandwidth_mbps\":11700.0,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"1.36\",\"transfer_unit_text\":\"GBytes\",\"summary_role\":null,\"raw_line\":\"[  1] 1.0000-2.0000 sec  1.36 GBytes  11.7 Gbits/sec\"}",
             "2026-12-21T17:33:05.123456Z,,,1,1.0,2.0,1.0,1460288880.64,11700000000.0,11700.0,,,,,,,,,,,,,,,False,1.36,GBytes,,[  1] 1.0000-2.0000 sec  1.36 GBytes  11.7 Gbits/sec\r\n"},
    RealLine{"Iperf2PlainTcpClientFinal", "iperf2-tcp-plain-i1-t3-client",
             "[  1] 0.0000-3.0122 sec  4.01 GBytes  11.4 Gbits/sec\n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"1\",\"interval_start_s\":0.0,\"interval_end_s\":3.0122,\"interval_duration_s\":3.0122,\"transfer_bytes\":4305704714.24,\"bandwidth_bps\":11400000000.0,\"bandwidth_mbps\":11400.0,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":true,\"transfer_value_text\":\"4.01\",\"transfer_unit_text\":\"GBytes\",\"summary_role\":null,\"raw_line\":\"[  1] 0.0000-3.0122 sec  4.01 GBytes  11.4 Gbits/sec\"}",
             "2026-12-21T17:33:05.123456Z,,,1,0.0,3.0122,3.0122,4305704714.24,11400000000.0,11400.0,,,,,,,,,,,,,,,True,4.01,GBytes,,[  1] 0.0000-3.0122 sec  4.01 GBytes  11.4 Gbits/sec\r\n"},
    RealLine{"Iperf2EnhancedTcpClient", "iperf2-tcp-e-i1-t3-client",
             "[  1] 0.0000-1.0000 sec  1.57 GBytes  13.5 Gbits/sec  12888/0          9      895K/36(9) us  46923778\n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"1\",\"interval_start_s\":0.0,\"interval_end_s\":1.0,\"interval_duration_s\":1.0,\"transfer_bytes\":1685774663.68,\"bandwidth_bps\":13500000000.0,\"bandwidth_mbps\":13500.0,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":0.036,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"1.57\",\"transfer_unit_text\":\"GBytes\",\"summary_role\":null,\"raw_line\":\"[  1] 0.0000-1.0000 sec  1.57 GBytes  13.5 Gbits/sec  12888/0          9      895K/36(9) us  46923778\"}",
             "2026-12-21T17:33:05.123456Z,,,1,0.0,1.0,1.0,1685774663.68,13500000000.0,13500.0,,,,,,0.036,,,,,,,,,False,1.57,GBytes,,[  1] 0.0000-1.0000 sec  1.57 GBytes  13.5 Gbits/sec  12888/0          9      895K/36(9) us  46923778\r\n"},
    RealLine{"Iperf2EnhancedTcpServer", "iperf2-tcp-e-i1-t3-server",
             "[  1] 0.0000-1.0000 sec  1.57 GBytes  13.5 Gbits/sec  23311=4935:0:0:8005:2989:0:0:7382\n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"1\",\"interval_start_s\":0.0,\"interval_end_s\":1.0,\"interval_duration_s\":1.0,\"transfer_bytes\":1685774663.68,\"bandwidth_bps\":13500000000.0,\"bandwidth_mbps\":13500.0,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"1.57\",\"transfer_unit_text\":\"GBytes\",\"summary_role\":null,\"raw_line\":\"[  1] 0.0000-1.0000 sec  1.57 GBytes  13.5 Gbits/sec  23311=4935:0:0:8005:2989:0:0:7382\"}",
             "2026-12-21T17:33:05.123456Z,,,1,0.0,1.0,1.0,1685774663.68,13500000000.0,13500.0,,,,,,,,,,,,,,,False,1.57,GBytes,,[  1] 0.0000-1.0000 sec  1.57 GBytes  13.5 Gbits/sec  23311=4935:0:0:8005:2989:0:0:7382\r\n"},
    RealLine{"Iperf2EnhancedUdpClient", "iperf2-udp-e-b1M-l1272-t3-client",
             "[  1] 0.0000-1.0000 sec   130 KBytes  1.07 Mbits/sec  104/0      105 pps\n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"1\",\"interval_start_s\":0.0,\"interval_end_s\":1.0,\"interval_duration_s\":1.0,\"transfer_bytes\":133120.0,\"bandwidth_bps\":1070000.0,\"bandwidth_mbps\":1.07,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":105.0,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"130\",\"transfer_unit_text\":\"KBytes\",\"summary_role\":null,\"raw_line\":\"[  1] 0.0000-1.0000 sec   130 KBytes  1.07 Mbits/sec  104/0      105 pps\"}",
             "2026-12-21T17:33:05.123456Z,,,1,0.0,1.0,1.0,133120.0,1070000.0,1.07,,,,,105.0,,,,,,,,,,False,130,KBytes,,[  1] 0.0000-1.0000 sec   130 KBytes  1.07 Mbits/sec  104/0      105 pps\r\n"},
    RealLine{"Iperf2EnhancedUdpServer", "iperf2-udp-e-b1M-l1272-t3-server",
             "[  1] 0.0000-1.0000 sec   130 KBytes  1.07 Mbits/sec   0.007 ms 0/105 (0%) 0.028/0.003/0.085/0.009 ms 106 pps 105/0(0) pkts 4829\n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"1\",\"interval_start_s\":0.0,\"interval_end_s\":1.0,\"interval_duration_s\":1.0,\"transfer_bytes\":133120.0,\"bandwidth_bps\":1070000.0,\"bandwidth_mbps\":1.07,\"jitter_ms\":0.007,\"lost_packets\":0,\"total_packets\":105,\"loss_percent\":0.0,\"pps\":106.0,\"rtt_ms\":null,\"latency_mean_ms\":0.028,\"latency_min_ms\":0.003,\"latency_max_ms\":0.085,\"latency_stdev_ms\":0.009,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"130\",\"transfer_unit_text\":\"KBytes\",\"summary_role\":null,\"raw_line\":\"[  1] 0.0000-1.0000 sec   130 KBytes  1.07 Mbits/sec   0.007 ms 0/105 (0%) 0.028/0.003/0.085/0.009 ms 106 pps 105/0(0) pkts 4829\"}",
             "2026-12-21T17:33:05.123456Z,,,1,0.0,1.0,1.0,133120.0,1070000.0,1.07,0.007,0,105,0.0,106.0,,0.028,0.003,0.085,0.009,,,,,False,130,KBytes,,[  1] 0.0000-1.0000 sec   130 KBytes  1.07 Mbits/sec   0.007 ms 0/105 (0%) 0.028/0.003/0.085/0.009 ms 106 pps 105/0(0) pkts 4829\r\n"},
    RealLine{"Iperf2PlainUdpServerReport", "iperf2-udp-plain-b1M-l1272-t3-client",
             "[  1] 0.0000-3.0183 sec   389 KBytes  1.06 Mbits/sec   0.005 ms 0/313 (0%)\n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"1\",\"interval_start_s\":0.0,\"interval_end_s\":3.0183,\"interval_duration_s\":3.0183,\"transfer_bytes\":398336.0,\"bandwidth_bps\":1060000.0,\"bandwidth_mbps\":1.06,\"jitter_ms\":0.005,\"lost_packets\":0,\"total_packets\":313,\"loss_percent\":0.0,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":true,\"transfer_value_text\":\"389\",\"transfer_unit_text\":\"KBytes\",\"summary_role\":null,\"raw_line\":\"[  1] 0.0000-3.0183 sec   389 KBytes  1.06 Mbits/sec   0.005 ms 0/313 (0%)\"}",
             "2026-12-21T17:33:05.123456Z,,,1,0.0,3.0183,3.0183,398336.0,1060000.0,1.06,0.005,0,313,0.0,,,,,,,,,,,True,389,KBytes,,[  1] 0.0000-3.0183 sec   389 KBytes  1.06 Mbits/sec   0.005 ms 0/313 (0%)\r\n"},
    RealLine{"Iperf2ParallelSum", "iperf2-tcp-P2-plain-t3-client",
             "[SUM] 0.0000-1.0000 sec  2.56 GBytes  22.0 Gbits/sec\n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"SUM\",\"interval_start_s\":0.0,\"interval_end_s\":1.0,\"interval_duration_s\":1.0,\"transfer_bytes\":2748779069.44,\"bandwidth_bps\":22000000000.0,\"bandwidth_mbps\":22000.0,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"2.56\",\"transfer_unit_text\":\"GBytes\",\"summary_role\":null,\"raw_line\":\"[SUM] 0.0000-1.0000 sec  2.56 GBytes  22.0 Gbits/sec\"}",
             "2026-12-21T17:33:05.123456Z,,,SUM,0.0,1.0,1.0,2748779069.44,22000000000.0,22000.0,,,,,,,,,,,,,,,False,2.56,GBytes,,[SUM] 0.0000-1.0000 sec  2.56 GBytes  22.0 Gbits/sec\r\n"},
    RealLine{"Iperf2ParallelUdpSumWithoutJitter", "iperf2-udp-P2-plain-b1M-l1272-t3-server",
             "[SUM] 0.0000-1.0000 sec   262 KBytes  2.15 Mbits/sec   0/211 (0%)\n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"SUM\",\"interval_start_s\":0.0,\"interval_end_s\":1.0,\"interval_duration_s\":1.0,\"transfer_bytes\":268288.0,\"bandwidth_bps\":2150000.0,\"bandwidth_mbps\":2.15,\"jitter_ms\":null,\"lost_packets\":0,\"total_packets\":211,\"loss_percent\":0.0,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"262\",\"transfer_unit_text\":\"KBytes\",\"summary_role\":null,\"raw_line\":\"[SUM] 0.0000-1.0000 sec   262 KBytes  2.15 Mbits/sec   0/211 (0%)\"}",
             "2026-12-21T17:33:05.123456Z,,,SUM,0.0,1.0,1.0,268288.0,2150000.0,2.15,,0,211,0.0,,,,,,,,,,,False,262,KBytes,,[SUM] 0.0000-1.0000 sec   262 KBytes  2.15 Mbits/sec   0/211 (0%)\r\n"},
    RealLine{"Iperf2ReverseStream", "iperf2-tcp-reverse-e-t3-client",
             "[ *1] 0.0000-1.0000 sec  1.48 GBytes  12.7 Gbits/sec  20468=4592:0:1:5258:2203:1:0:8413\n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"*1\",\"interval_start_s\":0.0,\"interval_end_s\":1.0,\"interval_duration_s\":1.0,\"transfer_bytes\":1589137899.52,\"bandwidth_bps\":12700000000.0,\"bandwidth_mbps\":12700.0,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"1.48\",\"transfer_unit_text\":\"GBytes\",\"summary_role\":null,\"raw_line\":\"[ *1] 0.0000-1.0000 sec  1.48 GBytes  12.7 Gbits/sec  20468=4592:0:1:5258:2203:1:0:8413\"}",
             "2026-12-21T17:33:05.123456Z,,,*1,0.0,1.0,1.0,1589137899.52,12700000000.0,12700.0,,,,,,,,,,,,,,,False,1.48,GBytes,,[ *1] 0.0000-1.0000 sec  1.48 GBytes  12.7 Gbits/sec  20468=4592:0:1:5258:2203:1:0:8413\r\n"},
    RealLine{"Iperf2ReverseUdpStream", "iperf2-udp-reverse-e-b1M-l1272-t3-client",
             "[ *1] 0.0000-1.0000 sec   129 KBytes  1.06 Mbits/sec   0.003 ms 0/104 (0%) 0.031/0.018/0.398/0.037 ms 104 pps 104/0(0) pkts 4218\n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"*1\",\"interval_start_s\":0.0,\"interval_end_s\":1.0,\"interval_duration_s\":1.0,\"transfer_bytes\":132096.0,\"bandwidth_bps\":1060000.0,\"bandwidth_mbps\":1.06,\"jitter_ms\":0.003,\"lost_packets\":0,\"total_packets\":104,\"loss_percent\":0.0,\"pps\":104.0,\"rtt_ms\":null,\"latency_mean_ms\":0.031,\"latency_min_ms\":0.018,\"latency_max_ms\":0.398,\"latency_stdev_ms\":0.037,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"129\",\"transfer_unit_text\":\"KBytes\",\"summary_role\":null,\"raw_line\":\"[ *1] 0.0000-1.0000 sec   129 KBytes  1.06 Mbits/sec   0.003 ms 0/104 (0%) 0.031/0.018/0.398/0.037 ms 104 pps 104/0(0) pkts 4218\"}",
             "2026-12-21T17:33:05.123456Z,,,*1,0.0,1.0,1.0,132096.0,1060000.0,1.06,0.003,0,104,0.0,104.0,,0.031,0.018,0.398,0.037,,,,,False,129,KBytes,,[ *1] 0.0000-1.0000 sec   129 KBytes  1.06 Mbits/sec   0.003 ms 0/104 (0%) 0.031/0.018/0.398/0.037 ms 104 pps 104/0(0) pkts 4218\r\n"},
    RealLine{"Iperf2FullDuplexTotal", "iperf2-tcp-full-duplex-e-t3-client",
             "[FD1] 0.0000-1.0000 sec  1.10 GBytes  9.44 Gbits/sec\n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"FD1\",\"interval_start_s\":0.0,\"interval_end_s\":1.0,\"interval_duration_s\":1.0,\"transfer_bytes\":1181116006.4,\"bandwidth_bps\":9440000000.0,\"bandwidth_mbps\":9440.0,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"1.10\",\"transfer_unit_text\":\"GBytes\",\"summary_role\":null,\"raw_line\":\"[FD1] 0.0000-1.0000 sec  1.10 GBytes  9.44 Gbits/sec\"}",
             "2026-12-21T17:33:05.123456Z,,,FD1,0.0,1.0,1.0,1181116006.4,9440000000.0,9440.0,,,,,,,,,,,,,,,False,1.10,GBytes,,[FD1] 0.0000-1.0000 sec  1.10 GBytes  9.44 Gbits/sec\r\n"},
    RealLine{"Iperf2FullDuplexFinalTotal", "iperf2-tcp-full-duplex-e-t3-client",
             "[FD1] 0.0000-3.0010 sec  3.43 GBytes  9.82 Gbits/sec\n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"FD1\",\"interval_start_s\":0.0,\"interval_end_s\":3.001,\"interval_duration_s\":3.001,\"transfer_bytes\":3682934456.32,\"bandwidth_bps\":9820000000.0,\"bandwidth_mbps\":9820.0,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":null,\"latency_mean_ms\":null,\"latency_min_ms\":null,\"latency_max_ms\":null,\"latency_stdev_ms\":null,\"rps\":null,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":true,\"transfer_value_text\":\"3.43\",\"transfer_unit_text\":\"GBytes\",\"summary_role\":null,\"raw_line\":\"[FD1] 0.0000-3.0010 sec  3.43 GBytes  9.82 Gbits/sec\"}",
             "2026-12-21T17:33:05.123456Z,,,FD1,0.0,3.001,3.001,3682934456.32,9820000000.0,9820.0,,,,,,,,,,,,,,,True,3.43,GBytes,,[FD1] 0.0000-3.0010 sec  3.43 GBytes  9.82 Gbits/sec\r\n"},
    RealLine{"Iperf2Bounceback", "iperf2-tcp-bounceback-t3-client",
             "[  1] 0.0000-1.0000 sec  1.95 KBytes  16.0 Kbits/sec    10=0.249/0.075/0.750/0.258 ms    0  576K/85 us    4021 rps\n",
             "{\"timestamp_utc\":\"2026-12-21T17:33:05.123456Z\",\"engine\":null,\"direction_label\":\"\",\"stream\":\"1\",\"interval_start_s\":0.0,\"interval_end_s\":1.0,\"interval_duration_s\":1.0,\"transfer_bytes\":1996.8,\"bandwidth_bps\":16000.0,\"bandwidth_mbps\":0.016,\"jitter_ms\":null,\"lost_packets\":null,\"total_packets\":null,\"loss_percent\":null,\"pps\":null,\"rtt_ms\":0.085,\"latency_mean_ms\":0.249,\"latency_min_ms\":0.075,\"latency_max_ms\":0.75,\"latency_stdev_ms\":0.258,\"rps\":4021.0,\"retransmits\":null,\"cwnd_bytes\":null,\"clock_sync_errors\":null,\"is_summary\":false,\"transfer_value_text\":\"1.95\",\"transfer_unit_text\":\"KBytes\",\"summary_role\":null,\"raw_line\":\"[  1] 0.0000-1.0000 sec  1.95 KBytes  16.0 Kbits/sec    10=0.249/0.075/0.750/0.258 ms    0  576K/85 us    4021 rps\"}",
             "2026-12-21T17:33:05.123456Z,,,1,0.0,1.0,1.0,1996.8,16000.0,0.016,,,,,,0.085,0.249,0.075,0.75,0.258,4021.0,,,,False,1.95,KBytes,,[  1] 0.0000-1.0000 sec  1.95 KBytes  16.0 Kbits/sec    10=0.249/0.075/0.750/0.258 ms    0  576K/85 us    4021 rps\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A line that must be refused. It needs no expected values and no report interval, since the empty
// result is all there is to check.
struct NullLine {
  // Names the trait that makes the line unacceptable. Many rows are an accepted line with one
  // thing changed, so the name of a failing test tells which rule the parser has stopped keeping.
  const char* name;
  // A new near miss should be wrong in one place only. With two wrong places the row would still
  // be refused after the parser had stopped checking one of them, and the test would not notice.
  // "[  5]0.00-1.00 sec" shows the idea: it lacks a single blank after the bracket.
  const char* line;
};

// A parameterised fixture has one parameter type, so the refused lines need a class of their own
// beside the two above.
class ParseOtherLine : public ::testing::TestWithParam<NullLine> {};

// Report interval and stamp are left at their defaults, because a refused line has no record that
// could show them.
TEST_P(ParseOtherLine, GivesNoRecord) { EXPECT_FALSE(parse_iperf_line(GetParam().line).has_value()); }

// Bytes and bits are accepted up to G, so T is refused, and so is a rate in bytes. Bracket pairs
// must touch: "[SUM][RX-C]" is accepted in the first table, "[  5] [TX-C]" is refused here. A star
// or FD needs digits after it, and a key needs its stream number in closed parentheses directly
// behind it: "[abcd1234(1)]" passes, "[abcd1234 (1)]" does not. Text before the bracket, such as a
// title or a date, refuses the line. A line end may close the text, but nothing may follow it.
INSTANTIATE_TEST_SUITE_P(
    Examples, ParseOtherLine,
    ::testing::Values(
        NullLine{"ColumnTitles", "[ ID] Interval           Transfer     Bitrate"},
        NullLine{"Empty", ""},
        NullLine{"LineEndOnly", "\n"},
        NullLine{"TeraBytes", "[  5]   0.00-1.00   sec  1.12 TBytes  9.43 Mbits/sec"},
        NullLine{"TeraBits", "[  5]   0.00-1.00   sec  1.12 MBytes  9.43 Tbits/sec"},
        NullLine{"RateInBytes", "[  5]   0.00-1.00   sec  1.12 MBytes  9.43 MBytes/sec"},
        NullLine{"SpaceBetweenBracketPairs", "[  5] [TX-C] 0.00-1.00 sec  1.12 MBytes  9.43 Mbits/sec"},
        NullLine{"SpaceAfterStreamNumber", "[  5 ] 0.00-1.00 sec  1.12 MBytes  9.43 Mbits/sec"},
        NullLine{"NoSpaceBeforeStart", "[  5]0.00-1.00 sec  1.12 MBytes  9.43 Mbits/sec"},
        NullLine{"ConnectLine", "[  5] local 127.0.0.1 port 41627 connected to 127.0.0.1 port 15102"},
        NullLine{"Banner", "Server listening on 15102 (test #1)"},
        NullLine{"ErrorText", "iperf3: error - unable to connect to server: Connection refused"},
        NullLine{"OutOfOrderCount", "[  1] 0.0000-1.0000 sec  1 datagrams received out-of-order"},
        NullLine{"SumOnlyRow", "[SUM-2] 0.0000-1.0000 sec  3.01 GBytes  25.8 Gbits/sec  24626/0        14"},
        NullLine{"TitlePrefix", "run A:  [  5]   0.00-1.00   sec  2.01 GBytes  17.3 Gbits/sec    0    895 KBytes"},
        NullLine{"TimestampPrefix",
                 "Mon Dec 21 17:32:44 2026 [  5]   0.00-1.00   sec  2.86 GBytes  24.6 Gbits/sec    0   1023 KBytes"},
        NullLine{"StarWithoutDigits", "[ *] 0.0000-1.0000 sec  1.48 GBytes  12.7 Gbits/sec"},
        NullLine{"FullDuplexWithoutDigits", "[FD] 0.0000-1.0000 sec  1.10 GBytes  9.44 Gbits/sec"},
        NullLine{"KeyedConnectLine", "[********(1)] local 127.0.0.1%lo port 15877 connected with 127.0.0.1 port 53930"},
        NullLine{"KeyWithoutStreamNumber", "[abcd1234()] 0.0000-1.0000 sec  2.73 GBytes  23.4 Gbits/sec"},
        NullLine{"KeyWithSpaceBeforeItsStream", "[abcd1234 (1)] 0.0000-1.0000 sec  2.73 GBytes  23.4 Gbits/sec"},
        NullLine{"KeyedStreamNotClosed", "[abcd1234(1] 0.0000-1.0000 sec  2.73 GBytes  23.4 Gbits/sec"},
        NullLine{"SecondLineAfterTheRate", "[  5]   0.00-1.00   sec  1.12 MBytes  9.43 Mbits/sec\nsecond line"}),
    [](const auto& info) { return std::string(info.param.name); });

// Asks only that no exception leaves the parser, whatever bytes the line holds; the results are
// dropped here, and the next test states what they have to be. An exception from decoding the text
// would otherwise reach whoever feeds the lines.
TEST(ParseIperfLine, BytesThatAreNotTextDoNotFail) {
  // The bytes 0xff and 0xfe occur in no UTF-8 text. They stand behind a complete rate, so the
  // parser meets them on a line that would otherwise match.
  EXPECT_NO_THROW(parse_iperf_line("[  5]   0.00-1.00   sec  1.12 MBytes  9.43 Mbits/sec \xff\xfe"));
  // The length has to be given, because a std::string made from the bare literal would stop at the
  // NUL. The phrase up to and including the blank after "=" has 25 characters; the NUL and the
  // byte 0xc3 make 27. 0xc3 opens a two-byte sequence that the text then does not finish.
  EXPECT_NO_THROW(parse_iperf_line(std::string("Clock sync error count = \0\xc3", 27)));
}

// Each line would give a record without its bad bytes, so the refusal can come from them alone.
// They cover bytes that UTF-8 does not use, an encoded surrogate, a lead byte followed by a plain
// character, a code point above U+10FFFF, an overlong form and a sequence cut off by the end of
// the text. A decoder that merely counted continuation bytes would let the surrogate, the large
// code point and the overlong form through.
TEST(ParseIperfLine, IllFormedTextGivesNoRecord) {
  // No pattern matches text that is not well-formed UTF-8, wherever the bad bytes stand.
  const std::string lines[] = {
      "[  5]   0.00-1.00   sec  1.12 MBytes  9.43 Mbits/sec \xff\xfe",
      "[  5]   0.00-1.00   sec  1.12 MBytes  9.43 Mbits/sec  0.031 ms  2/906 (0.22%) \xed\xa0\x80",
      "\xc3[  5]   0.00-1.00   sec  1.12 MBytes  9.43 Mbits/sec",
      "[  5]   0.00-1.00   sec  1.12 MBytes  9.43 Mbits/sec    0   45.2 KBytes \xf4\x90\x80\x80",
      "Clock sync error count = 3 \xc0\xaf",
      "[  1] clock SYNC error count=12 at server \xe2\x84",
  };
  for (const std::string& line : lines) {
    // The lines share the check below, so its position in the source does not tell which of them
    // failed. The trace adds the text of the current line to the message and is gone at the end of
    // each pass.
    SCOPED_TRACE(line);
    // EXPECT lets the loop go on, so one accepted line does not hide the outcome of the others.
    // Cutting off the bad part and keeping the rest would not do either: raw_line goes into the
    // JSON record, and JSON text has to be well-formed UTF-8.
    EXPECT_FALSE(parse_iperf_line(line, 1.0, parsed_at).has_value());
  }
}

// The first table skips raw_line, so the trimming is checked here, on the input of its row
// TrailingSpaceAndLineEnd. The three blanks in front stay, while the blanks, tab, carriage return
// and line feed at the end go. raw_line is the last field of the CSV row, where a line end left
// inside it would split the row.
TEST(ParseIperfLine, RawLineKeepsLeadingSpaceAndDropsTrailingSpace) {
  const std::optional<Metric> metric =
      parse_iperf_line("   [  5]   0.00-1.00   sec  1.12 MBytes  9.43 Mbits/sec  \t \r\n", 1.0, parsed_at);
  ASSERT_TRUE(metric.has_value());
  // The member itself is read and not its JSON form, which shows that the trimming is done by the
  // parser and is not left to a writer.
  EXPECT_EQ(metric->raw_line, "   [  5]   0.00-1.00   sec  1.12 MBytes  9.43 Mbits/sec");
}

// A keyed stream prints its number in parentheses inside the bracket, behind the key. The parser
// takes the number alone as the stream, so a keyed row and a plain row of stream 1 carry the same
// stream text, and the key remains visible in raw_line only.
TEST(ParseIperfLine, KeyedStreamKeepsItsLabelInTheRawLine) {
  // The blank before "\n" makes this line pass through the trimming too, so the expected raw line
  // below ends in the last printed digit.
  const std::string line = "[********(1)] 0.0000-1.0000 sec  2.73 GBytes  23.4 Gbits/sec  52897=13980:0:1:30276 \n";
  const std::optional<Metric> metric = parse_iperf_line(line, 1.0, parsed_at);
  ASSERT_TRUE(metric.has_value());
  // The stream is text and not a number, because a star has to fit in as well: "[********(*1)]"
  // gives "*1" in the first table.
  EXPECT_EQ(metric->stream, "1");
  EXPECT_EQ(metric->raw_line, "[********(1)] 0.0000-1.0000 sec  2.73 GBytes  23.4 Gbits/sec  52897=13980:0:1:30276");
}

// A clock sync line takes another way through the parser than a measurement. It has no interval,
// so the measured fields are null and clock_sync_errors carries the one figure. stream stays empty
// text even where such a line begins with "[  1]", as a row of the first table shows, and
// is_summary is false rather than null.
TEST(ParseIperfLine, ClockSyncRecordKeepsItsLine) {
  const std::optional<Metric> metric = parse_iperf_line("Clock sync error count = 3  \n", 1.0, parsed_at);
  ASSERT_TRUE(metric.has_value());
  // Comparing the complete text catches a field that is filled by mistake. A field added to the
  // record has to be added to this text, to the CSV row below and to the table of captured lines.
  EXPECT_EQ(to_wire_json(metric_to_json(*metric)),
            R"({"timestamp_utc":"2026-12-21T17:33:05.123456Z","engine":null,"direction_label":"","stream":"",)"
            R"("interval_start_s":null,"interval_end_s":null,"interval_duration_s":null,"transfer_bytes":null,)"
            R"("bandwidth_bps":null,"bandwidth_mbps":null,"jitter_ms":null,"lost_packets":null,)"
            R"("total_packets":null,"loss_percent":null,"pps":null,"rtt_ms":null,"latency_mean_ms":null,)"
            R"("latency_min_ms":null,"latency_max_ms":null,"latency_stdev_ms":null,"rps":null,)"
            R"("retransmits":null,"cwnd_bytes":null,"clock_sync_errors":3,"is_summary":false,)"
            R"("transfer_value_text":null,"transfer_unit_text":null,"summary_role":null,)"
            R"("raw_line":"Clock sync error count = 3"})");
  // clock_sync_errors is the 24th of the 29 fields, so 23 commas stand before the 3. After False
  // come three empty fields for the transfer value, the transfer unit and the role, and then the
  // raw line without its two trailing blanks.
  EXPECT_EQ(metric_csv_row(*metric), "2026-12-21T17:33:05.123456Z,,,,,,,,,,,,,,,,,,,,,,,3,False,,,,"
                                     "Clock sync error count = 3\r\n");
}

// Reading a line must not depend on what was read before it: the same text gives the same record
// again. The calls differ in the stamp alone, and that field is taken out before the comparison.
// The line has jitter, loss and a role, so a good part of the fields is filled.
TEST(ParseIperfLine, SameLineGivesSameRecordApartFromItsStamp) {
  const std::string line = "[  5]   0.00-10.00  sec  1.25 MBytes  1.05 Mbits/sec  0.031 ms  2/906 (0.22%)  receiver";
  const std::optional<Metric> first = parse_iperf_line(line, 1.0, parsed_at);
  // A stamp other than the first one, so that a parser that used its own time instead of the
  // argument would fail the check of timestamp_utc.
  const std::optional<Metric> second = parse_iperf_line(line, 1.0, platform::WallTime{0, 0});
  // Both are needed, since each is read through its optional right after this.
  ASSERT_TRUE(first && second);
  // These two objects are not const, unlike the record in the first test, because the stamp is
  // erased from them.
  Json first_record = metric_to_json(*first);
  Json second_record = metric_to_json(*second);
  // A stamp with zero microseconds is written without a fraction, whereas parsed_at with its
  // 123456 gives "05.123456Z".
  EXPECT_EQ(second_record["timestamp_utc"], "1970-01-01T00:00:00Z");
  // The stamp has been checked by now and would make the objects differ. What is left, with nulls
  // and raw_line, has to be equal.
  first_record.erase("timestamp_utc");
  second_record.erase("timestamp_utc");
  EXPECT_EQ(first_record, second_record);
}

// With the stamp left out, the parser reads the wall clock itself. That value cannot be known
// beforehand, so the test encloses it between two readings of the clock.
TEST(ParseIperfLine, StampsTheTimeOfParsing) {
  // This reading has to come before the call and the second one after it; only in that order are
  // they a lower and an upper bound.
  const platform::WallTime before = platform::wall_now();
  const std::optional<Metric> metric = parse_iperf_line("[  5]   0.00-1.00   sec  1.12 MBytes  9.43 Mbits/sec");
  const platform::WallTime after = platform::wall_now();
  ASSERT_TRUE(metric.has_value());
  // Whole seconds are compared and equal ones pass, as all three readings can fall within the same
  // second. The microseconds take no part in the check.
  EXPECT_GE(metric->timestamp_utc.seconds, before.seconds);
  EXPECT_LE(metric->timestamp_utc.seconds, after.seconds);
  // The line does not say which engine printed it, so the parser leaves the member empty for its
  // caller to fill, as capture_metrics does. In the JSON record the empty member is written as
  // null.
  EXPECT_TRUE(metric->engine.empty());
}

// The digits of a figure are matched without a limit on their number, so a line can match and
// still hold a number that does not fit its type. The record has to come back all the same, with
// infinity for a double, no value for a packet count and the remaining figures as usual.
TEST(ParseIperfLine, NumbersBeyondTheirRangeDoNotFail) {
  // 400 nines lie far above the largest double, about 1.8e308, and above any 64-bit integer, which
  // has 20 digits at most.
  const std::string huge(400, '9');
  const std::optional<Metric> metric = parse_iperf_line(
      "[  1] 0.0-1.0 sec  " + huge + " KBytes  1.00 Mbits/sec  0.1 ms " + huge + "/" + huge + " (1%)", 1.0, parsed_at);
  ASSERT_TRUE(metric.has_value());
  // The transfer becomes infinity instead of being dropped: the digits alone are beyond a double,
  // and the factor of 1024 for KBytes does not change that.
  EXPECT_TRUE(std::isinf(*metric->transfer_bytes));
  // The printed text is kept beside the number, so all 400 digits are still there although the
  // number itself has lost them.
  EXPECT_EQ(metric->transfer_value_text, huge);
  // Packet counts that do not fit 64 bits are not kept as numbers.
  EXPECT_FALSE(metric->lost_packets.has_value());
  // Both counts have to fall back to no value. A clipped maximum or a wrapped number would look
  // like a real count of packets.
  EXPECT_FALSE(metric->total_packets.has_value());
  // The percentage belongs to the same group of figures as the two counts, yet it survives them,
  // because it is read from the text and not worked out. The first table shows the same: "2/906
  // (0.22%)" gives 0.22, while the division would give 0.2207 and more digits.
  EXPECT_EQ(*metric->loss_percent, 1.0);
}

// A comparison that ignores case for ASCII letters only would refuse the transfer unit and with it
// the whole line. In the other places it would cost single fields: pps, rps, the round trip and
// the role. There is one check for each place where such a letter stands.
TEST(ParseIperfLine, CaselessMatchingTakesLettersOfOtherScripts) {
  // Without regard to case the long s matches "s" and the Kelvin sign matches "K", as in the
  // patterns' own matching.
  const std::optional<Metric> metric = parse_iperf_line(
      "[  1] 0.0-1.0 sec  1.00 \u212aBytes  8.00 Kbits/sec  106 pp\u017f  3 rp\u017f  1.5 m\u017f  \u017fender", 1.0,
      parsed_at);
  ASSERT_TRUE(metric.has_value());
  // Matching the unit is half of the work; its first letter also has to select the factor. The
  // Kelvin sign has to count as K here, which gives 1.00 * 1024 = 1024.0.
  EXPECT_EQ(*metric->transfer_bytes, 1024.0);
  EXPECT_EQ(*metric->pps, 106.0);
  EXPECT_EQ(*metric->rps, 3.0);
  // The figure is a round trip because the row also has an rps figure and no microsecond form. In
  // the first table "4.5 ms" without rps fills neither jitter nor round trip, so this check
  // depends on the rps match as well.
  EXPECT_EQ(*metric->rtt_ms, 1.5);
  // "SENDER" is stored as "sender", but the long s is a lower-case letter already, so the role
  // keeps it. A comparison with plain "sender" does not match this text.
  EXPECT_EQ(metric->summary_role, "\u017fender");
}

// Uses the Arabic-Indic digits five, U+0665, as the stream and two, U+0662, in the interval end,
// next to ASCII digits on the same line. A pattern that took such digits while the number reader
// did not would accept the line and then have no value for its end.
TEST(ParseIperfLine, ReadsDecimalDigitsOfOtherScripts) {
  // The patterns' \d takes every Unicode decimal digit, and so does the number reader.
  const std::optional<Metric> metric =
      parse_iperf_line("[ \u0665] 0.0-\u0662.0 sec  1.00 KBytes  8.00 Kbits/sec", 1.0, parsed_at);
  ASSERT_TRUE(metric.has_value());
  // The stream is a label and is copied as printed, not turned into "5". The first table keeps the
  // leading zero of "05" in the same way.
  EXPECT_EQ(metric->stream, "\u0665");
  // The end is a number, so here the digit is converted: U+0662 followed by an ASCII ".0" reads as
  // 2.0.
  EXPECT_EQ(*metric->interval_end_s, 2.0);
  // From 0.0 to 2.0 with reports every 1.0 s is longer than one interval and starts at zero, which
  // makes the row a summary. It confirms that the converted end is what the decision uses; an end
  // read as 0.0 would give false.
  EXPECT_TRUE(metric->is_summary);
}

}  // namespace
}  // namespace skymeter::metrics
