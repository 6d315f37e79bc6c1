#pragma once
// Turns a settings object into a complete, new configuration record, or fails at the first check.

#include "common/json.hpp"

namespace skymeter::config {

Json validate_config(const Json& payload);

}  // namespace skymeter::config
