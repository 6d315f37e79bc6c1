#pragma once
// The content type of a file from its name, from a built-in table so that every machine serves the
// same types whatever its system tables hold.

#include <optional>
#include <string>
#include <string_view>

namespace skymeter::web {

// By the last suffix of the name, compared without regard to ASCII letter case; nullopt when the
// table knows none ("manifest.sha256").
std::optional<std::string> mime_type_of(std::string_view file_name);

}  // namespace skymeter::web
