// The three discovery routes through the request handler: statuses per method and error kind,
// the first query value of the id, and a whole job started, read and cancelled over the routes.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "frame_harness.hpp"
#include "network/discovery.hpp"
#include "runs/run_manager.hpp"
#include "support/private_namespace.hpp"
#include "support/temp_folder.hpp"
#include "web/routes.hpp"

namespace skymeter::web {
namespace {

using testing::FrameHarness;
using testing::json_request;
using testing::ParsedReply;
using testing::request_text;

constexpr const char* not_found_reply = R"({"error":"Discovery job not found"})";

class DiscoveryRoutes : public ::testing::Test {
 protected:
  DiscoveryRoutes() : manager_(services()) { harness_.frame.routes = api_routes(manager_); }

  runs::ManagerServices services() {
    runs::ManagerServices services;
    services.paths.REPORTS_ROOT = folder_ / "reports";
    services.load_config = [] { return Json{{"iperf2_binary", "iperf"}}; };
    services.detect_capabilities = [](const Json&) { return Json::object(); };
    return services;
  }

  ParsedReply get(const std::string& target) { return harness_.exchange(request_text("GET", target)).reply; }
  ParsedReply post(const std::string& path, const std::string& body) {
    return harness_.exchange(json_request("POST", path, body)).reply;
  }

  skymeter::testing::TempFolder folder_;
  runs::RunManager manager_;
  FrameHarness harness_;
};

struct RouteCase {
  const char* name;
  const char* method;
  std::string target;
  std::string body;
  const char* status_line;
  std::string reply;
};

TEST_F(DiscoveryRoutes, UnknownJobsAndRefusedNetworksGetTheStatusOfTheirMethod) {
  const RouteCase cases[] = {
      {"status without a query", "GET", "/api/discovery/status", "", "HTTP/1.0 404 Not Found", not_found_reply},
      {"status with an empty id", "GET", "/api/discovery/status?id=", "", "HTTP/1.0 404 Not Found", not_found_reply},
      {"status of no job", "GET", "/api/discovery/status?id=0123456789abcdef0123456789abcdef", "",
       "HTTP/1.0 404 Not Found", not_found_reply},
      {"cancel without an id", "POST", "/api/discovery/cancel", "{}", "HTTP/1.0 400 Bad Request", not_found_reply},
      {"cancel of no job", "POST", "/api/discovery/cancel", R"({"id":"0123456789abcdef0123456789abcdef"})",
       "HTTP/1.0 400 Bad Request", not_found_reply},
      {"start without a network", "POST", "/api/discovery/start", "{}", "HTTP/1.0 400 Bad Request",
       R"({"error":"'' does not appear to be an IPv4 or IPv6 network"})"},
      {"start with no network", "POST", "/api/discovery/start", R"({"network":"abc"})", "HTTP/1.0 400 Bad Request",
       R"({"error":"'abc' does not appear to be an IPv4 or IPv6 network"})"},
      {"start with 512 addresses", "POST", "/api/discovery/start", R"({"network":"10.0.0.0/23"})",
       "HTTP/1.0 400 Bad Request",
       R"({"error":"Discovery network must be an IPv4 subnet containing no more than 256 addresses"})"},
  };
  for (const RouteCase& row : cases) {
    SCOPED_TRACE(row.name);
    ParsedReply reply = std::string(row.method) == "GET" ? get(row.target) : post(row.target, row.body);
    EXPECT_EQ(reply.status_line, row.status_line);
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(reply.body, row.reply);
  }
}

TEST_F(DiscoveryRoutes, StartedJobIsReadByTheFirstIdOfTheQueryAndCancelledWhenFinished) {
  // Only the namespace's loopback link is up, so the probes of 127.0.0.1 meet no service of the machine.
  skymeter::testing::PrivateNamespace loopback("routes");
  if (!loopback.made() || !loopback.run_ip({"link", "set", "lo", "up"})) GTEST_SKIP() << loopback.problem();
  loopback.inside([this] {
    ParsedReply started = post("/api/discovery/start", R"({"network":"127.0.0.1","ports":["8080"]})");
    ASSERT_EQ(started.status_line, "HTTP/1.0 202 Accepted");
    Json job = parse_json(started.body);
    const std::string id = job["id"];
    EXPECT_EQ(job["network"], "127.0.0.1/32");
    EXPECT_EQ(to_wire_json(job["ports"]), "[5001,5201,8080]");

    // The empty first value is dropped, so the id is the next one; a later one is not looked at.
    const std::string target = "/api/discovery/status?id=&id=" + id + "&id=other";
    Json reply;
    for (int attempt = 0; attempt < 1000; ++attempt) {
      ParsedReply status = get(target);
      ASSERT_EQ(status.status_line, "HTTP/1.0 200 OK");
      reply = parse_json(status.body);
      if (reply["state"] == "complete") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string finished = R"({"id":")" + id +
                                 R"(","state":"complete","network":"127.0.0.1/32","ports":[5001,5201,8080],)"
                                 R"("total":1,"completed":1,"results":[)"
                                 R"({"address":"127.0.0.1","reachable":true,"iperf":[]}]})";
    EXPECT_EQ(to_wire_json(reply), finished);

    ParsedReply cancelled = post("/api/discovery/cancel", R"({"id":")" + id + R"("})");
    EXPECT_EQ(cancelled.status_line, "HTTP/1.0 200 OK");
    EXPECT_EQ(cancelled.body, R"({"ok":true})");
    EXPECT_EQ(get("/api/discovery/status?id=" + id).body, finished);
  });
}

}  // namespace
}  // namespace skymeter::web
