#pragma once
// The walk through the reports folder's year, month and day folders to the run folders below them.

#include <functional>
#include <string>

#include "platform/open_folder.hpp"

namespace skymeter::runs {

// Whether a name is a run id as a launch makes it, and as a request must give it: unchanged by
// safe_slug with no fallback and at most 220 characters.
bool is_run_id(const std::string& name);

// Calls `visit` with every real folder `depth` levels below `folder`, in the file system's listing
// order, until it returns false. Links are never followed below the reports folder, so a linked date
// or run folder is passed over; depth first, so that only one folder per level is open at a time. A
// folder that cannot be opened or listed is passed over.
void for_each_folder_below(const platform::OpenFolder& folder, int depth,
                           const std::function<bool(const platform::OpenFolder&)>& visit);

}  // namespace skymeter::runs
