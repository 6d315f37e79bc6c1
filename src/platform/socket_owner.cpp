#include "platform/socket_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/descriptor.hpp"
#include "platform/tcp_table.hpp"

namespace skymeter::platform {

namespace {

// A connection's address pair in binary form; both ends are of one family.
struct BinaryEnds {
  int family = AF_INET;
  std::array<unsigned char, 16> local{};
  std::array<unsigned char, 16> peer{};
  unsigned short local_port = 0;
  unsigned short peer_port = 0;
};

std::optional<BinaryEnds> binary_ends(const TcpConnectionEnds& ends) {
  BinaryEnds binary;
  binary.local_port = ends.local.port;
  binary.peer_port = ends.peer.port;
  for (int family : {AF_INET, AF_INET6}) {
    binary.family = family;
    if (::inet_pton(family, ends.local.address.c_str(), binary.local.data()) == 1 &&
        ::inet_pton(family, ends.peer.address.c_str(), binary.peer.data()) == 1) {
      return binary;
    }
  }
  return std::nullopt;
}

PeerSocketOwner owner_of(std::uint32_t user_id, std::uint64_t inode, bool time_wait) {
  // A socket without an inode has no descriptor left: the kernel reports such sockets as root's.
  if (time_wait || inode == 0) return {PeerSocketState::ownerless, 0};
  return {PeerSocketState::owned, user_id};
}

// A netlink socket kept by each thread that asks, since making and closing one costs twice the
// look-up itself; a socket that fails once is replaced.
struct DiagnosticsSocket {
  UniqueDescriptor descriptor;
  std::uint32_t sequence = 0;
};

thread_local DiagnosticsSocket diagnostics;

std::optional<PeerSocketOwner> ask_kernel(int socket, std::uint32_t sequence, const BinaryEnds& ends,
                                          std::chrono::steady_clock::time_point deadline) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message = {};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without NLM_F_DUMP the kernel looks up the one socket of the pair instead of listing them all.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = sequence;
  message.request.sdiag_family = static_cast<std::uint8_t>(ends.family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  // The peer's socket has the peer's end as its source and ours as its destination.
  message.request.id.idiag_sport = htons(ends.peer_port);
  message.request.id.idiag_dport = htons(ends.local_port);
  const std::size_t address_size = ends.family == AF_INET ? 4 : 16;
  std::memcpy(message.request.id.idiag_src, ends.peer.data(), address_size);
  std::memcpy(message.request.id.idiag_dst, ends.local.data(), address_size);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(socket, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message)) {
    return std::nullopt;
  }

  alignas(nlmsghdr) std::array<char, 8192> buffer;
  // Replies to earlier questions that were given up on are skipped by their sequence number.
  while (true) {
    // The kernel answers within the send, so the reply is normally there already.
    const ssize_t received = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd entry{socket, POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return std::nullopt;
      continue;
    }
    auto left = static_cast<unsigned int>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_seq != sequence) continue;
      if (header->nlmsg_type == NLMSG_ERROR) {
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return std::nullopt;
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        if (error->error == -ENOENT) return PeerSocketOwner{PeerSocketState::not_found, 0};
        return std::nullopt;
      }
      if (header->nlmsg_type == NLMSG_DONE) return PeerSocketOwner{PeerSocketState::not_found, 0};
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      return owner_of(found->idiag_uid, found->idiag_inode, found->idiag_state == TCP_TIME_WAIT);
    }
  }
}

// The socket the kernel's diagnostics find for the exact pair; nullopt when netlink cannot answer
// within the wait.
std::optional<PeerSocketOwner> netlink_owner(const BinaryEnds& ends, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  if (diagnostics.descriptor.get() < 0) {
    diagnostics.descriptor = UniqueDescriptor(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (diagnostics.descriptor.get() < 0) return std::nullopt;
  }
  std::optional<PeerSocketOwner> owner = ask_kernel(diagnostics.descriptor.get(), ++diagnostics.sequence, ends, deadline);
  // A socket that gave up may still receive the late reply; a new one starts clean.
  if (!owner) diagnostics.descriptor = UniqueDescriptor();
  return owner;
}

// An address as the kernel writes it in /proc/net/tcp: each 32-bit word of the network-order bytes
// read in the machine's order, as eight upper-case hexadecimal digits.
std::string table_address(const unsigned char* bytes, std::size_t size, unsigned short port) {
  std::string text;
  char piece[16];
  for (std::size_t offset = 0; offset < size; offset += 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes + offset, 4);
    std::snprintf(piece, sizeof piece, "%08X", word);
    text += piece;
  }
  std::snprintf(piece, sizeof piece, ":%04X", port);
  return text + piece;
}

bool same_ascii_case_insensitive(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t index = 0; index < left.size(); ++index) {
    char a = left[index];
    char b = right[index];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

// The kernel writes TCP_TIME_WAIT as this state number.
constexpr std::string_view TIME_WAIT_STATE = "06";

PeerSocketOwner owner_in_table(std::string_view table, std::string_view peer_text, std::string_view local_text) {
  for (const TcpTableRow& row : tcp_table_rows(table)) {
    if (same_ascii_case_insensitive(row.local, peer_text) && same_ascii_case_insensitive(row.remote, local_text)) {
      return owner_of(row.user_id, row.inode, row.state == TIME_WAIT_STATE);
    }
  }
  return {PeerSocketState::not_found, 0};
}

std::array<unsigned char, 16> mapped_ipv6(const std::array<unsigned char, 16>& ipv4) {
  std::array<unsigned char, 16> mapped{};
  mapped[10] = 0xff;
  mapped[11] = 0xff;
  std::memcpy(mapped.data() + 12, ipv4.data(), 4);
  return mapped;
}

// The texts the peer's socket has in the tables, as (local end, remote end): an IPv4 pair also in
// its mapped IPv6 form, since a client may reach an IPv4 listener through an IPv6 socket.
std::vector<std::pair<std::string, std::string>> table_texts(const BinaryEnds& ends) {
  if (ends.family == AF_INET6) {
    return {{table_address(ends.peer.data(), 16, ends.peer_port), table_address(ends.local.data(), 16, ends.local_port)}};
  }
  return {{table_address(ends.peer.data(), 4, ends.peer_port), table_address(ends.local.data(), 4, ends.local_port)},
          {table_address(mapped_ipv6(ends.peer).data(), 16, ends.peer_port),
           table_address(mapped_ipv6(ends.local).data(), 16, ends.local_port)}};
}

PeerSocketOwner owner_in_any_form(std::string_view table, const BinaryEnds& ends) {
  for (const auto& [peer, local] : table_texts(ends)) {
    const PeerSocketOwner owner = owner_in_table(table, peer, local);
    if (owner.state != PeerSocketState::not_found) return owner;
  }
  return {PeerSocketState::not_found, 0};
}

PeerSocketOwner table_owner(const BinaryEnds& ends) {
  const std::vector<std::string> tables = read_tcp_tables();
  if (tables.empty()) return {PeerSocketState::unknown, 0};
  for (const std::string& text : tables) {
    const PeerSocketOwner owner = owner_in_any_form(text, ends);
    if (owner.state != PeerSocketState::not_found) return owner;
  }
  return {PeerSocketState::not_found, 0};
}

// How long a look-up that may fall back to the tables waits for the kernel's diagnostics.
constexpr std::chrono::milliseconds DIAGNOSTICS_WAIT{1000};

}  // namespace

PeerSocketOwner peer_socket_owner(const TcpConnectionEnds& ends) {
  const std::optional<BinaryEnds> binary = binary_ends(ends);
  if (!binary) return {PeerSocketState::not_found, 0};
  if (std::optional<PeerSocketOwner> owner = netlink_owner(*binary, DIAGNOSTICS_WAIT)) return *owner;
  return table_owner(*binary);
}

PeerSocketOwner kernel_peer_socket_owner(const TcpConnectionEnds& ends, std::chrono::milliseconds wait) {
  const std::optional<BinaryEnds> binary = binary_ends(ends);
  if (!binary) return {PeerSocketState::not_found, 0};
  return netlink_owner(*binary, wait).value_or(PeerSocketOwner{PeerSocketState::unknown, 0});
}

PeerSocketOwner peer_socket_owner_in_table(std::string_view table, const TcpConnectionEnds& ends) {
  const std::optional<BinaryEnds> binary = binary_ends(ends);
  if (!binary) return {PeerSocketState::not_found, 0};
  return owner_in_any_form(table, *binary);
}

std::uint32_t effective_user_id() { return static_cast<std::uint32_t>(::geteuid()); }

}  // namespace skymeter::platform
