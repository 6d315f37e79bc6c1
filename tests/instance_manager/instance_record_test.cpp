/*
 * Checks the one-line text written for an instance record and the functions that read such a
 * record back. The writer is compared character for character, the readers by what they return for
 * good, odd and broken input. Most cases are rows of a table run through one parameterised test
 * body, so a new case is usually a new row. Unusable input is expected to come back as nullopt or
 * an empty text, not as an exception.
 */
#include "instance_manager/instance_record.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::instance {
namespace {

using TemporaryFolder = skymeter::testing::TempFolder;

TEST(InstanceRecordText, IsOneLineWithBlanksAfterCommasAndColons) {
  EXPECT_EQ(instance_record_text(4242, "127.0.0.1", 8080, "abc-_123"),
            "{\"pid\": 4242, \"host\": \"127.0.0.1\", \"port\": 8080, \"token\": \"abc-_123\"}");
}

TEST(InstanceRecordText, EscapesEverythingOutsideAsciiAndQuotes) {
  EXPECT_EQ(instance_record_text(1, "h\xC3\xA9st\"\\", 80, "t"),
            "{\"pid\": 1, \"host\": \"h\\u00e9st\\\"\\\\\", \"port\": 80, \"token\": \"t\"}");
}

struct HostRow {
  // Becomes the suffix of the test's name, so it must be unique within its table and hold nothing
  // but letters, digits and underscores.
  const char* name;
  const char* given;
  const char* recorded;
};

class RecordedHost : public ::testing::TestWithParam<HostRow> {};

TEST_P(RecordedHost, WildcardsBecomeLoopback) { EXPECT_EQ(recorded_host(GetParam().given), GetParam().recorded); }

// Both wildcards, the IPv6 one too, turn into the IPv4 loopback; ::1 is an address a client can
// connect to and stays as it is.
INSTANTIATE_TEST_SUITE_P(Rows, RecordedHost,
                         ::testing::Values(HostRow{"ipv4_wildcard", "0.0.0.0", "127.0.0.1"},
                                           HostRow{"ipv6_wildcard", "::", "127.0.0.1"},
                                           HostRow{"loopback", "127.0.0.1", "127.0.0.1"},
                                           HostRow{"ipv6_loopback", "::1", "::1"},
                                           HostRow{"lan_address", "192.168.1.5", "192.168.1.5"},
                                           HostRow{"name", "localhost", "localhost"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct IntegerRow {
  const char* name;
  const char* json;
  std::optional<std::int64_t> expected;
};

class RecordInteger : public ::testing::TestWithParam<IntegerRow> {};

TEST_P(RecordInteger, TakesNumbersAndDigitTexts) {
  EXPECT_EQ(record_integer(parse_json(GetParam().json)), GetParam().expected);
}

// Fractions are cut, not floored: -1.9 gives -1, not -2. A text has to be a whole number, so
// "80.5" is refused although the number 8080.9 is taken. Values past 2^63 - 1 give nullopt instead
// of wrapping: 18446744073709551615 is 2^64 - 1, which a plain cast would turn into -1.
INSTANTIATE_TEST_SUITE_P(Rows, RecordInteger,
                         ::testing::Values(IntegerRow{"integer", "4242", 4242},
                                           IntegerRow{"negative", "-3", -3},
                                           IntegerRow{"float_cut_toward_zero", "8080.9", 8080},
                                           IntegerRow{"negative_float_cut_toward_zero", "-1.9", -1},
                                           IntegerRow{"digit_text", "\"8080\"", 8080},
                                           IntegerRow{"digit_text_with_blanks", "\" 8080 \"", 8080},
                                           IntegerRow{"text_with_fraction", "\"80.5\"", std::nullopt},
                                           IntegerRow{"word", "\"port\"", std::nullopt},
                                           IntegerRow{"empty_text", "\"\"", std::nullopt},
                                           IntegerRow{"true", "true", std::nullopt},
                                           IntegerRow{"null", "null", std::nullopt},
                                           IntegerRow{"list", "[1]", std::nullopt},
                                           IntegerRow{"not_a_number", "NaN", std::nullopt},
                                           IntegerRow{"infinity", "Infinity", std::nullopt},
                                           IntegerRow{"beyond_64_bits", "1e30", std::nullopt},
                                           IntegerRow{"unsigned_beyond_int64", "18446744073709551615",
                                                      std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordMembers, AbsentIntegerGivesTheDefaultAndTextMustBeANonEmptyText) {
  const Json record = parse_json("{\"pid\": \"x\", \"token\": 5, \"host\": \"\", \"name\": \"a\"}");
  EXPECT_EQ(record_integer_member(record, "port", -1), -1);
  // The default answers for an absent key. A key that is present but unreadable gives nullopt, so
  // a caller can tell the two apart.
  EXPECT_EQ(record_integer_member(record, "pid", -1), std::nullopt);
  // A wrong type, an empty text and a missing key all give the same empty text, which leaves a
  // caller one case to test.
  EXPECT_EQ(record_text_member(record, "token"), "");
  EXPECT_EQ(record_text_member(record, "host"), "");
  EXPECT_EQ(record_text_member(record, "missing"), "");
  EXPECT_EQ(record_text_member(record, "name"), "a");
}

struct FileRow {
  const char* name;
  std::optional<std::string> content;  // nullopt: no file
  bool object;
};

class ReadInstanceRecord : public ::testing::TestWithParam<FileRow> {};

TEST_P(ReadInstanceRecord, GivesOnlyObjects) {
  TemporaryFolder folder;
  const auto path = folder / "instance.json";
  // Tests the optional and not the text in it: an empty content still creates a file, which keeps
  // empty_file apart from missing_file.
  if (GetParam().content) platform::write_file(path, *GetParam().content);
  EXPECT_EQ(read_instance_record(path).has_value(), GetParam().object);
}

// Unknown members do not disqualify an object, but valid JSON of another kind does. The byte FF
// occurs in no UTF-8 text, so invalid_utf8 is refused although its braces and quotes are well
// formed.
INSTANTIATE_TEST_SUITE_P(Rows, ReadInstanceRecord,
                         ::testing::Values(FileRow{"object", "{\"pid\": 1, \"extra\": []}", true},
                                           FileRow{"missing_file", std::nullopt, false},
                                           FileRow{"empty_file", "", false},
                                           FileRow{"malformed", "{\"pid\": ", false},
                                           FileRow{"list", "[1, 2]", false},
                                           FileRow{"text", "\"instance\"", false},
                                           FileRow{"invalid_utf8", "{\"host\": \"\xff\"}", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skymeter::instance
