#pragma once
// The public iPerf 3 server directory: one normaliser for the list service's items and the stored
// entries, loading (downloaded copy, else packaged copy, else the empty record), look-ups, and the
// refresh from the list service. Nothing is kept in memory: every use reads the files again.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "config/paths.hpp"
#include "platform/clock.hpp"

namespace skymeter::network {

// The least number of valid entries a refresh must bring.
inline constexpr std::size_t PUBLIC_SERVERS_MIN_ENTRIES = 10;
// The refresh gives the list service this long, in seconds.
inline constexpr double PUBLIC_SERVERS_TIMEOUT_SECONDS = 12.0;

// {start, end} from a text "N" or "N-M" (or a whole JSON number) with 0 < start <= end <= 65535.
std::optional<Json> _parse_port_range(const Json& value);

// The largest number in an advertised speed text ("2x10" gives 10.0); nothing when there is none.
std::optional<double> _rate_gbps(const Json& value);

// One directory entry of 15 members from a list service item or a stored entry; nothing when the
// item is rejected. Fails (other failure) when the item's own protocols cannot be walked.
std::optional<Json> normalize_public_server(const Json& item);

// source = PUBLIC_SERVERS_URL, source_home = PUBLIC_SERVERS_HOME, retrieved_at = null, no servers.
Json empty_public_servers();

// The entries of a list service reply: every object element normalised, in order; other elements
// and rejected items are left out.
std::vector<Json> public_server_entries(const Json& list);

// The directory record: source, source_home, retrieved_at, servers.
Json public_servers_record(std::string_view source, std::string_view retrieved_at, const std::vector<Json>& servers);

// The text of a stored copy: indented by two spaces, non-ASCII as it is, a line feed at the end.
std::string public_servers_file_text(const Json& record);

// Never fails.
Json load_public_servers(const config::FolderPaths& paths = config::folder_paths());

// The first entry whose host equals the wanted host under full case folding; nothing otherwise.
std::optional<Json> public_server_by_host(const Json& host, const config::FolderPaths& paths = config::folder_paths());

// start, start + 1, ..., end of the entry's ports; empty when the range is missing or invalid.
std::vector<int> public_server_ports(const Json& server);

// Downloads the list from `url`, checks it and replaces the downloaded copy in one step; returns
// the record written. A failure leaves the stored copies as they were.
Json refresh_public_servers(std::string_view url = config::PUBLIC_SERVERS_URL,
                            const config::FolderPaths& paths = config::folder_paths(),
                            const platform::WallClock& clock = platform::wall_now);

}  // namespace skymeter::network
