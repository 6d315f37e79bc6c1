#include "platform/listeners.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "platform/files.hpp"

namespace skymeter::platform {

namespace {

// The kernel writes TCP_LISTEN as this state number.
constexpr std::string_view LISTEN_STATE = "0A";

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

template <typename Number>
std::optional<Number> parse_whole(std::string_view text, int base) {
  Number value{};
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::set<std::uint64_t> listening_inodes(int port) {
  std::set<std::uint64_t> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::string text;
    try {
      text = read_file(table);
    } catch (...) {
      continue;  // a kernel without IPv6 has no tcp6 table
    }
    for (const ListeningSocket& socket : parse_tcp_table(text)) {
      if (socket.port == port) inodes.insert(socket.inode);
    }
  }
  return inodes;
}

}  // namespace

std::vector<ListeningSocket> parse_tcp_table(std::string_view text) {
  std::vector<ListeningSocket> sockets;
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t end = text.find('\n', position);
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string_view> fields = split_fields(text.substr(position, end - position));
    position = end + 1;
    // sl, local address, remote address, state, queues, timer, retransmits, uid, timeout, inode.
    if (fields.size() < 10 || fields[3] != LISTEN_STATE) continue;
    const std::string_view local = fields[1];
    const std::size_t colon = local.rfind(':');
    if (colon == std::string_view::npos || local.size() - colon - 1 > 4) continue;
    const auto port = parse_whole<int>(local.substr(colon + 1), 16);
    const auto inode = parse_whole<std::uint64_t>(fields[9], 10);
    if (!port || !inode || *inode == 0) continue;
    sockets.push_back(ListeningSocket{*port, *inode});
  }
  return sockets;
}

std::optional<std::uint64_t> socket_inode(std::string_view link_target) {
  constexpr std::string_view prefix = "socket:[";
  if (link_target.size() <= prefix.size() + 1 || !link_target.starts_with(prefix) || !link_target.ends_with(']')) {
    return std::nullopt;
  }
  return parse_whole<std::uint64_t>(link_target.substr(prefix.size(), link_target.size() - prefix.size() - 1), 10);
}

std::vector<int> tcp_listener_process_ids(int port) {
  const std::set<std::uint64_t> inodes = listening_inodes(port);
  if (inodes.empty()) return {};

  std::set<int> owners;
  std::error_code error;
  // Processes come and go while the folder is read, so every step tolerates a vanished entry.
  std::filesystem::directory_iterator process(std::filesystem::path("/proc"), error);
  for (; !error && process != std::filesystem::directory_iterator(); process.increment(error)) {
    const auto pid = parse_whole<int>(process->path().filename().native(), 10);
    if (!pid) continue;
    std::error_code fd_error;
    std::filesystem::directory_iterator descriptor(process->path() / "fd", fd_error);
    for (; !fd_error && descriptor != std::filesystem::directory_iterator(); descriptor.increment(fd_error)) {
      std::error_code link_error;
      const std::filesystem::path target = std::filesystem::read_symlink(descriptor->path(), link_error);
      if (link_error) continue;
      const auto inode = socket_inode(target.native());
      if (inode && inodes.contains(*inode)) {
        owners.insert(*pid);
        break;
      }
    }
  }
  return {owners.begin(), owners.end()};
}

}  // namespace skymeter::platform
