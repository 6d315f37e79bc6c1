/*
 * Checks the exact JSON reader, which keeps a number's digits as text, and the canonical bytes
 * that update signatures are made over. The tables send a received text through parse_exact_json
 * and canonical and compare the whole output, so a single changed byte fails a case. Further tests
 * cover the same bytes made from an ordinary Json value, the reader's failures and the member list
 * it builds. The last ones cover the step down to Json, where big integers and lone surrogates
 * lose their exact form, and the rule for which values count as empty.
 */
#include "updater/exact_json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "common/errors.hpp"

namespace skymeter::updater {
namespace {

// The name becomes part of the test's name, so it must be unique in its table and hold just
// letters, digits and underscores.
struct CanonicalCase {
  const char* name;
  const char* received;
  const char* canonical;
};

class CanonicalBytes : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(CanonicalBytes, FromTheReceivedText) {
  EXPECT_EQ(canonical(parse_exact_json(GetParam().received)), GetParam().canonical);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, CanonicalBytes,
    ::testing::Values(
        CanonicalCase{"keys_sorted_no_space_and_e_acute_escaped",
                      "{ \"b\" : 1,\n  \"a\" : [ true, null, \"\xC3\xA9\" ] }",
                      "{\"a\":[true,null,\"\\u00e9\"],\"b\":1}"},
        CanonicalCase{"integer_float_and_exponents", "[100, 1E2, 1e16, 0.00001]", "[100,100.0,1e+16,1e-05]"},
        CanonicalCase{"big_integers_keep_every_digit",
                      "[123456789012345678901234567890, -98765432109876543210987654321]",
                      "[123456789012345678901234567890,-98765432109876543210987654321]"},
        CanonicalCase{"integer_limits_of_64_bits", "[9223372036854775807, 18446744073709551616, -9223372036854775809]",
                      "[9223372036854775807,18446744073709551616,-9223372036854775809]"},
        CanonicalCase{"trailing_zeros_do_not_matter", "[1.50, 1.5, 1.0, 123.25, 0.0001]",
                      "[1.5,1.5,1.0,123.25,0.0001]"},
        CanonicalCase{"large_and_small_doubles", "[1.5e300, 1e15, 12345678901234567.0, 1e-5, -2.5e-7]",
                      "[1.5e+300,1000000000000000.0,1.2345678901234568e+16,1e-05,-2.5e-07]"},
        CanonicalCase{"minus_zero", "[-0, -0.0]", "[0,-0.0]"},
        CanonicalCase{"non_numbers", "[NaN, Infinity, -Infinity, 1e400]", "[NaN,Infinity,-Infinity,Infinity]"},
        CanonicalCase{"short_escapes_and_slash", "\"\\\"\\\\\\b\\f\\n\\r\\t\\/ /\"", "\"\\\"\\\\\\b\\f\\n\\r\\t/ /\""},
        CanonicalCase{"other_controls_and_delete", "\"\\u0001\\u001f\x7f\"", "\"\\u0001\\u001f\\u007f\""},
        CanonicalCase{"escaped_non_ascii_is_the_same", "\"\\u00E9\"", "\"\\u00e9\""},
        CanonicalCase{"beyond_ffff_as_surrogate_pair", "[\"\xF0\x9F\x98\x80\", \"\\ud83d\\ude00\"]",
                      "[\"\\ud83d\\ude00\",\"\\ud83d\\ude00\"]"},
        CanonicalCase{"lone_surrogates_stay", "[\"\\ud800x\", \"\\udc00\"]", "[\"\\ud800x\",\"\\udc00\"]"},
        CanonicalCase{"keys_by_code_point_not_utf16_unit",
                      "{\"\xF0\x9F\x98\x80\": 1, \"\xEF\xBF\xBF\": 2, \"b\": 3, \"B\": 4, \"\xC3\xA9\": 5, \"a\": 6}",
                      "{\"B\":4,\"a\":6,\"b\":3,\"\\u00e9\":5,\"\\uffff\":2,\"\\ud83d\\ude00\":1}"},
        CanonicalCase{"repeated_key_last_value_counts", "{\"a\": 1, \"b\": 2, \"a\": 3}", "{\"a\":3,\"b\":2}"},
        CanonicalCase{"empty_containers", "{\"x\": {}, \"y\": []}", "{\"x\":{},\"y\":[]}"},
        CanonicalCase{"words", " [true, false, null] ", "[true,false,null]"}),
    [](const ::testing::TestParamInfo<CanonicalCase>& info) { return std::string(info.param.name); });

TEST(CanonicalBytesOfJson, AgreeWithTheReceivedTextWithinSixtyFourBits) {
  // The last number is 2^64 - 1, the largest an unsigned 64-bit integer holds, so the ordinary
  // reader still keeps it whole and both paths must give the same bytes.
  const char* text = "{\"b\": 1, \"a\": [true, null, \"\xC3\xA9\", 1E2, 0.00001, -7, 18446744073709551615]}";
  EXPECT_EQ(canonical(parse_json(text)), canonical(parse_exact_json(text)));
  EXPECT_EQ(canonical(parse_json(text)), "{\"a\":[true,null,\"\\u00e9\",100.0,1e-05,-7,18446744073709551615],\"b\":1}");
}

TEST(CanonicalBytesOfJson, NonFiniteFloats) {
  Json value = Json::array({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()});
  EXPECT_EQ(canonical(value), "[NaN,Infinity,-Infinity]");
}

TEST(ExactJsonReading, MalformedTextFailsWithTheReadersMessage) {
  try {
    parse_exact_json("");
    // Without this, a reader that accepted the text would let the test pass with no check made.
    FAIL() << "no failure";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
    EXPECT_EQ(error.message(), "Expecting value: line 1 column 1 (char 0)");
  }
}

TEST(ExactJsonReading, DeepNestingIsRefusedNotRecursedWithoutEnd) {
  // The brackets balance, so the text is well formed and its depth of 5000 is the one reason to
  // refuse it.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  bool refused = false;
  try {
    parse_exact_json(deep);
  } catch (const Error& error) {
    refused = error.kind() == ErrorKind::invalid_value;
  }
  EXPECT_TRUE(refused);
}

TEST(ExactJsonReading, MembersKeepFirstPlaceAndTakeTheLastValue) {
  // The second "z" overwrites the value in the slot of the first: after z=1, a=2, z=3 the list is
  // z=3, a=2.
  const ExactJson value = parse_exact_json("{\"z\": 1, \"a\": 2, \"z\": 3}");
  ASSERT_EQ(value.members.size(), 2u);
  EXPECT_EQ(value.members[0].name, U"z");
  EXPECT_EQ(value.members[0].value.number, "3");
  // Stops the test here on null, since the next line dereferences the result.
  ASSERT_NE(value.member("a"), nullptr);
  EXPECT_EQ(value.member("a")->number, "2");
  EXPECT_EQ(value.member("missing"), nullptr);
}

TEST(ExactJsonToJson, AsTheSystemsReaderWouldGiveIt) {
  // The 23-digit integer exceeds 64 bits and becomes a double, while 2^64 - 1 stays an integer.
  // The lone surrogate has no UTF-8 form and turns into U+FFFD, the bytes EF BF BD. Members stay
  // in received order, unlike in the canonical bytes.
  const Json value =
      to_json(parse_exact_json("{\"z\": 12345678901234567890123, \"n\": -5, \"u\": 18446744073709551615, \"f\": 1E2, "
                               "\"t\": \"\\ud800\xC3\xA9\"}"));
  EXPECT_EQ(to_wire_json(value),
            "{\"z\":1.2345678901234568e+22,\"n\":-5,\"u\":18446744073709551615,\"f\":100.0,"
            "\"t\":\"\xEF\xBF\xBD\xC3\xA9\"}");
}

struct EmptyCase {
  const char* name;
  const char* text;
  bool empty;
};

class ExactJsonEmptiness : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(ExactJsonEmptiness, LikeTheSystemsTruthRule) {
  EXPECT_EQ(counts_as_empty(parse_exact_json(GetParam().text)), GetParam().empty);
}

// Zero counts as empty in each spelling, but NaN does not. Containers are judged by whether they
// have elements, not by what those are: [null] and {"a":0} are not empty.
INSTANTIATE_TEST_SUITE_P(Values, ExactJsonEmptiness,
                         ::testing::Values(EmptyCase{"null", "null", true}, EmptyCase{"false", "false", true},
                                           EmptyCase{"zero", "0", true}, EmptyCase{"minus_zero", "-0", true},
                                           EmptyCase{"float_zero", "0.0", true}, EmptyCase{"empty_text", "\"\"", true},
                                           EmptyCase{"empty_array", "[]", true}, EmptyCase{"empty_object", "{}", true},
                                           EmptyCase{"true", "true", false}, EmptyCase{"one", "1", false},
                                           EmptyCase{"not_a_number", "NaN", false}, EmptyCase{"text", "\"x\"", false},
                                           EmptyCase{"array_of_null", "[null]", false},
                                           EmptyCase{"object", "{\"a\":0}", false}),
                         [](const ::testing::TestParamInfo<EmptyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skymeter::updater
