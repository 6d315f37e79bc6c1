#include "config/validators.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/errors.hpp"

namespace skymeter::config {
namespace {

std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::invalid_value) << error.message();
    return error.message();
  }
  return "<no failure>";
}

TEST(UtcNowIso, WholeSecondsLeaveOutTheFraction) {
  EXPECT_EQ(utc_iso({1766341805, 0}), "2025-12-21T18:30:05Z");
  EXPECT_EQ(utc_iso({1766341805, 42}), "2025-12-21T18:30:05.000042Z");
  EXPECT_EQ(utc_iso({0, 999999}), "1970-01-01T00:00:00.999999Z");
  std::string now = utc_now_iso();
  EXPECT_TRUE(now.size() == 20 || now.size() == 27) << now;
  EXPECT_EQ(now.back(), 'Z');
}

struct SlugCase {
  const char* behaviour;
  Json value;
  std::string expected;
};

TEST(SafeSlug, CleansAnyValue) {
  const SlugCase cases[] = {
      {"spaces become dashes one for one", "Lab Link #2", "Lab-Link--2"},
      {"non-ascii runs become one dash", "Café au lait", "Caf--au-lait"},
      {"tabs run into one dash", "a\t\tb", "a-b"},
      {"ends trimmed of dash dot underscore", "._-name-_.", "name"},
      {"only punctuation falls back", "...", "unnamed"},
      {"empty text falls back", "", "unnamed"},
      {"blank falls back", "   ", "unnamed"},
      {"null falls back", nullptr, "unnamed"},
      {"false falls back", false, "unnamed"},
      {"zero falls back", 0, "unnamed"},
      {"true is its text form", true, "True"},
      {"integer", 12, "12"},
      {"float", 2.5, "2.5"},
      {"unicode white space trimmed first", "\u3000lab\u00a0", "lab"},
  };
  for (const auto& row : cases) EXPECT_EQ(safe_slug(row.value), row.expected) << row.behaviour;
}

TEST(SafeSlug, CutsAfterTrimmingAndKeepsTheFallbackUntouched) {
  std::string long_text = "ab-" + std::string(62, 'x') + "yyy";
  EXPECT_EQ(safe_slug(long_text), ("ab-" + std::string(61, 'x')));
  std::string dash_at_64 = std::string(63, 'a') + "-b";
  EXPECT_EQ(safe_slug(dash_at_64), std::string(63, 'a') + "-");
  EXPECT_EQ(safe_slug("-._", "x y"), "x y");
  EXPECT_EQ(safe_slug("run-1", "", 220), "run-1");
  EXPECT_EQ(safe_slug("abcdef", "f", 3), "abc");
}

TEST(CheckedInt, ConvertsAndChecksTheRange) {
  EXPECT_EQ(checked_int("7", "port", 1, 10), 7);
  EXPECT_EQ(checked_int(10, "port", 1, 10), 10);
  EXPECT_EQ(checked_int(2.9, "n", -5, 5), 2);
  EXPECT_EQ(checked_int(-2.9, "n", -5, 5), -2);
  EXPECT_EQ(checked_int(0.5, "n", -5, 5), 0);
  EXPECT_EQ(checked_int(true, "n", 0, 5), 1);
  EXPECT_EQ(checked_int(false, "n", 0, 5), 0);
  EXPECT_EQ(checked_int("1_000", "n", 0, 5000), 1000);
  EXPECT_EQ(checked_int(" 42 ", "n", 0, 50), 42);
  EXPECT_EQ(checked_int("\u0664\u0662", "n", 0, 50), 42);
  EXPECT_EQ(checked_int("-3", "n", -5, 5), -3);
  EXPECT_EQ(checked_int("+3", "n", -5, 5), 3);
}

struct FailureCase {
  const char* behaviour;
  Json value;
  std::string expected;
};

TEST(CheckedInt, FailuresNameTheField) {
  const FailureCase cases[] = {
      {"above the range", 11, "port must be between 1 and 10"},
      {"below the range", 0, "port must be between 1 and 10"},
      {"fraction text", "2.5", "port must be an integer"},
      {"hex text", "0x10", "port must be an integer"},
      {"double underscore", "1__0", "port must be an integer"},
      {"empty text", "", "port must be an integer"},
      {"null", nullptr, "port must be an integer"},
      {"list", Json::array({1}), "port must be an integer"},
      {"record", Json::object(), "port must be an integer"},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), "port must be an integer"},
      {"infinity is no integer", std::numeric_limits<double>::infinity(), "port must be an integer"},
      {"digits beyond 64 bits get the range message", "99999999999999999999999", "port must be between 1 and 10"},
      {"negative digits beyond 64 bits", "-99999999999999999999999", "port must be between 1 and 10"},
      {"huge float gets the range message", 1e300, "port must be between 1 and 10"},
      {"unsigned beyond int64", Json(std::uint64_t{18446744073709551615u}), "port must be between 1 and 10"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(failure_of([&] { checked_int(row.value, "port", 1, 10); }), row.expected) << row.behaviour;
  }
}

TEST(CheckedFloat, ConvertsAndChecksTheRange) {
  EXPECT_EQ(checked_float("0.5", "x", 0, 1), 0.5);
  EXPECT_EQ(checked_float(5, "x", 0, 10), 5.0);
  EXPECT_EQ(checked_float(true, "x", 0, 10), 1.0);
  EXPECT_EQ(checked_float("5.", "x", 0, 10), 5.0);
  EXPECT_EQ(checked_float(" 1_0.5 ", "x", 0, 20), 10.5);
  EXPECT_EQ(checked_float(".5e1", "x", 0, 20), 5.0);
}

TEST(CheckedFloat, FailuresNameTheFieldAndPrintBoundsByTheirKind) {
  const FailureCase cases[] = {
      {"inf passes conversion and fails the range", "inf", "interval must be between 0.5 and 60.0"},
      {"nan passes conversion and fails the range", "NaN", "interval must be between 0.5 and 60.0"},
      {"word is no number", "abc", "interval must be a number"},
      {"comma decimal", "1,5", "interval must be a number"},
      {"hex", "0x10", "interval must be a number"},
      {"nan with payload", "nan(1)", "interval must be a number"},
      {"null", nullptr, "interval must be a number"},
      {"empty text", "", "interval must be a number"},
      {"list", Json::array(), "interval must be a number"},
      {"above", 61, "interval must be between 0.5 and 60.0"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(failure_of([&] { checked_float(row.value, "interval", 0.5, 60.0); }), row.expected) << row.behaviour;
  }
  EXPECT_EQ(failure_of([] { checked_float(86401, "duration", 0, 86400); }), "duration must be between 0 and 86400")
      << "integer bounds print as digits";
}

TEST(ValidateHost, AcceptsAddressesAndNames) {
  const std::pair<Json, std::string> cases[] = {
      {"  10.0.0.1  ", "10.0.0.1"},
      {"fe80::1%12", "fe80::1%12"},
      {"lab-host%eth0", "lab-host%eth0"},
      {"300.1.1.1", "300.1.1.1"},
      {"01.2.3.4", "01.2.3.4"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"2001:db8::1", "2001:db8::1"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"::", "::"},
      {"Lab.Example", "Lab.Example"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(validate_host(value), expected) << value.get<std::string>();
}

TEST(ValidateHost, RefusalsInTheirOrder) {
  const FailureCase cases[] = {
      {"null is required", nullptr, "destination is required"},
      {"blank is required", "   ", "destination is required"},
      {"lone percent", "%", "destination is not a valid address or hostname"},
      {"brackets are unsupported", "[::1]", "destination contains unsupported characters"},
      {"space inside", "a b", "destination contains unsupported characters"},
      {"underscore passes the characters but not the name", "my_host", "destination is not a valid address or hostname"},
      {"port suffix", "host:5201", "destination is not a valid address or hostname"},
      {"too many groups", "1:2:3:4:5:6:7:8:9", "destination is not a valid address or hostname"},
      {"two compressions", "1::2::3", "destination is not a valid address or hostname"},
      {"trailing dash", "host-", "destination is not a valid address or hostname"},
      {"256 characters", std::string(256, 'a'), "destination contains unsupported characters"},
  };
  for (const auto& row : cases) EXPECT_EQ(failure_of([&] { validate_host(row.value); }), row.expected) << row.behaviour;
  EXPECT_EQ(validate_host(std::string(255, 'a')), std::string(255, 'a'));
  EXPECT_EQ(failure_of([] { validate_host("", "server"); }), "server is required");
}

TEST(ValidateRateAndSize, PatternsDecide) {
  for (const char* rate : {"2M", "500K", "1.5m", "50pps", "2Mpps", "2M,500K", "10,2", " 2M "}) {
    EXPECT_NO_THROW(validate_rate(rate)) << rate;
  }
  EXPECT_EQ(validate_rate(2), "2");
  EXPECT_EQ(validate_rate(2.5), "2.5");
  for (const char* rate : {"2 M", "2MB", "50PPS", "2M,1Mpps", "-1M", ""}) {
    EXPECT_EQ(failure_of([&] { validate_rate(rate); }), "rate must look like 2M, 500K, 50pps, or 2M,500K") << rate;
  }
  for (const char* size : {"512K", "10M", "1000000", "1.5g"}) EXPECT_NO_THROW(validate_size(size)) << size;
  for (const char* size : {"10MB", "1e6", ""}) {
    EXPECT_EQ(failure_of([&] { validate_size(size, "buffer"); }), "buffer must look like 512K, 10M, or 1000000") << size;
  }
  EXPECT_EQ(failure_of([] { validate_rate(nullptr); }), "rate must look like 2M, 500K, 50pps, or 2M,500K");
}

}  // namespace
}  // namespace skymeter::config
