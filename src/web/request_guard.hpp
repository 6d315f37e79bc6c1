#pragma once
// The two rules that keep web pages the user visits from driving the console: a page of another
// origin may not send state-changing requests, and while the console listens on a loopback
// address a request must name it by a loopback name (which defeats DNS rebinding).

#include <optional>
#include <string>
#include <string_view>

#include "web/http_request.hpp"

namespace skymeter::web {

struct ListenerIdentity {
  unsigned short port = 0;
  bool loopback = false;  // the listening address is a loopback address
};

inline constexpr const char* CROSS_ORIGIN_REFUSAL = "Cross-origin requests are not allowed";
inline constexpr const char* HOST_REFUSAL = "Requests must address this console by its local name";

// True for "localhost" (any letter case, with or without a final "."), a dotted IPv4 address in
// 127.0.0.0/8, and "[::1]", each followed by ":" and the port, or alone when the port is 80.
bool is_local_host_header(std::string_view host, unsigned short port);

// True when an Origin header names the request's own Host: "http://" followed by the Host text
// (ASCII letter case ignored).
bool is_same_origin(std::string_view origin, std::string_view host);

// The refusal message for a request that breaks a rule, or nullopt when it may be served. The
// Origin rule covers POST and PUT only.
std::optional<std::string> request_refusal(const Request& request, const ListenerIdentity& listener);

}  // namespace skymeter::web
