#include "web/request_guard.hpp"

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

bool is_loopback_ipv4(std::string_view name) {
  return config::is_ip_address(name) && name.find(':') == std::string_view::npos && name.substr(0, 4) == "127.";
}

bool is_port_text(std::string_view text, unsigned short port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value == port;
}

}  // namespace

bool is_local_host_header(std::string_view host, unsigned short port) {
  std::string_view name = host;
  std::optional<std::string_view> port_text;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
    std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port_text = after.substr(1);
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port_text = host.substr(colon + 1);
  }
  if (port_text ? !is_port_text(*port_text, port) : port != 80) return false;

  const std::string lower = ascii_lower(name);
  return lower == "localhost" || lower == "localhost." || lower == "[::1]" || is_loopback_ipv4(lower);
}

bool is_same_origin(std::string_view origin, std::string_view host) {
  return !host.empty() && ascii_lower(origin) == "http://" + ascii_lower(host);
}

std::optional<std::string> request_refusal(const Request& request, const ListenerIdentity& listener) {
  const std::optional<std::string> host = request.header("Host");
  if (listener.loopback && !(host && is_local_host_header(*host, listener.port))) return std::string(HOST_REFUSAL);
  if (request.method == "POST" || request.method == "PUT") {
    if (auto origin = request.header("Origin"); origin && !is_same_origin(*origin, host.value_or(""))) {
      return std::string(CROSS_ORIGIN_REFUSAL);
    }
  }
  return std::nullopt;
}

}  // namespace skymeter::web
