// CSV rows of "metrics.csv": Python's csv writer with QUOTE_MINIMAL and
// lineterminator "\r\n"; values by their text form, null empty, floats as repr.

#include "common/csv.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace skymeter {
namespace {

struct FieldCase {
  const char* name;
  std::string text;
  std::string field;
};

// A comma, a double quote, CR or LF brings the quotes, and a quote inside is doubled. A lone quote
// therefore becomes four: the opening one, the doubled pair and the closing one.
TEST(CsvField, QuotesOnlyWhenNeeded) {
  const FieldCase cases[] = {
      {"plain", "abc", "abc"},
      {"empty", "", ""},
      {"spaces are no reason", " a b ", " a b "},
      {"semicolon is no reason", "a;b", "a;b"},
      {"single quote is no reason", "it's", "it's"},
      {"non-ASCII is no reason", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"comma", "1,5", "\"1,5\""},
      {"quote doubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {"only a quote", "\"", "\"\"\"\""},
      {"line feed", "a\nb", "\"a\nb\""},
      {"carriage return", "a\rb", "\"a\rb\""},
      {"CR LF", "[ ID] 0.0-1.0 sec\r\n", "\"[ ID] 0.0-1.0 sec\r\n\""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(csv_field(row.text), row.field);
  }
}

struct ValueCase {
  const char* name;
  Json value;
  std::string text;
};

// The text form comes before any quoting, so "a,b" stays bare here. Whole floats keep their ".0",
// which tells 1.0 from an integer 1, and the largest unsigned value would come out as -1 if it
// passed through a signed 64-bit type.
TEST(CsvValue, WritesTheTextForm) {
  const ValueCase cases[] = {
      {"null is empty", Json(nullptr), ""},
      {"true", Json(true), "True"},
      {"false", Json(false), "False"},
      {"integer", Json(-42), "-42"},
      {"zero", Json(0), "0"},
      {"unsigned", Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {"whole float", Json(1.0), "1.0"},
      {"float", Json(94.3), "94.3"},
      {"small float", Json(1e-05), "1e-05"},
      {"large float", Json(1e16), "1e+16"},
      {"zero float", Json(0.0), "0.0"},
      {"nan", Json(std::numeric_limits<double>::quiet_NaN()), "nan"},
      {"text as is", Json("a,b"), "a,b"},
      {"empty text", Json(""), ""},
      {"list", Json::array({1, "x"}), "[1, 'x']"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(csv_value(row.value), row.text);
  }
}

TEST(CsvRow, JoinsWithCommasAndEndsWithCrLf) {
  EXPECT_EQ(csv_row({"a", "b", "c"}), "a,b,c\r\n");
  EXPECT_EQ(csv_row({"1,5", "say \"hi\"", ""}), "\"1,5\",\"say \"\"hi\"\"\",\r\n");
  // Two empty fields need no quotes, since the comma already shows that there are two.
  EXPECT_EQ(csv_row({"", ""}), ",\r\n");
  // No fields give a bare line end, so a row with one empty field needs its quotes to be told
  // apart from this.
  EXPECT_EQ(csv_row({}), "\r\n");
  EXPECT_EQ(csv_row({""}), "\"\"\r\n");  // as Python's csv writer: a lone empty field is quoted
  EXPECT_EQ(csv_row({"line\nbreak"}), "\"line\nbreak\"\r\n");
}

// The field list, not the record, decides the columns and their order. A null member ("jitter_ms")
// and an absent one ("missing") both leave an empty column, while false is a value and is written
// as "False".
TEST(CsvRecordRow, TakesTheFieldsInOrder) {
  Json record = Json::object();
  record["timestamp_utc"] = "2024-01-02T03:04:05Z";
  record["loss_pct"] = 0.5;
  record["bandwidth_bps"] = 1000000.0;
  record["jitter_ms"] = nullptr;
  record["omitted"] = false;
  // The comma forces quotes around this value, and its own quotes around x are doubled.
  record["raw_line"] = "[  5] 0.00-1.00 sec, \"x\"";
  const std::vector<std::string> fields = {"timestamp_utc", "jitter_ms", "missing", "bandwidth_bps",
                                           "loss_pct",      "omitted",   "raw_line"};
  EXPECT_EQ(csv_record_row(record, fields),
            "2024-01-02T03:04:05Z,,,1000000.0,0.5,False,\"[  5] 0.00-1.00 sec, \"\"x\"\"\"\r\n");
  // A record that is not an object has no members to find, so both columns stay empty but the row
  // keeps its width.
  EXPECT_EQ(csv_record_row(Json::array(), {"a", "b"}), ",\r\n");
  EXPECT_EQ(csv_record_row(record, {}), "\r\n");
}

}  // namespace
}  // namespace skymeter
