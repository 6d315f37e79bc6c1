#pragma once
// Reading a reply of the console byte for byte: the status line, the headers in their order, the body.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skymeter::web::testing {

struct ParsedReply {
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool complete = false;  // the head ended with an empty line

  std::vector<std::string> header_names() const {
    std::vector<std::string> names;
    for (const auto& [name, value] : headers) names.push_back(name);
    return names;
  }
  // The first header of that exact name; empty when absent.
  std::string header(std::string_view name) const {
    for (const auto& [header_name, value] : headers) {
      if (header_name == name) return value;
    }
    return {};
  }
  bool has_header(std::string_view name) const {
    for (const auto& [header_name, value] : headers) {
      if (header_name == name) return true;
    }
    return false;
  }
};

inline ParsedReply parse_reply(std::string_view bytes) {
  ParsedReply reply;
  const std::size_t head_end = bytes.find("\r\n\r\n");
  const std::string_view head = bytes.substr(0, head_end);
  reply.complete = head_end != std::string_view::npos;
  std::size_t position = 0;
  bool first = true;
  while (position <= head.size()) {
    std::size_t end = head.find("\r\n", position);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(position, end - position);
    if (first) {
      reply.status_line = std::string(line);
      first = false;
    } else if (!line.empty()) {
      const std::size_t colon = line.find(": ");
      reply.headers.emplace_back(std::string(line.substr(0, colon)),
                                 colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 2)));
    }
    position = end + 2;
  }
  if (reply.complete) reply.body = std::string(bytes.substr(head_end + 4));
  return reply;
}

}  // namespace skymeter::web::testing
