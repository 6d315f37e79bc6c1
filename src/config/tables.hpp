#pragma once
// The fixed tables: configuration defaults, metric columns, receiver thresholds, media profiles
// with their engine policy. Built once on first use and read-only afterwards.

#include <array>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace skymeter::config {

// The 29 keys of a metric record, the columns of "metrics.csv".
const std::vector<std::string>& CSV_FIELDS();
// The 14 configuration keys with their defaults, in order. Take a copy to change it.
const Json& DEFAULT_CONFIG();
// The eight profiles by id, each with its engine policy merged in.
const Json& MEDIA_PROFILES();
const Json& SERVER_RECEIVER_THRESHOLDS();
const Json& PROFILE_ENGINE_POLICY();

// Start-up builds the tables in their order through this call.
void build_tables();

}  // namespace skymeter::config
