#pragma once
// Staging of a verified update: the package is downloaded beside its staging folder, bound to the
// manifest by its SHA-256, refused when a member name could leave the folder, and unpacked afresh.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_streams.hpp"
#include "common/json.hpp"

namespace skymeter::updater {

inline constexpr double UPDATE_DOWNLOAD_TIMEOUT_S = 60.0;
inline constexpr const char* UPDATE_PACKAGE_NAME = "update.zip";
inline constexpr const char* STAGED_FOLDER_NAME = "staged";

// Read with "/" and "\" both as separators: absolute by the Windows rules (a drive and colon followed
// by a separator, or a network path of two separators, a server and a separator), or with a part "..".
bool is_unsafe_member_name(std::string_view name);

// The path below `staged` that a member name is unpacked to, parts joined by "/": drive and network
// share dropped, empty parts, "." and ".." dropped, the characters :<>|"?* made "_", trailing spaces
// and dots removed. Empty when nothing is left.
std::string member_path(std::string_view name);

// True for a member that names a folder (its name ends with a separator).
bool is_folder_member(std::string_view name);

// SHA-256 of a file as 64 lowercase hexadecimal digits, read in chunks.
using platform::file_sha256;

// Downloads the manifest's `url` into `destination`/"update.zip", checks its `sha256` and unpacks it
// into `destination`/`staged`, emptied first; returns the path of `staged`. `destination` and the
// folder holding it (updates/<version> of the state folder) are never reached through a symbolic
// link: a linked one is refused with a message that names it.
std::string stage_update(const Json& manifest, const std::filesystem::path& destination);

// The unpacking step of stage_update for a package already checked: refuses it (invalid value,
// "Unsafe update archive") when a member name could leave the folder, else unpacks every member
// into `destination`/`staged`, emptied first; returns the path of `staged`.
std::string unpack_update(const std::filesystem::path& package, const std::filesystem::path& destination);

}  // namespace skymeter::updater
