/*
 * Reads the kernel's TCP socket tables and cuts them into rows. read_tcp_tables fetches the texts,
 * tcp_table_rows splits each line at blanks and keeps the columns of interest, and tcp_table_port
 * takes the port out of an address column.
 */
#include "platform/tcp_table.hpp"

#include <charconv>
#include <system_error>

#include "platform/files.hpp"

namespace skymeter::platform {

namespace {

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t position = 0;
  while (position < line.size()) {
    while (position < line.size() && (line[position] == ' ' || line[position] == '\t')) ++position;
    if (position >= line.size()) break;
    std::size_t end = position;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    fields.push_back(line.substr(position, end - position));
    position = end;
  }
  return fields;
}

}  // namespace

std::vector<TcpTableRow> tcp_table_rows(std::string_view text) {
  std::vector<TcpTableRow> rows;
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t end = text.find('\n', position);
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string_view> fields = split_fields(text.substr(position, end - position));
    // Set before the checks below, so that their continue moves on to the next line; after a last
    // line without a newline it lies past the end and stops the loop.
    position = end + 1;
    // sl, local address, remote address, state, queues, timer, retransmits, uid, timeout, inode.
    if (fields.size() < 10) continue;
    const auto user_id = parse_whole<std::uint32_t>(fields[7], 10);
    const auto inode = parse_whole<std::uint64_t>(fields[9], 10);
    // The heading line also has ten or more words, but its eighth is no number, so it is dropped
    // here.
    if (!user_id || !inode) continue;
    rows.push_back(TcpTableRow{fields[1], fields[2], fields[3], *user_id, *inode});
  }
  return rows;
}

std::optional<int> tcp_table_port(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  // At most four hexadecimal digits keep the port within 65535: "0100007F:1F90" gives 8080.
  if (colon == std::string_view::npos || address.size() - colon - 1 > 4) return std::nullopt;
  return parse_whole<int>(address.substr(colon + 1), 16);
}

std::vector<std::string> read_tcp_tables() {
  std::vector<std::string> tables;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    // A table that cannot be read is left out and the other still counts; the result is empty only
    // when both fail, which table_owner reports as unknown.
    try {
      tables.push_back(read_file(table));
    } catch (...) {
    }
  }
  return tables;
}

}  // namespace skymeter::platform
