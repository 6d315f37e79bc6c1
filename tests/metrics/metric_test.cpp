#include "metrics/metric.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "config/tables.hpp"
#include "corpus.hpp"
#include "metrics/line_parser.hpp"

// Every allocation of this test program passes through here, so a test can count the heap blocks a
// piece of code asks for.
namespace {
thread_local bool counting_allocations = false;
thread_local std::size_t counted_chunk_bytes = 0;

// The size of the heap chunk the C library hands out for a request: 8 bytes of header, rounded up
// to 16, at least 32.
std::size_t chunk_size(std::size_t request) {
  const std::size_t rounded = (request + 8 + 15) & ~static_cast<std::size_t>(15);
  return rounded < 32 ? 32 : rounded;
}
}  // namespace

// The counting allocator hands out malloc blocks and frees them itself; the compiler cannot see that
// the pair matches once the calls are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (counting_allocations) counted_chunk_bytes += chunk_size(size);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace skymeter::metrics {
namespace {

using testing::parsed_at;

// The memory one kept record takes in the run's list: its own size plus the heap chunks it owns,
// counted while a copy of it is made.
std::size_t kept_bytes(const Metric& metric) {
  counted_chunk_bytes = 0;
  counting_allocations = true;
  const Metric copy = metric;
  counting_allocations = false;
  (void)copy;
  return sizeof(Metric) + counted_chunk_bytes;
}

TEST(MetricRecord, KeysAreTheColumnsInOrder) {
  const std::optional<Metric> metric =
      parse_iperf_line("[  5]   0.00-1.00   sec  1.12 MBytes  9.43 Mbits/sec    0   45.2 KBytes", 1.0, parsed_at);
  ASSERT_TRUE(metric.has_value());
  const Json record = metric_to_json(*metric);
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, config::CSV_FIELDS());
  EXPECT_EQ(keys.size(), 29u);
  EXPECT_EQ(keys.front(), "timestamp_utc");
  EXPECT_EQ(keys.back(), "raw_line");
}

TEST(MetricRecord, EngineIsWrittenOnceStamped) {
  Metric metric = *parse_iperf_line("[  5]   0.00-1.00   sec  1.12 MBytes  9.43 Mbits/sec", 1.0, parsed_at);
  EXPECT_TRUE(metric_to_json(metric)["engine"].is_null());
  stamp_engine(metric, "iperf3");
  EXPECT_EQ(metric_to_json(metric)["engine"], "iperf3");
  EXPECT_EQ(metric_csv_row(metric).substr(0, 35), "2026-12-21T17:33:05.123456Z,iperf3,");
  stamp_engine(metric, nullptr);
  EXPECT_TRUE(metric_to_json(metric)["engine"].is_null());
}

TEST(MetricRecord, TimeStampWithoutMicrosecondsHasNoFraction) {
  Metric metric;
  metric.timestamp_utc = platform::WallTime{1797874385, 0};
  EXPECT_EQ(metric_to_json(metric)["timestamp_utc"], "2026-12-21T17:33:05Z");
}

TEST(MetricRecord, CsvRowQuotesARawLineWithCommas) {
  Metric metric = *parse_iperf_line("[  5]   0.00-1.00   sec  1.12 MBytes  9.43 Mbits/sec  a,\"b\"", 1.0, parsed_at);
  const std::string row = metric_csv_row(metric);
  EXPECT_THAT(row, ::testing::EndsWith(",\"[  5]   0.00-1.00   sec  1.12 MBytes  9.43 Mbits/sec  a,\"\"b\"\"\"\r\n"));
}

TEST(Nullable, NullUntilSet) {
  NullableDouble number;
  EXPECT_FALSE(number.has_value());
  EXPECT_EQ(number.value_or(4.0), 4.0);
  number = 0.0;
  EXPECT_TRUE(number.has_value());
  EXPECT_EQ(*number, 0.0);
  number = std::nullopt;
  EXPECT_FALSE(number.optional().has_value());

  NullableCount count;
  EXPECT_FALSE(count.has_value());
  count = std::int64_t{0};
  EXPECT_EQ(count.optional(), std::optional<std::int64_t>(0));
  EXPECT_EQ(NullableCount(std::optional<std::int64_t>()), NullableCount());
}

// Long runs keep every record until they end (24 hours at 0.1 s with 8 streams is over 7 million
// records), so a kept record of a typical 90-character line stays within 600 bytes.
TEST(MetricMemory, TypicalRecordFitsTheBudget) {
  const std::string line =
      "[  1] 0.0000-3.0063 sec  4.42 GBytes  12.6 Gbits/sec  60216=12806:1:4:16321:6032:4:3:25045\n";
  const Metric metric = *parse_iperf_line(line, 1.0, parsed_at);
  ASSERT_EQ(metric.raw_line.size(), 90u);
  // The small texts ("1", "4.42", "GBytes") live inside the record; only the raw line has a heap
  // block of its own: 91 bytes in a 112-byte chunk.
  EXPECT_EQ(kept_bytes(metric), sizeof(Metric) + 112);
  EXPECT_LE(sizeof(Metric), 420u);
  EXPECT_LE(kept_bytes(metric), 600u);
}

TEST(MetricMemory, EveryCapturedRecordOfUpTo90CharactersFitsTheBudget) {
  std::size_t checked = 0;
  for (const char* capture : {"iperf3-udp-bidir-b1M-t3-client", "iperf2-udp-e-b1M-l1272-t3-server",
                              "iperf2-tcp-full-duplex-e-t3-client", "iperf3-tcp-P2-t3-client"}) {
    for (const std::string& line : testing::capture_lines(capture)) {
      std::optional<Metric> metric = parse_iperf_line(line, 1.0, parsed_at);
      if (!metric || metric->raw_line.size() > 90) continue;
      stamp_engine(*metric, "iperf3");
      EXPECT_LE(kept_bytes(*metric), 600u) << metric->raw_line;
      ++checked;
    }
  }
  EXPECT_GT(checked, 20u);
}

}  // namespace
}  // namespace skymeter::metrics
