// libFuzzer target for the request frame: the input is the whole byte stream a client sends on one
// connection. It goes through the in-memory stream to the request handler (head parsing, target
// splitting, path decoding, the request rules, the static files below a folder of this target,
// stored run files, the event stream start, body reading) and then through the target helpers on
// their own. The handler must never let a failure escape, every reply must be one well-formed
// HTTP/1.0 head (no line end smuggled into a header) with a body as long as it says, every access
// line one line, and no reply may carry a file from outside the folders it serves.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"
#include "fuzz_support.hpp"
#include "platform/open_folder.hpp"
#include "runs/run_manager.hpp"
#include "web/byte_stream.hpp"
#include "web/handler.hpp"
#include "web/http_request.hpp"

namespace {

using skymeter::Json;
using skymeter::fuzzing::fail;
namespace web = skymeter::web;

constexpr const char* TARGET = "http_request_fuzz";
// The text of the files outside the served folders; no reply body may ever be it.
constexpr std::string_view OUTSIDE_TEXT = "outside-the-served-folders-7c1d";
constexpr std::string_view RUN_ID = "20260101_000000_fuzz_run_a0000001";
// An event stream ends when its client stops reading; here after this many reply bytes.
constexpr std::size_t REPLY_LIMIT = 65536;

struct Fixture {
  skymeter::fuzzing::ScratchFolder folder;
  web::ServiceFrame frame;
  std::vector<std::string> log;

  Fixture() {
    namespace fs = std::filesystem;
    using skymeter::fuzzing::write_file;
    const fs::path root = folder.path();
    write_file(root / "static" / "index.html", "<!doctype html><title>Skymeter</title>\n");
    write_file(root / "static" / "app.js", "console.log('skymeter');\n");
    write_file(root / "static" / "css" / "site.css", "body { margin: 0; }\n");
    write_file(root / "secret.txt", OUTSIDE_TEXT);
    // A sibling whose name begins with the served folder's name, and a link out of the folder.
    write_file(root / "staticx" / "leak.txt", OUTSIDE_TEXT);
    fs::create_symlink(root / "secret.txt", root / "static" / "linked.txt");
    const fs::path run = root / "reports" / "2026" / "01" / "01" / std::string(RUN_ID);
    write_file(run / "summary.json", "{\"status\": \"completed\", \"request\": {}}\n");
    write_file(run / "raw.txt", "[  1] 0.00-1.00 sec  1.00 MBytes  8.39 Mbits/sec\n");
    write_file(run / "report.html", "<!doctype html><title>Report</title>\n");
    write_file(run / "notes.txt", OUTSIDE_TEXT);

    frame.static_root = root / "static";
    frame.listener.port = 8080;
    frame.listener.loopback = true;
    frame.clock = [] { return skymeter::platform::WallTime{1766341805, 0}; };
    frame.log = [this](std::string_view line) { log.emplace_back(line); };
    add_routes(run);
  }

  void add_routes(const std::filesystem::path& run) {
    auto& routes = frame.routes;
    routes.get.push_back({"/api/status", web::PathMatch::exact, [](web::Handler& handler, const web::RouteRequest&) {
                            handler.send_json(Json{{"state", "idle"}});
                          }});
    routes.get.push_back({"/api/discovery/status", web::PathMatch::exact,
                          [](web::Handler& handler, const web::RouteRequest& request) {
                            handler.send_json(Json{{"ids", web::query_values(request.query, "id")}});
                          }});
    routes.get.push_back({"/api/events", web::PathMatch::exact, [](web::Handler& handler, const web::RouteRequest& request) {
                            handler.serve_events(request.query, [](std::int64_t since, double) {
                              skymeter::runs::EventRecord event;
                              event.id = since == INT64_MAX ? since : since + 1;
                              event.event = "status";
                              event.data = std::make_shared<const std::string>("{\"state\":\"idle\"}");
                              return std::vector<skymeter::runs::EventRecord>{event};
                            });
                          }});
    routes.get.push_back({"/api/reports/", web::PathMatch::prefix,
                          [run](web::Handler& handler, const web::RouteRequest& request) {
                            handler.serve_report(request.path, [run](const std::string& run_id) {
                              if (run_id != RUN_ID) skymeter::throw_not_found("Report not found");
                              return skymeter::platform::OpenFolder(run);
                            });
                          }});
    routes.put.push_back({"/api/config", web::PathMatch::exact, [](web::Handler& handler, const web::RouteRequest& request) {
                            handler.send_json(request.body);
                          }});
    routes.post.push_back({"/api/run", web::PathMatch::exact, [](web::Handler& handler, const web::RouteRequest& request) {
                             handler.send_json(Json{{"ok", true}, {"members", request.body.size()}}, 202);
                           }});
    routes.post.push_back({"/api/update/install", web::PathMatch::exact,
                           [](web::Handler& handler, const web::RouteRequest&) {
                             handler.send_json(Json{{"bytes", handler.body_text().size()}});
                           }});
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

std::size_t header_length(std::string_view head, std::string_view name) {
  std::size_t start = head.find("\r\n");
  while (start != std::string_view::npos && start + 2 < head.size()) {
    const std::size_t end = head.find("\r\n", start + 2);
    const std::string_view line = head.substr(start + 2, end - start - 2);
    if (line.size() > name.size() + 2 && line.substr(0, name.size()) == name && line.substr(name.size(), 2) == ": ") {
      return std::stoul(std::string(line.substr(name.size() + 2)));
    }
    start = end;
  }
  return std::string_view::npos;
}

void check_reply(const std::string& reply, const std::vector<std::string>& log, bool head_request) {
  for (const std::string& line : log) {
    if (line.empty() || line.back() != '\n' || line.find_first_of("\r\n") != line.size() - 1) {
      fail(TARGET, "an access line is not one line", line);
    }
  }
  if (reply.empty()) return;
  if (reply.size() < 13 || reply.compare(0, 9, "HTTP/1.0 ") != 0) fail(TARGET, "no HTTP/1.0 status line", reply);
  switch (std::stoi(reply.substr(9, 3))) {
    case 200: case 202: case 400: case 403: case 404: case 409: case 431: case 500: case 501: break;
    default: fail(TARGET, "a status the service never sends", reply);
  }
  const std::size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (reply.size() < REPLY_LIMIT) fail(TARGET, "the reply head does not end", reply);
    return;
  }
  const std::string_view head = std::string_view(reply).substr(0, end + 2);
  for (std::size_t index = 0; index < head.size(); ++index) {
    const bool pair = head[index] == '\r' && index + 1 < head.size() && head[index + 1] == '\n';
    if (pair) {
      ++index;
    } else if (head[index] == '\r' || head[index] == '\n') {
      fail(TARGET, "a bare line end inside the reply head", reply);
    }
  }
  const std::size_t length = header_length(head, "Content-Length");
  // A HEAD request gets the head of its reply alone, Content-Length included (unless its head was
  // too broken to be read as HEAD).
  const std::size_t body = reply.size() - end - 4;
  // Error pages may quote the request, so only a body that is a whole outside file shows a leak.
  if (std::string_view(reply).substr(end + 4) == OUTSIDE_TEXT) fail(TARGET, "a reply carries a file from outside", reply);
  if (length != std::string_view::npos && body != length && !(head_request && body == 0)) {
    fail(TARGET, "the body is not as long as Content-Length says", reply);
  }
}

void check_target_helpers(std::string_view text) {
  const web::TargetParts parts = web::split_target(text);
  if (parts.path.size() + parts.query.size() > text.size()) fail(TARGET, "split_target made the target longer");
  const std::string decoded = web::decode_path(parts.path);
  if (!skymeter::is_valid_utf8(decoded)) fail(TARGET, "decode_path gave text that is not UTF-8", decoded);
  for (const char* key : {"id", "since"}) {
    for (const std::string& value : web::query_values(parts.query, key)) {
      if (value.empty() || !skymeter::is_valid_utf8(value)) fail(TARGET, "a query value is empty or not UTF-8", value);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& fixed = fixture();
  const std::string_view input = skymeter::fuzzing::input_text(data, size);
  fixed.log.clear();
  web::MemoryStream stream{std::string(input)};
  stream.close_after(REPLY_LIMIT);
  // A failure that escaped here would end the whole console, since nothing above a connection catches it.
  web::Handler(fixed.frame, stream, "127.0.0.1").handle();
  if (std::getenv("SKYMETER_FUZZ_SHOW") != nullptr) std::fprintf(stderr, "%s\n", stream.output().c_str());
  if (!stream.finished()) fail(TARGET, "the connection was not finished", stream.output());
  check_reply(stream.output(), fixed.log, input.starts_with("HEAD "));

  // The request-target as the head would carry it: the first line's second word.
  std::string_view target = input.substr(0, input.find_first_of("\r\n"));
  if (const std::size_t blank = target.find(' '); blank != std::string_view::npos) target.remove_prefix(blank + 1);
  target = target.substr(0, target.find(' '));
  check_target_helpers(target);
  return 0;
}
