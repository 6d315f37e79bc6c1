// The JSON writer (wire, file and canonical forms) and reader. Expected
// texts are those of Python's json module: json.dumps(ensure_ascii=False, separators=(",", ":")),
// json.dumps(indent=2), json.dumps(sort_keys=True, separators=(",", ":")) and json.loads.

#include "common/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "common/errors.hpp"

namespace skymeter {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
// NaN compares unequal to everything, itself included. Tests that read it back therefore use
// std::isnan, while writer cases compare the written text.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------------------------

struct WriteCase {
  const char* name;
  Json value;
  // Expected to_wire_json text. Well-formed UTF-8 passes through as raw bytes, DEL included, so
  // the Euro sign stays three bytes here.
  std::string wire;
  std::string canonical;
};

TEST(JsonWriter, WritesScalarsAsPythonDoes) {
  // Floats switch notation at fixed points: 1e15 is still written out with .0, 1e16 takes an
  // exponent, 0.0001 is positional and 1e-05 is not. The control-character row passes an explicit
  // length of 3, because its first byte is NUL and would otherwise end the text. Literals such as
  // "a\xFF" "b" are split because a hex escape swallows following hex digits, and b is one.
  const WriteCase cases[] = {
      {"null", Json(nullptr), "null", "null"},
      {"true", Json(true), "true", "true"},
      {"false", Json(false), "false", "false"},
      {"zero", Json(0), "0", "0"},
      {"negative integer", Json(-42), "-42", "-42"},
      {"int64 minimum", Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808",
       "-9223372036854775808"},
      {"uint64 maximum", Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615",
       "18446744073709551615"},
      {"whole float keeps .0", Json(1.0), "1.0", "1.0"},
      {"float 99.0", Json(99.0), "99.0", "99.0"},
      {"float 1e15", Json(1e15), "1000000000000000.0", "1000000000000000.0"},
      {"float 1e16", Json(1e16), "1e+16", "1e+16"},
      {"float 1e-05", Json(1e-05), "1e-05", "1e-05"},
      {"float 0.0001", Json(0.0001), "0.0001", "0.0001"},
      {"negative zero", Json(-0.0), "-0.0", "-0.0"},
      {"NaN bare", Json(nan_value), "NaN", "NaN"},
      {"Infinity bare", Json(inf), "Infinity", "Infinity"},
      {"-Infinity bare", Json(-inf), "-Infinity", "-Infinity"},
      {"empty text", Json(""), "\"\"", "\"\""},
      {"short escapes", Json("\"\\\n\r\t\b\f"), R"("\"\\\n\r\t\b\f")", R"("\"\\\n\r\t\b\f")"},
      {"other control characters", Json(std::string("\x00\x01\x1f", 3)), R"("\u0000\u0001\u001f")",
       R"("\u0000\u0001\u001f")"},
      {"slash is not escaped", Json("a/b"), "\"a/b\"", "\"a/b\""},
      {"DEL as is on the wire", Json("\x7f"), "\"\x7f\"", R"("\u007f")"},
      {"non-ASCII as is on the wire", Json("caf\xC3\xA9 \xE2\x82\xAC"), "\"caf\xC3\xA9 \xE2\x82\xAC\"",
       R"("caf\u00e9 \u20ac")"},
      {"beyond U+FFFF", Json("\xF0\x9F\x98\x80"), "\"\xF0\x9F\x98\x80\"", R"("\ud83d\ude00")"},
      {"line separator", Json("\xE2\x80\xA8"), "\"\xE2\x80\xA8\"", R"("\u2028")"},
      {"invalid UTF-8 becomes U+FFFD", Json("a\xFF" "b"), "\"a\xEF\xBF\xBD" "b\"", R"("a\ufffdb")"},
      {"truncated sequence becomes U+FFFD", Json("x\xE2\x82"), "\"x\xEF\xBF\xBD\"", R"("x\ufffd")"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(to_wire_json(row.value), row.wire);
    EXPECT_EQ(to_canonical_json(row.value), row.canonical);
    // The file form differs from the canonical one in layout and key order, and a scalar has
    // neither. The canonical column therefore serves as the expected file text too, while arrays
    // and objects need texts of their own.
    if (!row.value.is_structured()) {
      EXPECT_EQ(to_file_json(row.value), row.canonical);
    }
  }
}

// Builds the record that the three writer tests and the read-back test share. Its members are
// added out of alphabetical order, name before count, so a form that keeps insertion order and one
// that sorts give visibly different texts. Changing a member here means changing the three
// expected texts below.
Json sample_record() {
  Json record = Json::object();
  record["name"] = "Lab \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80";
  record["count"] = 3;
  record["ratio"] = 2.5;
  // A whole number held as a double: it must come out as 1.0, where the integer count comes out as
  // 3.
  record["whole"] = 1.0;
  record["missing"] = nullptr;
  record["flags"] = Json::array({true, false});
  // Empty containers are covered inside the record because the file form keeps them on one line,
  // unlike filled ones.
  record["empty_list"] = Json::array();
  record["empty_record"] = Json::object();
  // The inner z stands before a, so the canonical text shows whether sorting reaches nested
  // objects, and the wire text whether their order is left alone. The object inside an array gives
  // the file form its deepest indent, eight spaces.
  record["nested"] = Json::object({{"z", 1}, {"a", Json::array({Json::object({{"k", "v"}})})}});
  return record;
}

TEST(JsonWriter, WireFormIsCompactAndKeepsOrder) {
  EXPECT_EQ(to_wire_json(sample_record()),
            "{\"name\":\"Lab \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\",\"count\":3,\"ratio\":2.5,\"whole\":1.0,"
            "\"missing\":null,\"flags\":[true,false],\"empty_list\":[],\"empty_record\":{},"
            "\"nested\":{\"z\":1,\"a\":[{\"k\":\"v\"}]}}");
}

TEST(JsonWriter, FileFormIsIndentedAndAsciiEscaped) {
  // Each level indents by two spaces, and a filled array puts each element on its own line. There
  // is a space after the colon but none after a comma, and no line feed follows the closing brace.
  EXPECT_EQ(to_file_json(sample_record()),
            "{\n"
            "  \"name\": \"Lab \\u00e9t\\u00e9 \\ud83d\\ude00\",\n"
            "  \"count\": 3,\n"
            "  \"ratio\": 2.5,\n"
            "  \"whole\": 1.0,\n"
            "  \"missing\": null,\n"
            "  \"flags\": [\n"
            "    true,\n"
            "    false\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_record\": {},\n"
            "  \"nested\": {\n"
            "    \"z\": 1,\n"
            "    \"a\": [\n"
            "      {\n"
            "        \"k\": \"v\"\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}");
  // At the top level, too, an empty container is written without an inner line break.
  EXPECT_EQ(to_file_json(Json::array()), "[]");
  EXPECT_EQ(to_file_json(Json::object()), "{}");
  EXPECT_EQ(to_file_json(Json::object({{"\xC3\xA9", Json::array({1})}})), "{\n  \"\\u00e9\": [\n    1\n  ]\n}");
}

TEST(JsonWriter, CanonicalFormSortsKeysByCodePoint) {
  EXPECT_EQ(to_canonical_json(sample_record()),
            "{\"count\":3,\"empty_list\":[],\"empty_record\":{},\"flags\":[true,false],\"missing\":null,"
            "\"name\":\"Lab \\u00e9t\\u00e9 \\ud83d\\ude00\",\"nested\":{\"a\":[{\"k\":\"v\"}],\"z\":1},"
            "\"ratio\":2.5,\"whole\":1.0}");
  // Code-point order: upper case before lower case, ASCII before U+00E9 before U+20AC before U+1F600.
  Json keys = Json::object();
  // The keys go in from highest to lowest code point, so a writer that kept insertion order would
  // fail. Their first UTF-8 bytes, 42, 61, 62, C3, E2 and F0 in sorted order, rise in the same
  // sequence, as UTF-8 byte order equals code-point order.
  keys["\xF0\x9F\x98\x80"] = 5;
  keys["\xE2\x82\xAC"] = 4;
  keys["\xC3\xA9"] = 3;
  keys["b"] = 2;
  keys["B"] = 1;
  keys["a"] = 0;
  EXPECT_EQ(to_canonical_json(keys), R"({"B":1,"a":0,"b":2,"\u00e9":3,"\u20ac":4,"\ud83d\ude00":5})");
}

// ---------------------------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------------------------

TEST(JsonReader, ReadsValuesOfEveryKind) {
  // White space before the value and after it (space, carriage return, line feed, tab) has to be
  // skipped; anything else left after the value would be extra data.
  const Json value = parse_json(
      " {\"a\": null, \"b\": true, \"c\": false, \"d\": -12, \"e\": 2.5, \"f\": \"t\\u00e9xt\", "
      "\"g\": [1, [2, {}]], \"h\": {\"x\": []}, \"i\": 1E2, \"j\": -0.0, \"k\": 0} \r\n\t");
  // An ASSERT rather than an EXPECT: it leaves the test at once, so the lookups by name below do
  // not run on a value that is not an object.
  ASSERT_TRUE(value.is_object());
  EXPECT_TRUE(value["a"].is_null());
  EXPECT_EQ(value["b"], true);
  EXPECT_EQ(value["c"], false);
  EXPECT_TRUE(value["d"].is_number_integer());
  EXPECT_EQ(value["d"].get<std::int64_t>(), -12);
  EXPECT_TRUE(value["e"].is_number_float());
  EXPECT_EQ(value["e"].get<double>(), 2.5);
  EXPECT_EQ(value["f"], "t\xC3\xA9xt");
  EXPECT_EQ(to_wire_json(value["g"]), "[1,[2,{}]]");
  EXPECT_EQ(to_wire_json(value["h"]), "{\"x\":[]}");
  // An exponent makes a number a float even when its value is whole, so 1E2 is 100.0 and not the
  // integer 100.
  EXPECT_TRUE(value["i"].is_number_float());
  EXPECT_EQ(value["i"].get<double>(), 100.0);
  // The sign bit is checked because -0.0 == 0.0 holds, so a plain comparison would not notice a
  // lost sign.
  EXPECT_TRUE(std::signbit(value["j"].get<double>()));
  EXPECT_TRUE(value["k"].is_number_integer());
}

// A number without point or exponent takes the narrowest kind that holds it: signed 64-bit, then
// unsigned 64-bit, then double. The texts sit on both sides of each border, so an error by one
// changes the kind.
TEST(JsonReader, ReadsNumbersByTheirRange) {
  const Json small = parse_json("9223372036854775807");
  EXPECT_TRUE(small.is_number_integer());
  EXPECT_EQ(small.get<std::int64_t>(), std::numeric_limits<std::int64_t>::max());

  const Json negative = parse_json("-9223372036854775808");
  EXPECT_TRUE(negative.is_number_integer());
  EXPECT_EQ(negative.get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());

  const Json unsigned_value = parse_json("18446744073709551615");
  EXPECT_TRUE(unsigned_value.is_number_unsigned());
  EXPECT_EQ(unsigned_value.get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());

  // One more than the unsigned maximum is 2^64. As a power of two it is exact as a double, so the
  // equality below needs no tolerance.
  const Json beyond = parse_json("18446744073709551616");
  EXPECT_TRUE(beyond.is_number_float());
  EXPECT_EQ(beyond.get<double>(), 18446744073709551616.0);

  const Json beyond_negative = parse_json("-9223372036854775809");
  EXPECT_TRUE(beyond_negative.is_number_float());

  // Four hundred nines exceed the largest double, about 1.8e308. Overflow gives infinity rather
  // than a failure, for digits alone as well as for an exponent.
  EXPECT_EQ(parse_json(std::string(400, '9')).get<double>(), inf);
  EXPECT_EQ(parse_json("1e400").get<double>(), inf);
  EXPECT_EQ(parse_json("-1e400").get<double>(), -inf);
  // 1e-400 lies far below the smallest subnormal, 5e-324, so it underflows to zero, again without
  // a failure.
  EXPECT_EQ(parse_json("1e-400").get<double>(), 0.0);
  // Exact equality is meant: the reader must round to the same nearest double as the compiler does
  // for the literal.
  EXPECT_EQ(parse_json("0.1").get<double>(), 0.1);
  EXPECT_EQ(parse_json("2.675").get<double>(), 2.675);
}

TEST(JsonReader, AcceptsTheNonFiniteWords) {
  const Json value = parse_json("[NaN, Infinity, -Infinity]");
  EXPECT_TRUE(std::isnan(value[0].get<double>()));
  EXPECT_EQ(value[1].get<double>(), inf);
  EXPECT_EQ(value[2].get<double>(), -inf);
  EXPECT_EQ(to_wire_json(value), "[NaN,Infinity,-Infinity]");
}

TEST(JsonReader, NaNRoundTrips) {
  Json record = Json::object({{"loss", nan_value}, {"peak", inf}, {"low", -inf}});
  // The list holds three temporary strings that live as long as the loop, so the reference stays
  // valid in each round. Members are then looked up by name, because the canonical text puts low
  // before loss and peak.
  for (const std::string& text : {to_wire_json(record), to_file_json(record), to_canonical_json(record)}) {
    SCOPED_TRACE(text);
    const Json back = parse_json(text);
    EXPECT_TRUE(std::isnan(back["loss"].get<double>()));
    EXPECT_EQ(back["peak"].get<double>(), inf);
    EXPECT_EQ(back["low"].get<double>(), -inf);
  }
}

TEST(JsonReader, KeepsMemberOrder) {
  const Json value = parse_json(R"({"z": 1, "a": 2, "m": 3})");
  EXPECT_EQ(to_wire_json(value), R"({"z":1,"a":2,"m":3})");
}

TEST(JsonReader, RepeatedNameLastValueWinsInFirstPlace) {
  // The later value 3 replaces 1, but k keeps its place ahead of j rather than moving to the end.
  EXPECT_EQ(to_wire_json(parse_json(R"({"k": 1, "j": 2, "k": 3})")), R"({"k":3,"j":2})");
  // The later value replaces the earlier one whole; nothing of the first object is merged in.
  EXPECT_EQ(to_wire_json(parse_json(R"({"a": {"x": 1}, "a": [2]})")), R"({"a":[2]})");
  // Many members, so that the reader's index of names is in use.
  std::string text = "{";
  // Writes k0 to k39 with a comma after each. The last comma is needed, since the next line
  // appends more members before closing the object.
  for (int index = 0; index < 40; ++index) text += "\"k" + std::to_string(index) + "\":" + std::to_string(index) + ",";
  text += "\"k5\":\"last\",\"k39\":true,\"new\":null}";
  const Json value = parse_json(text);
  // The text has 43 members: 40 numbered ones, two repeats and new. The repeats add no entry,
  // which leaves 41.
  EXPECT_EQ(value.size(), 41u);
  EXPECT_EQ(value["k5"], "last");
  EXPECT_EQ(value["k39"], true);
  EXPECT_EQ(value.begin().key(), "k0");
  // Repeated names must not shift anything: k5 is still the sixth member, and new is last because
  // k39 was overwritten in place.
  EXPECT_EQ(std::next(value.begin(), 5).key(), "k5");
  EXPECT_EQ(std::prev(value.end()).key(), "new");
}

TEST(JsonReader, ReadsEscapes) {
  EXPECT_EQ(parse_json(R"("\" \\ \/ \b \f \n \r \t")"), "\" \\ / \b \f \n \r \t");
  EXPECT_EQ(parse_json(R"("\u00e9\u20AC")"), "\xC3\xA9\xE2\x82\xAC");
  // The two halves must be joined into one code point, U+1F600, and written as four UTF-8 bytes,
  // not as two three-byte sequences.
  EXPECT_EQ(parse_json(R"("\ud83d\ude00")"), "\xF0\x9F\x98\x80");
  // The expected text needs its explicit length of 1, since a plain literal would end at the NUL
  // and compare as empty.
  EXPECT_EQ(parse_json(R"("\u0000")"), std::string("\0", 1));
  EXPECT_EQ(parse_json("\"caf\xC3\xA9\""), "caf\xC3\xA9");  // raw UTF-8 kept
  EXPECT_EQ(parse_json("\"\x7f\""), "\x7f");                 // DEL is no control character here
}

TEST(JsonReader, LoneSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(parse_json(R"("\ud800")"), "\xEF\xBF\xBD");
  EXPECT_EQ(parse_json(R"("\udc00x")"), "\xEF\xBF\xBD" "x");
  EXPECT_EQ(parse_json(R"("\ud800\u0041")"), "\xEF\xBF\xBD" "A");
  EXPECT_EQ(parse_json(R"("\ud800\ud800\udc00")"), "\xEF\xBF\xBD\xF0\x90\x80\x80");
}

struct ReadErrorCase {
  const char* name;
  std::string text;
  // The complete message, position included. Lines and columns count from 1 and char from 0.
  const char* message;
};

TEST(JsonReader, FailuresAreInvalidValuesWithPythonMessages) {
  const ReadErrorCase cases[] = {
      {"empty", "", "Expecting value: line 1 column 1 (char 0)"},
      {"only space", "   ", "Expecting value: line 1 column 4 (char 3)"},
      {"missing comma", "[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {"unclosed list", "[1", "Expecting ',' delimiter: line 1 column 3 (char 2)"},
      {"open bracket", "[", "Expecting value: line 1 column 2 (char 1)"},
      {"trailing comma in list", "[1,]", "Expecting value: line 1 column 4 (char 3)"},
      {"missing colon", R"({"a" 1})", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"name not quoted", "{1:2}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"single quotes", "{'a':1}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"trailing comma in record", R"({"a":1,})",
       "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
      {"open brace", "{", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"missing value", R"({"a":)", "Expecting value: line 1 column 6 (char 5)"},
      {"unterminated string", "\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"unterminated after backslash", "\"\\", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"control character", "\"a\x01" "b\"", "Invalid control character at: line 1 column 3 (char 2)"},
      {"raw newline in string", "[\"a\nb\"]", "Invalid control character at: line 1 column 4 (char 3)"},
      {"bad escape", R"("\x")", "Invalid \\escape: line 1 column 2 (char 1)"},
      {"short u escape", R"("\u12")", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"bad hex", R"("\u12G4")", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"bad second half", R"("\ud800\uzzzz")", "Invalid \\uXXXX escape: line 1 column 9 (char 8)"},
      {"extra data", "[1] x", "Extra data: line 1 column 5 (char 4)"},
      {"two values", "1 2", "Extra data: line 1 column 3 (char 2)"},
      {"leading zero", "01", "Extra data: line 1 column 2 (char 1)"},
      {"point without digits", "1.", "Extra data: line 1 column 2 (char 1)"},
      {"exponent without digits", "1e", "Extra data: line 1 column 2 (char 1)"},
      {"word with a tail", "Infinityx", "Extra data: line 1 column 9 (char 8)"},
      {"cut word", "nul", "Expecting value: line 1 column 1 (char 0)"},
      {"lower-case nan", "nan", "Expecting value: line 1 column 1 (char 0)"},
      {"minus alone", "-", "Expecting value: line 1 column 1 (char 0)"},
      {"minus letter", "-x", "Expecting value: line 1 column 1 (char 0)"},
      {"plus sign", "+1", "Expecting value: line 1 column 1 (char 0)"},
      {"point first", ".5", "Expecting value: line 1 column 1 (char 0)"},
      {"form feed is no white space", "\f1", "Expecting value: line 1 column 1 (char 0)"},
      {"no-break space is no white space", "\xC2\xA0" "1", "Expecting value: line 1 column 1 (char 0)"},
      {"later line", "[1,\n 2\n x]", "Expecting ',' delimiter: line 3 column 2 (char 8)"},
      {"columns count characters", "{\"\xC3\xA9\": x}", "Expecting value: line 1 column 7 (char 6)"},
      {"byte-order mark", "\xEF\xBB\xBF{}",
       "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
      {"invalid start byte", "\xFF", "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
      {"cut sequence", "a\xE2\x82", "'utf-8' codec can't decode bytes in position 1-2: unexpected end of data"},
      {"bad continuation", "[\xF0\x90(]",
       "'utf-8' codec can't decode bytes in position 1-2: invalid continuation byte"},
      {"encoded surrogate", "\"\xED\xA0\x80\"",
       "'utf-8' codec can't decode byte 0xed in position 1: invalid continuation byte"},
      {"invalid UTF-8 after an error", "x\xFF", "'utf-8' codec can't decode byte 0xff in position 1: invalid start byte"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    try {
      parse_json(row.text);
      // ADD_FAILURE records the missing exception without leaving the test, so the remaining rows
      // still run.
      ADD_FAILURE() << "no failure";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
      EXPECT_EQ(error.message(), row.message);
    }
  }
}

TEST(JsonReader, LimitsNesting) {
  const std::string fine = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_NO_THROW(parse_json(fine));
  for (const char open : {'[', '{'}) {
    std::string deep;
    // The brackets are never closed. A reader that went on to the end of the text would report a
    // missing value there, so the expected message shows that the limit stopped it on the way
    // down. Arrays and objects are tried separately because both have to count as nesting.
    for (int index = 0; index < 100000; ++index) deep += open == '[' ? "[" : "{\"a\":";
    try {
      parse_json(deep);
      ADD_FAILURE() << "no failure";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
      // rfind with position 0 can match only at the start, which makes this a prefix test. The
      // rest of the message is left open, so the test does not fix the exact limit.
      EXPECT_EQ(error.message().rfind("Nesting too deep: ", 0), 0u) << error.message();
    }
  }
}

TEST(JsonReader, ReadsBackWhatTheWriterWrites) {
  const Json record = sample_record();
  EXPECT_EQ(parse_json(to_wire_json(record)), record);
  EXPECT_EQ(parse_json(to_file_json(record)), record);
  // Comparing texts also pins the member order and the float forms, such as 1.0 staying a float.
  EXPECT_EQ(to_wire_json(parse_json(to_file_json(record))), to_wire_json(record));
  // The canonical text reads back with its members in sorted order, so it is not compared with the
  // record itself. Writing it again must give the same text, which shows that the canonical form
  // is stable.
  const Json canonical = parse_json(to_canonical_json(record));
  EXPECT_EQ(to_canonical_json(canonical), to_canonical_json(record));
}

}  // namespace
}  // namespace skymeter
