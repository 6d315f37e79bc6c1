#include "engines/argument_list.hpp"

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "common/json.hpp"

namespace skymeter::engines {
namespace {

using Arguments = std::vector<std::string>;

TEST(RequireCapability, OnlyAFalseEntryRefuses) {
  struct Row {
    const char* name;
    const char* capabilities;
    bool refused;
  };
  const Row rows[] = {
      {"entry false", R"({"options":{"--full-duplex":false}})", true},
      {"entry true", R"({"options":{"--full-duplex":true}})", false},
      {"entry missing", R"({"options":{"--reverse":false}})", false},
      {"no options map", R"({"available":true})", false},
      {"options map of another type", R"({"options":[]})", false},
      {"entry of another type", R"({"options":{"--full-duplex":0}})", false},
      {"entry null", R"({"options":{"--full-duplex":null}})", false},
      {"empty record", "{}", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json capabilities = parse_json(row.capabilities);
    if (!row.refused) {
      EXPECT_NO_THROW(require_capability(capabilities, "--full-duplex"));
      continue;
    }
    try {
      require_capability(capabilities, "--full-duplex");
      ADD_FAILURE() << "not refused";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
      EXPECT_EQ(error.message(), "The configured iPerf binary does not advertise support for --full-duplex (version unknown)");
    }
  }
}

TEST(RequireCapability, RefusesOnlyAFalseEntryAndNamesTheVersion) {
  struct Row {
    const char* name;
    const char* capabilities;
    std::string message;  // empty: passes
  };
  const Row rows[] = {
      {"entry false", R"({"version":"iperf version 2.1.8 (12 August 2022) pthreads","options":{"--bounceback-request":false}})",
       "The configured iPerf binary does not advertise support for --bounceback-request "
       "(iperf version 2.1.8 (12 August 2022) pthreads)"},
      {"no version text", R"({"options":{"--bounceback-request":false}})",
       "The configured iPerf binary does not advertise support for --bounceback-request (version unknown)"},
      {"entry true", R"({"version":"iperf 3.12","options":{"--bounceback-request":true}})", ""},
      {"entry missing", R"({"version":"iperf 3.12","options":{}})", ""},
      {"no options map", R"({"available":true})", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string message;
    try {
      require_capability(parse_json(row.capabilities), "--bounceback-request");
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
      message = error.message();
    }
    EXPECT_EQ(message, row.message);
  }
}

TEST(ReplaceOption, FirstOccurrenceOrAppended) {
  struct Row {
    const char* name;
    Arguments before;
    Arguments after;
  };
  const Row rows[] = {
      {"absent: appended", {"iperf", "-t", "30"}, {"iperf", "-t", "30", "-b", "1M,100K"}},
      {"present: value replaced in place", {"iperf", "-b", "1M", "-l", "1272"}, {"iperf", "-b", "1M,100K", "-l", "1272"}},
      {"twice: only the first", {"-b", "1M", "-b", "2M"}, {"-b", "1M,100K", "-b", "2M"}},
      {"last element: value added after it", {"iperf", "-b"}, {"iperf", "-b", "1M,100K"}},
      {"empty list", {}, {"-b", "1M,100K"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Arguments arguments = row.before;
    replace_option(arguments, "-b", "1M,100K");
    EXPECT_EQ(arguments, row.after);
  }
}

TEST(RemoveOption, EveryOccurrenceWithItsValue) {
  struct Row {
    const char* name;
    Arguments before;
    Arguments after;
  };
  const Row rows[] = {
      {"absent", {"iperf", "-u"}, {"iperf", "-u"}},
      {"once", {"iperf", "-b", "1M", "-l", "1272"}, {"iperf", "-l", "1272"}},
      {"every occurrence", {"-b", "1M", "-u", "-b", "2M", "-l", "9"}, {"-u", "-l", "9"}},
      {"last element alone", {"iperf", "-u", "-b"}, {"iperf", "-u"}},
      {"option as a value of another", {"-b", "-b", "x"}, {"x"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Arguments arguments = row.before;
    remove_option(arguments, "-b");
    EXPECT_EQ(arguments, row.after);
  }
}

}  // namespace
}  // namespace skymeter::engines
