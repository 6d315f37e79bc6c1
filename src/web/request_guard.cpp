/*
 * Decides whether a client is served, first by its connection and later by its request. For a
 * connection, the owner of the peer's socket is looked up, and the peer's address decides when no
 * owner can be told; the check at accept reuses that same decision with a quicker look-up. For a
 * request, the Host header must name this listener and its port, and an Origin sent with POST or
 * PUT must match that Host. A refusal is returned as its message text, and nullopt means serve.
 */
#include "web/request_guard.hpp"

#include <algorithm>

#include "config/validators.hpp"

namespace skymeter::web {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool is_ipv4_literal(std::string_view name) {
  // is_ip_address takes IPv6 too, so the absence of a colon is what marks the dotted form.
  return config::is_ip_address(name) && name.find(':') == std::string_view::npos;
}

// The address test is needed beside the prefix: "127.example.com" also starts with "127." but is a
// name that DNS can point anywhere.
bool is_loopback_ipv4(std::string_view name) { return is_ipv4_literal(name) && name.substr(0, 4) == "127."; }

bool is_port_text(std::string_view text, unsigned short port) {
  // Five digits give at most 99999, so the sum below cannot overflow. Leading zeros are accepted:
  // "00080" equals port 80.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value == port;
}

// The name part of a Host header ("[...]" kept for IPv6) when its port part names the port, or
// when it has none and the port is 80; nullopt otherwise.
std::optional<std::string_view> name_for_port(std::string_view host, unsigned short port) {
  std::string_view name = host;
  std::optional<std::string_view> port_text;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // "[::1]:8080" gives the name "[::1]" and the port text "8080". The colons inside the brackets
    // are never taken for the port separator, and after "]" only a colon or the end may follow.
    name = host.substr(0, close + 1);
    std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port_text = host.substr(colon + 1);
  }
  // A port text that is present but empty differs from none: "localhost:" is refused even on port
  // 80, while "localhost" alone passes there and on no other port.
  if (port_text ? !is_port_text(*port_text, port) : port != 80) return std::nullopt;
  return name;
}

bool is_loopback_name(std::string_view lower) {
  return lower == "localhost" || lower == "localhost." || lower == "[::1]" || is_loopback_ipv4(lower);
}

bool is_ip_literal(std::string_view lower) {
  if (lower.size() > 2 && lower.front() == '[' && lower.back() == ']') {
    const std::string_view inside = lower.substr(1, lower.size() - 2);
    return config::is_ip_address(inside) && inside.find(':') != std::string_view::npos;
  }
  return is_ipv4_literal(lower);
}

std::string without_final_dot(std::string text) {
  // Takes off one dot at most and leaves a lone "." as it is, which machine_host_names then
  // filters out.
  if (text.size() > 1 && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

bool is_local_host_header(std::string_view host, unsigned short port) {
  const std::optional<std::string_view> name = name_for_port(host, port);
  return name && is_loopback_name(ascii_lower(*name));
}

bool is_console_host_header(std::string_view host, const ListenerIdentity& listener) {
  const std::optional<std::string_view> name = name_for_port(host, listener.port);
  if (!name) return false;
  const std::string lower = ascii_lower(*name);
  if (is_loopback_name(lower)) return true;
  // The loopback names above hold for every listener; a loopback listener accepts nothing more, so
  // its host_names are never consulted.
  if (listener.loopback) return false;
  if (is_ip_literal(lower)) return true;
  const std::string bare = without_final_dot(lower);
  // The list is compared exactly, so its entries must already be in lower case and without a final
  // dot, as machine_host_names makes them.
  return !bare.empty() && std::find(listener.host_names.begin(), listener.host_names.end(), bare) != listener.host_names.end();
}

bool is_same_origin(std::string_view origin, std::string_view host) {
  return !host.empty() && ascii_lower(origin) == "http://" + ascii_lower(host);
}

std::optional<std::string> request_refusal(const Request& request, const ListenerIdentity& listener) {
  const std::optional<std::string> host = request.header("Host");
  // Checked for every method, and a request without a Host header is refused too. Past this line
  // host has a value.
  if (!(host && is_console_host_header(*host, listener))) return std::string(HOST_REFUSAL);
  if (request.method == "POST" || request.method == "PUT") {
    // A request without an Origin header passes this rule; only an Origin that is present and
    // differs is refused.
    if (auto origin = request.header("Origin"); origin && !is_same_origin(*origin, host.value_or(""))) {
      return std::string(CROSS_ORIGIN_REFUSAL);
    }
  }
  return std::nullopt;
}

bool is_loopback_address(std::string_view address) {
  const std::string lower = ascii_lower(address);
  if (lower == "::1") return true;
  std::string_view ipv4 = lower;
  if (ipv4.starts_with("::ffff:")) ipv4.remove_prefix(7);
  return is_loopback_ipv4(ipv4);
}

bool is_local_peer(const platform::TcpConnectionEnds& ends, const platform::AddressPlaceQuery& place_of) {
  if (is_loopback_address(ends.peer.address)) return true;
  // A local program that connects to this machine's network address usually has that same address
  // at its own end, which the loopback test does not catch.
  if (ascii_lower(ends.peer.address) == ascii_lower(ends.local.address)) return true;
  return place_of(ends.peer.address) != platform::AddressPlace::elsewhere;
}

std::optional<std::string> peer_refusal(const std::optional<platform::TcpConnectionEnds>& ends,
                                        const platform::PeerOwnerQuery& owner_of,
                                        const platform::AddressPlaceQuery& place_of, std::uint32_t console_user) {
  if (!ends) return std::nullopt;
  if (ends->peer.address.empty() || ends->local.address.empty()) return std::string(OTHER_USER_REFUSAL);
  const platform::PeerSocketOwner owner = owner_of(*ends);
  switch (owner.state) {
    case platform::PeerSocketState::owned:
      if (owner.user_id == console_user || owner.user_id == 0) return std::nullopt;
      return std::string(OTHER_USER_REFUSAL);
    case platform::PeerSocketState::ownerless:
      return std::string(OTHER_USER_REFUSAL);
    case platform::PeerSocketState::not_found:
    case platform::PeerSocketState::unknown:
      // Neither state names an owner, so the choice falls to the address test after the switch.
      break;
  }
  // A program of this machine that resets its connection at once leaves no socket behind; its
  // address, not the missing socket, tells it from another machine.
  if (is_local_peer(*ends, place_of)) return std::string(OTHER_USER_REFUSAL);
  return std::nullopt;
}

Admission admission_at_accept(const platform::TcpConnectionEnds& ends, const platform::PeerOwnerQuery& quick_owner_of,
                              const platform::AddressPlaceQuery& place_of, std::uint32_t console_user) {
  if (ends.peer.address.empty() || ends.local.address.empty()) return Admission::refused;
  const platform::PeerSocketOwner owner = quick_owner_of(ends);
  // Must come before peer_refusal, which would refuse a local peer of unknown owner and so turn
  // away the console's own user whenever the quick look-up cannot tell.
  if (owner.state == platform::PeerSocketState::unknown) return Admission::admitted;
  // Hands the answer already obtained to peer_refusal, so the owner is not looked up a second
  // time. The reference to owner is good only for the call below.
  const auto known = [&owner](const platform::TcpConnectionEnds&) { return owner; };
  return peer_refusal(ends, known, place_of, console_user) ? Admission::refused : Admission::admitted;
}

AdmissionCheck console_user_admission() {
  // Read once and captured by value, since the returned check is called after this function has
  // ended.
  const std::uint32_t console_user = platform::effective_user_id();
  return [console_user](const platform::TcpConnectionEnds& ends) {
    return admission_at_accept(
        ends, [](const platform::TcpConnectionEnds& asked) { return platform::kernel_peer_socket_owner(asked, ACCEPT_OWNER_WAIT); },
        platform::address_place, console_user);
  };
}

std::vector<std::string> machine_host_names(const std::optional<std::string>& host_name,
                                            const std::optional<std::string>& canonical_name) {
  std::vector<std::string> names;
  for (const auto& candidate : {host_name, canonical_name}) {
    if (!candidate) continue;
    // Brought to one form before the tests and the duplicate search: "Box." and "box" yield a
    // single entry, "box".
    const std::string name = without_final_dot(ascii_lower(*candidate));
    // is_ip_literal knows IPv6 only in brackets; the separate is_ip_address test catches a bare
    // one such as "fe80::1".
    if (name.empty() || name == "." || is_loopback_name(name) || is_ip_literal(name) ||
        config::is_ip_address(name)) {
      continue;
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

}  // namespace skymeter::web
