#pragma once
// The configuration file "config.json" in the state folder: loading (with first start, reset of an
// unreadable file and clean-up of earlier versions' keys) and atomic saving.

#include "common/json.hpp"
#include "config/paths.hpp"
#include "platform/clock.hpp"

namespace skymeter::config {

Json load_config();
Json load_config(const FolderPaths& paths, const platform::WallClock& clock);
void save_config(const Json& config);
void save_config(const Json& config, const FolderPaths& paths);

// The text written to "config.json": indent 2, ASCII escapes, LF line ends, no final line end.
std::string config_file_text(const Json& config);

}  // namespace skymeter::config
