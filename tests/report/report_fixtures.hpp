#pragma once
// Fixture runs under tests/data/report/: each folder holds the "summary.json" and the metric
// records ("metrics.json", a list) of one run.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace skymeter::report::testing {

inline std::string read_fixture_text(const std::string& relative) {
  std::ifstream stream(std::string(SKYMETER_TEST_DATA_DIR) + "/report/" + relative, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

struct FixtureRun {
  std::string name;
  Json summary;
  std::vector<Json> metrics;
};

inline FixtureRun load_fixture_run(const std::string& name) {
  FixtureRun run;
  run.name = name;
  run.summary = parse_json(read_fixture_text(name + "/summary.json"));
  for (const Json& metric : parse_json(read_fixture_text(name + "/metrics.json"))) run.metrics.push_back(metric);
  return run;
}

}  // namespace skymeter::report::testing
