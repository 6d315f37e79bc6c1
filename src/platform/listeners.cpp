#include "platform/listeners.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "platform/files.hpp"
#include "platform/tcp_table.hpp"

namespace skymeter::platform {

namespace {

// The kernel writes TCP_LISTEN as this state number.
constexpr std::string_view LISTEN_STATE = "0A";

std::set<std::uint64_t> listening_inodes(int port) {
  std::set<std::uint64_t> inodes;
  for (const std::string& text : read_tcp_tables()) {
    for (const ListeningSocket& socket : parse_tcp_table(text)) {
      if (socket.port == port) inodes.insert(socket.inode);
    }
  }
  return inodes;
}

}  // namespace

std::vector<ListeningSocket> parse_tcp_table(std::string_view text) {
  std::vector<ListeningSocket> sockets;
  for (const TcpTableRow& row : tcp_table_rows(text)) {
    if (row.state != LISTEN_STATE || row.inode == 0) continue;
    if (const auto port = tcp_table_port(row.local)) sockets.push_back(ListeningSocket{*port, row.inode});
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

bool tcp_port_listening(int port) { return !listening_inodes(port).empty(); }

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
