#pragma once
// The kernel's TCP socket tables, /proc/net/tcp and /proc/net/tcp6: one row a socket, addresses
// and ports in the kernel's hexadecimal, as both the listener query and the socket owner read them.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace skymeter::platform {

// A whole number written in the given base with nothing else around it, as /proc writes them.
template <typename Number>
std::optional<Number> parse_whole(std::string_view text, int base) {
  Number value{};
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct TcpTableRow {
  std::string_view local;   // "0100007F:1F90": address and port
  std::string_view remote;
  std::string_view state;   // "0A" listening, "06" time-wait, ...
  std::uint32_t user_id = 0;
  std::uint64_t inode = 0;  // 0 once no program holds the socket
};

// The rows of one table's text in order; the heading line and malformed lines are skipped. The
// rows view the text.
std::vector<TcpTableRow> tcp_table_rows(std::string_view text);

// The port of an address text of a table ("0100007F:1F90" gives 8080).
std::optional<int> tcp_table_port(std::string_view address);

// The texts of both tables; a table that cannot be read (a kernel without IPv6 has no tcp6) is left out.
std::vector<std::string> read_tcp_tables();

}  // namespace skymeter::platform
