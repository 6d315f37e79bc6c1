/*
 * Checks the chart-row text, which gathers rows as script-safe JSON list items and remembers the
 * tracked keys that held a value, along with the recognition of sum streams and the splitting of
 * key expressions.
 */
#include "report/chart_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skymeter::report {
namespace {

const std::vector<std::string> KEYS = {"bandwidth_mbps", "rtt_ms", "latency_mean_ms"};

TEST(ChartRowText, WritesRowsAsListItemsAndKnowsWhichKeysTheyHold) {
  ChartRowText text(KEYS);
  EXPECT_EQ(text.items(), "");
  EXPECT_FALSE(text.available("__availability"));
  text.add(parse_json(R"({"stream":"1","bandwidth_mbps":1.5,"rtt_ms":null,"raw_line":"</script>"})"));
  text.add(parse_json(R"({"stream":"2","bandwidth_mbps":2.0,"rtt_ms":0.0})"));
  EXPECT_EQ(text.count(), 2u);
  EXPECT_EQ(text.items(),
            R"({"stream":"1","bandwidth_mbps":1.5,"rtt_ms":null,"raw_line":"\u003c/script\u003e"},)"
            R"({"stream":"2","bandwidth_mbps":2.0,"rtt_ms":0.0})");
  EXPECT_TRUE(text.available("__distribution"));
  EXPECT_TRUE(text.available("rtt_ms|latency_mean_ms"));  // a zero is a value
  EXPECT_FALSE(text.available("latency_mean_ms"));
  EXPECT_FALSE(text.available("raw_line"));  // only the tracked keys count
  text.clear();
  EXPECT_EQ(text.count(), 0u);
  EXPECT_EQ(text.items(), "");
  EXPECT_FALSE(text.available("rtt_ms"));
}

TEST(IsSumStream, SumInAnyLetterCaseOnly) {
  for (const char* stream : {"SUM", "sum", "Sum"}) EXPECT_TRUE(is_sum_stream(stream)) << stream;
  // SUM2 rules out a match by prefix, and null must give false rather than an exception.
  for (const Json& stream : {Json("SUM2"), Json("FD1"), Json("*1"), Json(""), Json(nullptr)}) {
    EXPECT_FALSE(is_sum_stream(stream)) << stream;
  }
}

TEST(SplitKeyExpression, SplitsAtEveryBarUntrimmed) {
  EXPECT_EQ(split_key_expression("rtt_ms|latency_mean_ms"), (std::vector<std::string>{"rtt_ms", "latency_mean_ms"}));
  // The space before b is kept, and the closing bar yields an empty last part.
  EXPECT_EQ(split_key_expression("a| b|"), (std::vector<std::string>{"a", " b", ""}));
  EXPECT_EQ(split_key_expression("pps"), (std::vector<std::string>{"pps"}));
}

}  // namespace
}  // namespace skymeter::report
