#include "report/run_failure.hpp"

#include <gtest/gtest.h>

#include <string>

namespace skymeter::report {
namespace {

struct FailureCase {
  const char* name;
  const char* summary;
  const char* code;
  const char* words;
};

class RunFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RunFailureTest, NamesTheFailure) {
  const auto failure = run_failure(parse_json(GetParam().summary));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, GetParam().code);
  EXPECT_EQ(failure->words, GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, RunFailureTest,
    ::testing::Values(
        FailureCase{"known", R"({"status":"failed","exit_code":1,"failure_reason":"server_busy"})", "server_busy",
                    "the server was busy running another test"},
        FailureCase{"unknown_has_no_words", R"({"status":"failed","failure_reason":"disk_full"})", "disk_full", ""},
        FailureCase{"exit_code_without_reason", R"({"status":"failed","exit_code":3,"failure_reason":""})", "",
                    "the engine ended with an error (exit code 3)"},
        FailureCase{"no_exit_code", R"({"status":"failed","exit_code":null})", "", "the run ended with an error"},
        FailureCase{"exit_zero", R"({"status":"failed","exit_code":0})", "", "the run ended with an error"},
        FailureCase{"exit_code_not_a_number", R"({"status":"failed","exit_code":"1"})", "", "the run ended with an error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunFailure, OnlyAFailedRunHasOne) {
  for (const char* summary : {R"({})", R"({"status":"completed","failure_reason":"server_busy"})",
                              R"({"status":"stopped","failure_reason":"server_busy"})", R"({"status":"FAILED"})", R"([])"}) {
    EXPECT_FALSE(run_failure(parse_json(summary))) << summary;
  }
}

}  // namespace
}  // namespace skymeter::report
