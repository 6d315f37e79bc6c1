#pragma once
// The rules that keep everyone but the console's user from driving it: a program of another local
// user may not use it at all; a page of another origin may not send state-changing requests; and
// a request must name the console by a name that no web page can rebind to another address
// (which defeats DNS rebinding).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interfaces.hpp"
#include "platform/socket_owner.hpp"
#include "web/http_request.hpp"

namespace skymeter::web {

struct ListenerIdentity {
  unsigned short port = 0;
  bool loopback = false;  // the listening address is a loopback address
  // This machine's own host names (in lower case, without a final "."), by which a listener on
  // another address may be named.
  std::vector<std::string> host_names;
};

inline constexpr const char* CROSS_ORIGIN_REFUSAL = "Cross-origin requests are not allowed";
inline constexpr const char* HOST_REFUSAL = "Requests must address this console by its local name";
inline constexpr const char* OTHER_USER_REFUSAL = "Only the user who started this console may use it";

// True for "localhost" (any letter case, with or without a final "."), a dotted IPv4 address in
// 127.0.0.0/8, and "[::1]", each followed by ":" and the port, or alone when the port is 80.
bool is_local_host_header(std::string_view host, unsigned short port);

// The Host rule of a listener: on a loopback address only the names of is_local_host_header; on
// any other address also an IP address literal (dotted IPv4, or IPv6 in brackets) and one of the
// machine's own host names (letter case and a final "." ignored), each with the port in the same way.
bool is_console_host_header(std::string_view host, const ListenerIdentity& listener);

// True when an Origin header names the request's own Host: "http://" followed by the Host text
// (ASCII letter case ignored).
bool is_same_origin(std::string_view origin, std::string_view host);

// The refusal message for a request that breaks a rule, or nullopt when it may be served. The
// Origin rule covers POST and PUT only.
std::optional<std::string> request_refusal(const Request& request, const ListenerIdentity& listener);

// True for an address of 127.0.0.0/8, "::1", and 127.0.0.0/8 in its mapped IPv6 form.
bool is_loopback_address(std::string_view address);

// True when the peer is a program of this machine: its address is a loopback address, the
// connection's own local address, or one that this machine sends from (`place_of`). An address
// whose place cannot be told counts as this machine's, so that a failed look-up never makes a
// local program pass for another machine.
bool is_local_peer(const platform::TcpConnectionEnds& ends, const platform::AddressPlaceQuery& place_of);

// The refusal for a connection whose peer is not the console's user, or nullopt when it may be
// served. A local peer's socket must belong to `console_user` or to root (0); one that no
// descriptor holds any more is refused, and so is a local peer whose socket cannot be found (it
// has gone, or was never seen). Only a peer on another machine, whose socket is not on this one,
// cannot be told by user and is served. A stream that is no TCP connection has no peer to check.
std::optional<std::string> peer_refusal(const std::optional<platform::TcpConnectionEnds>& ends,
                                        const platform::PeerOwnerQuery& owner_of,
                                        const platform::AddressPlaceQuery& place_of, std::uint32_t console_user);

enum class Admission { admitted, refused };

// The same rule right after accept, while the peer is still there, with an owner look-up quick
// enough for the accept loop (`quick_owner_of`): what the rule refuses is refused. A connection whose
// owner that look-up cannot tell (unknown) is admitted, and peer_refusal judges it again, with the
// full look-up, once its request has come.
Admission admission_at_accept(const platform::TcpConnectionEnds& ends, const platform::PeerOwnerQuery& quick_owner_of,
                              const platform::AddressPlaceQuery& place_of, std::uint32_t console_user);

// How long the accept loop waits for the kernel to say who owns a peer's socket.
inline constexpr std::chrono::milliseconds ACCEPT_OWNER_WAIT{20};

using AdmissionCheck = std::function<Admission(const platform::TcpConnectionEnds& ends)>;

// The console's check at accept: the kernel's socket diagnostics (waited for at most
// ACCEPT_OWNER_WAIT), this machine's addresses and the user this process runs as.
AdmissionCheck console_user_admission();

// This machine's host names for the Host rule: the host's name and its canonical name, in lower
// case, without a final ".", each once; "localhost" and IP address literals are left out, since
// the rule takes them anyway.
std::vector<std::string> machine_host_names(const std::optional<std::string>& host_name,
                                            const std::optional<std::string>& canonical_name);

}  // namespace skymeter::web
