#pragma once
// Which files of a run folder may be fetched, and the name each one downloads under.

#include <string>
#include <string_view>

namespace skymeter::web {

// The eight files a run folder holds, compared exactly.
bool is_served_run_file(std::string_view file_name);

// The name a run file downloads under; empty for "report.html", which the browser shows.
std::string run_file_download_name(std::string_view run_id, std::string_view file_name);

}  // namespace skymeter::web
