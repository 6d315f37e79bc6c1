// The API guide docs/api.md held against the console: every route has an example in it, and every
// example's curl command, run as written against the built console, gets the reply the guide shows.
//
// How the examples are found: a fenced "sh" block that holds a curl command is one example, and the
// fenced "http" block after it is its reply (status line, the headers the guide shows, an empty line,
// the body). A "sh" block without curl (`iperf3 -s`) is the reader's own step: this test starts its
// own iPerf 3 server instead.
//
// How a command is run: with /bin/sh in an empty folder of its own, as written but for these
// rewrites of the guide's fixed numbers: "127.0.0.1:8080" becomes the console's address, the port
// 5201 that of the test's iPerf 3 server and the port 5202 another free port. The shell variables
// RUN_ID (the `run_id` of the last POST "/api/run" reply) and JOB_ID (the `id` of the last POST
// "/api/discovery/start" reply) are set as a reader would set them. After POST "/api/run" and
// POST "/api/stop" the test waits until no test is active, and after a discovery start until the
// job has ended, as the guide tells the reader to. POST "/api/system/shutdown" runs last. The
// console's HTTPS requests go to a proxy address where nothing listens, so the public server
// refresh fails on this machine instead of reaching the list service. The discovery examples run
// once more without the port rewrites, against a console and an iPerf 3 server on port 5201 inside
// a network namespace of the test's own, and there the engine kind must be the guide's too.
//
// How a reply is matched: the status line is equal; every header the guide shows is there with the
// same value (the guide's sample run id read as the real one); the body by its type:
// - JSON, member by member: an object has the guide's members in the guide's order and no others,
//   unless the guide's object holds the member "...", which lets further members stand anywhere; a
//   list has as many elements, each matched in turn, unless the guide's last element is "...", which
//   lets the list have any length, its first elements matched against the guide's. A text matches any
//   text, but for the members named in EXACT_TEXT_MEMBERS, whose texts must be equal (a "queued" job
//   may already be "running"); a number any
//   number; true, false and null only themselves. Times, ids, addresses and figures thus vary freely.
// - An event stream: the guide's events (lines "..." between them are skipped) appear in the reply in
//   the same order, each with an id, the same event name and data that match as JSON above; the
//   reply may hold further events between them.
// - Any other body begins with the guide's body text; without one, the reply's body is not empty.
// A body that curl saves (-o, -O) is read from the file it wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/regex.hpp"
#include "console_process.hpp"
#include "engine_fixtures.hpp"
#include "runs/run_manager.hpp"
#include "support/private_namespace.hpp"
#include "support/temp_folder.hpp"
#include "web/routes.hpp"

namespace skymeter::web {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

constexpr std::string_view ELISION = "...";

// The members whose texts are the console's own fixed words and messages, compared exactly.
using MemberNames = std::set<std::string, std::less<>>;
const MemberNames EXACT_TEXT_MEMBERS = {"message", "product", "state"};
// Beside those, the engine kind that a discovery names, which follows from the port: compared where the
// guide's ports are not rewritten.
const MemberNames EXACT_TEXT_MEMBERS_WITH_ENGINE = {"message", "product", "state", "engine"};

// A job the guide shows "queued" may already be "running" when its reply is made: the worker starts
// before the reply, and the guide says so.
bool state_moved_on(std::string_view member, const Json& guide, const Json& reply) {
  return member == "state" && guide == "queued" && reply == "running";
}

std::filesystem::path guide_path() { return std::filesystem::path(SKYMETER_DOCS_DIR) / "api.md"; }

// ---- Reading the guide ----

struct FencedBlock {
  std::string info;
  std::vector<std::string> lines;
  std::size_t line_number = 0;  // of the opening fence, from 1
};

// The fenced blocks of a Markdown text; a block indented inside a list item loses that indentation.
std::vector<FencedBlock> fenced_blocks(const std::string& markdown) {
  std::vector<FencedBlock> blocks;
  const std::vector<std::string> lines = testing::text_lines(markdown);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::string& line = lines[index];
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos || line.compare(indent, 3, "```") != 0) continue;
    FencedBlock block;
    block.info = line.substr(indent + 3);
    block.line_number = index + 1;
    for (++index; index < lines.size(); ++index) {
      const std::string& inner = lines[index];
      const std::size_t start = std::min(inner.find_first_not_of(' '), inner.size());
      if (inner.compare(start, std::string::npos, "```") == 0) break;
      block.lines.push_back(inner.substr(std::min(indent, start)));
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

struct GuideReply {
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct GuideExample {
  std::string command;
  std::size_t line_number = 0;
  std::string method;
  std::string path;  // without the query
  GuideReply reply;
};

std::string joined(const std::vector<std::string>& lines, std::size_t from) {
  std::string text;
  for (std::size_t index = from; index < lines.size(); ++index) {
    if (index > from) text += "\n";
    text += lines[index];
  }
  return text;
}

GuideReply reply_of(const FencedBlock& block) {
  GuideReply reply;
  if (block.lines.empty()) return reply;
  reply.status_line = block.lines.front();
  std::size_t index = 1;
  for (; index < block.lines.size() && !block.lines[index].empty(); ++index) {
    const std::string& line = block.lines[index];
    const std::size_t colon = line.find(": ");
    reply.headers.emplace_back(line.substr(0, colon), colon == std::string::npos ? "" : line.substr(colon + 2));
  }
  reply.body = index < block.lines.size() ? joined(block.lines, index + 1) : "";
  return reply;
}

// The method and path a curl command asks for: -X names the method, a body makes it a POST.
void read_request_line(GuideExample& example) {
  static const Regex method_pattern(R"((?:^|\s)-X\s+([A-Z]+))");
  static const Regex data_pattern(R"((?:^|\s)(?:-d|--data)\s)");
  static const Regex url_pattern(R"(http://[^/\s'"]+([^\s'"?]*))");
  if (auto method = method_pattern.search(example.command)) {
    example.method = std::string(*method->group(1));
  } else {
    example.method = data_pattern.search(example.command) ? "POST" : "GET";
  }
  if (auto url = url_pattern.search(example.command)) {
    example.path = url->group(1)->empty() ? std::string("/") : std::string(*url->group(1));
  }
}

struct Guide {
  std::vector<GuideExample> examples;
  std::vector<std::string> problems;
};

Guide read_guide(const std::string& markdown) {
  Guide guide;
  const std::vector<FencedBlock> blocks = fenced_blocks(markdown);
  for (std::size_t index = 0; index < blocks.size(); ++index) {
    const FencedBlock& block = blocks[index];
    if (block.info != "sh") continue;
    const auto curl_lines = std::count_if(block.lines.begin(), block.lines.end(),
                                          [](const std::string& line) { return line.starts_with("curl "); });
    if (curl_lines == 0) continue;
    const std::string where = "the example at line " + std::to_string(block.line_number);
    if (curl_lines > 1 || !block.lines.front().starts_with("curl ")) {
      guide.problems.push_back(where + " must be one curl command");
      continue;
    }
    if (index + 1 == blocks.size() || blocks[index + 1].info != "http") {
      guide.problems.push_back(where + " has no reply block after it");
      continue;
    }
    GuideExample example;
    example.command = joined(block.lines, 0);
    example.line_number = block.line_number;
    example.reply = reply_of(blocks[index + 1]);
    read_request_line(example);
    guide.examples.push_back(std::move(example));
  }
  return guide;
}

Guide the_guide() {
  std::ifstream file(guide_path(), std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + guide_path().string());
  return read_guide(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
}

// ---- Matching replies ----

bool is_elision(const Json& value) { return value.is_string() && value.get_ref<const std::string&>() == ELISION; }

std::string kind_of(const Json& value) {
  if (value.is_object()) return "an object";
  if (value.is_array()) return "a list";
  if (value.is_string()) return "a text";
  if (value.is_boolean()) return "true or false";
  if (value.is_number()) return "a number";
  return "null";
}

// Where the reply differs from the guide's example, as a sentence; empty when it matches. The texts
// of the members named in `exact` must be equal.
std::string json_difference(const Json& guide, const Json& reply, const std::string& where = "the body",
                            std::string_view member = {}, const MemberNames& exact = EXACT_TEXT_MEMBERS) {
  if (guide.is_object()) {
    if (!reply.is_object()) return where + " is " + kind_of(reply) + ", not an object";
    const bool open = guide.contains(std::string(ELISION));
    std::size_t shown = 0;
    auto position = reply.begin();
    for (const auto& [name, value] : guide.items()) {
      if (name == ELISION) continue;
      ++shown;
      auto found = position;
      while (found != reply.end() && found.key() != name) ++found;
      if (found == reply.end()) {
        return reply.contains(name) ? where + " has \"" + name + "\" out of the guide's order"
                                    : where + " has no member \"" + name + "\"";
      }
      if (std::string difference = json_difference(value, found.value(), where + "." + name, name, exact);
          !difference.empty()) {
        return difference;
      }
      position = std::next(found);
    }
    if (!open && reply.size() != shown) {
      for (const auto& [name, value] : reply.items()) {
        if (!guide.contains(name)) return where + " has the member \"" + name + "\" that the guide does not show";
      }
    }
    return {};
  }
  if (guide.is_array()) {
    if (!reply.is_array()) return where + " is " + kind_of(reply) + ", not a list";
    const bool open = !guide.empty() && is_elision(guide.back());
    const std::size_t shown = open ? guide.size() - 1 : guide.size();
    if (!open && reply.size() != shown) {
      return where + " has " + std::to_string(reply.size()) + " elements, the guide " + std::to_string(shown);
    }
    for (std::size_t index = 0; index < std::min(shown, reply.size()); ++index) {
      if (std::string difference =
              json_difference(guide[index], reply[index], where + "[" + std::to_string(index) + "]", member, exact);
          !difference.empty()) {
        return difference;
      }
    }
    return {};
  }
  if (guide.is_string()) {
    if (!reply.is_string()) return where + " is " + kind_of(reply) + ", not a text";
    if (exact.contains(member) && guide != reply && !state_moved_on(member, guide, reply)) {
      return where + " is " + to_wire_json(reply) + ", the guide says " + to_wire_json(guide);
    }
    return {};
  }
  if (guide.is_boolean() || guide.is_null()) {
    if (guide != reply) return where + " is " + to_wire_json(reply) + ", the guide says " + to_wire_json(guide);
    return {};
  }
  if (!reply.is_number()) return where + " is " + kind_of(reply) + ", not a number";
  return {};
}

struct StreamEvent {
  bool has_id = false;
  std::string event;
  Json data;
};

// The events of an event-stream text: blocks between empty lines; comments and "..." are skipped.
std::vector<StreamEvent> stream_events(const std::string& body) {
  std::vector<StreamEvent> events;
  std::optional<StreamEvent> current;
  for (const std::string& line : testing::text_lines(body + "\n\n")) {
    if (line.empty() || line == ELISION) {
      if (current) events.push_back(std::move(*current));
      current.reset();
      continue;
    }
    if (line.starts_with(":")) continue;
    if (!current) current.emplace();
    if (line.starts_with("id: ")) current->has_id = true;
    if (line.starts_with("event: ")) current->event = line.substr(7);
    if (line.starts_with("data: ")) current->data = parse_json(line.substr(6));
  }
  return events;
}

std::string stream_difference(const std::string& guide_body, const std::string& reply_body) {
  const std::vector<StreamEvent> wanted = stream_events(guide_body);
  const std::vector<StreamEvent> received = stream_events(reply_body);
  std::size_t next = 0;
  for (std::size_t index = 0; index < wanted.size(); ++index) {
    std::string closest;
    for (; next < received.size(); ++next) {
      if (received[next].event != wanted[index].event || !received[next].has_id) continue;
      closest = json_difference(wanted[index].data, received[next].data, "the data");
      if (closest.empty()) break;
    }
    if (next == received.size()) {
      return "the stream has no \"" + wanted[index].event + "\" event like the guide's event " +
             std::to_string(index + 1) + (closest.empty() ? "" : " (" + closest + ")");
    }
    ++next;
  }
  return {};
}

// ---- Running the examples ----

struct CurlOutcome {
  int exit_status = -1;
  std::string head;
  std::string body;
  std::string error_output;
};

// Runs the command text with /bin/sh in `folder`, curl writing the reply head to a file of its own;
// through `launcher` ({"ip", "netns", "exec", name}) when one is given.
CurlOutcome run_command(const std::string& command, const std::map<std::string, std::string>& variables,
                        const std::filesystem::path& folder, const std::vector<std::string>& launcher = {}) {
  const std::filesystem::path work = folder / "work";
  std::filesystem::create_directories(work);
  const std::string head_file = (folder / "head.txt").string();
  const std::string script =
      "cd '" + work.string() + "' && curl -D '" + head_file + "' --max-time 60" + command.substr(4);

  std::vector<std::string> environment = {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                          "HOME=" + folder.string(), "LANG=C.UTF-8"};
  for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = launcher;
  arguments.insert(arguments.end(), {"/bin/sh", "-c", script});
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string output = (folder / "stdout.txt").string();
  const std::string errors = (folder / "stderr.txt").string();
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int failed = launcher.empty() ? posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data())
                                      : posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  CurlOutcome outcome;
  if (failed != 0) {
    outcome.error_output = "cannot start " + arguments.front();
    return outcome;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.head = testing::read_text(head_file);
  outcome.error_output = testing::read_text(errors);
  outcome.body = testing::read_text(output);
  // A body that curl saved in a file of its own is that file's content.
  for (const auto& entry : std::filesystem::directory_iterator(work)) outcome.body = testing::read_text(entry.path());
  std::filesystem::remove_all(work);
  return outcome;
}

// The text with every whole number (or address) of `rewrites` replaced by its value, in one pass.
std::string rewritten(const std::string& text, const std::vector<std::pair<std::string, std::string>>& rewrites) {
  std::string result;
  for (std::size_t index = 0; index < text.size();) {
    bool replaced = false;
    for (const auto& [from, to] : rewrites) {
      const bool starts_word = index == 0 || !std::isdigit(static_cast<unsigned char>(text[index - 1]));
      const std::size_t end = index + from.size();
      const bool ends_word = end >= text.size() || !std::isdigit(static_cast<unsigned char>(text[end]));
      if (starts_word && ends_word && text.compare(index, from.size(), from) == 0) {
        result += to;
        index = end;
        replaced = true;
        break;
      }
    }
    if (!replaced) result += text[index++];
  }
  return result;
}

std::vector<std::pair<std::string, std::string>> head_lines(const std::string& head) {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string text = head;
  std::erase(text, '\r');
  for (const std::string& line : testing::text_lines(text)) {
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  return headers;
}

std::string header_value(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [header, value] : headers) {
    if (std::equal(header.begin(), header.end(), name.begin(), name.end(),
                   [](char left, char right) { return std::tolower(left) == std::tolower(right); })) {
      return value;
    }
  }
  return {};
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Where the outcome differs from the guide's reply; empty when it matches.
std::string reply_difference(const GuideReply& guide, const CurlOutcome& outcome, const std::string& sample_run_id,
                             const std::string& run_id, const MemberNames& exact = EXACT_TEXT_MEMBERS) {
  std::string head = outcome.head;
  std::erase(head, '\r');
  const std::vector<std::string> head_text = testing::text_lines(head);
  if (head_text.empty()) return "no reply: " + outcome.error_output;
  if (head_text.front() != guide.status_line) {
    return "the status line is \"" + head_text.front() + "\", the guide says \"" + guide.status_line + "\"";
  }
  const auto headers = head_lines(outcome.head);
  for (const auto& [name, value] : guide.headers) {
    const std::string expected = replace_all(value, sample_run_id, run_id);
    const std::string actual = header_value(headers, name);
    if (actual != expected) return "the header " + name + " is \"" + actual + "\", the guide says \"" + expected + "\"";
  }
  const std::string type = header_value(headers, "Content-Type");
  // An event stream has no end: its example ends curl with a time limit (status 28).
  const bool stream = type.starts_with("text/event-stream");
  if (outcome.exit_status != 0 && !(stream && outcome.exit_status == 28)) {
    return "curl ended with " + std::to_string(outcome.exit_status) + ": " + outcome.error_output;
  }
  try {
    if (type.starts_with("application/json") && !guide.body.empty()) {
      return json_difference(parse_json(guide.body), parse_json(outcome.body), "the body", {}, exact);
    }
    if (stream) return stream_difference(guide.body, outcome.body);
  } catch (const std::exception& error) {
    return std::string("a body does not read as JSON: ") + error.what();
  }
  if (guide.body.empty()) return outcome.body.empty() ? "the body is empty" : "";
  if (!outcome.body.starts_with(guide.body)) return "the body does not begin with the guide's text";
  return {};
}

// ---- The tests ----

struct MatchCase {
  const char* name;
  const char* guide;
  const char* reply;
  bool matches;
};

TEST(ApiGuide, JsonRepliesMatchByMembersAndShape) {
  const MatchCase cases[] = {
      {"same record", R"({"ok":true,"run_id":"a"})", R"({"ok":true,"run_id":"a"})", true},
      {"texts vary", R"({"run_id":"a","started_at_utc":"x"})", R"({"run_id":"b","started_at_utc":"y"})", true},
      {"numbers vary", R"({"elapsed_s":3.01,"pid":1})", R"({"elapsed_s":4,"pid":2})", true},
      {"a missing member", R"({"ok":true,"run_id":"a"})", R"({"ok":true})", false},
      {"a member more", R"({"ok":true})", R"({"ok":true,"run_id":"a"})", false},
      {"a member more where the guide leaves some out", R"({"ok":true,"...":"..."})", R"({"run_id":"a","ok":true})",
       true},
      {"members out of order", R"({"ok":true,"run_id":"a"})", R"({"run_id":"a","ok":true})", false},
      {"shown members out of order also where some are left out", R"({"b":1,"a":1,"...":"..."})",
       R"({"a":1,"c":1,"b":1})", false},
      {"a text for a number", R"({"port":5201})", R"({"port":"5201"})", false},
      {"a number for a text", R"({"run_id":"a"})", R"({"run_id":1})", false},
      {"another state", R"({"state":"completed"})", R"({"state":"failed"})", false},
      {"another message", R"({"message":"Stop requested"})", R"({"message":"No managed iPerf process is running"})",
       false},
      {"another truth value", R"({"active":false})", R"({"active":true})", false},
      {"a value for null", R"({"manager":null})", R"({"manager":"apt-get"})", false},
      {"a list of another length", R"({"missing":[]})", R"({"missing":["iperf2"]})", false},
      {"an open list of any length", R"({"ports":[5001,5201,"..."]})", R"({"ports":[5001,5201,40000]})", true},
      {"an empty open list", R"({"interfaces":[{"name":"eth0"},"..."]})", R"({"interfaces":[]})", true},
      {"an element of another shape", R"({"interfaces":[{"name":"eth0"},"..."]})", R"({"interfaces":[{"id":"eth0"}]})",
       false},
      {"a nested member missing", R"({"status":{"state":"idle","active":false}})", R"({"status":{"state":"idle"}})",
       false},
  };
  for (const MatchCase& row : cases) {
    EXPECT_EQ(json_difference(parse_json(row.guide), parse_json(row.reply)).empty(), row.matches) << row.name;
  }
}

TEST(ApiGuide, EventStreamsMatchTheGuidesEventsInOrder) {
  const std::string guide = "id: 1\nevent: reset\ndata: {\"run_id\":\"a\",\"...\":\"...\"}\n\n...\n\n"
                            "id: 9\nevent: complete\ndata: {\"state\":\"completed\"}";
  const std::string whole = "id: 4\nevent: reset\ndata: {\"run_id\":\"b\",\"request\":{}}\n\n"
                            "id: 5\nevent: raw\ndata: {\"line\":\"x\"}\n\n: heartbeat\n\n"
                            "id: 6\nevent: complete\ndata: {\"state\":\"completed\"}\n\n";
  EXPECT_EQ(stream_difference(guide, whole), "");
  const std::string reversed = "id: 6\nevent: complete\ndata: {\"state\":\"completed\"}\n\n"
                               "id: 7\nevent: reset\ndata: {\"run_id\":\"b\"}\n\n";
  EXPECT_NE(stream_difference(guide, reversed), "");
  const std::string failed = "id: 4\nevent: reset\ndata: {\"run_id\":\"b\"}\n\n"
                             "id: 6\nevent: complete\ndata: {\"state\":\"failed\"}\n\n";
  EXPECT_NE(stream_difference(guide, failed), "");
}

TEST(ApiGuide, CommandsGetTheTestsAddressAndPortsAsWholeNumbers) {
  const std::vector<std::pair<std::string, std::string>> rewrites = {
      {"127.0.0.1:8080", "127.0.0.1:40001"}, {"5201", "45202"}, {"5202", "40003"}};
  EXPECT_EQ(rewritten("curl http://127.0.0.1:8080/api/run -d '{\"port\": 5201, \"x\": 15201, \"y\": 5202}'", rewrites),
            "curl http://127.0.0.1:40001/api/run -d '{\"port\": 45202, \"x\": 15201, \"y\": 40003}'");
}

// A run manager that touches nothing, only for the route table.
runs::ManagerServices idle_services(const std::filesystem::path& folder) {
  runs::ManagerServices services;
  services.paths.REPORTS_ROOT = folder / "reports";
  services.load_config = [] { return Json::object(); };
  services.detect_capabilities = [](const Json&) { return Json::object(); };
  return services;
}

TEST(ApiGuide, EveryRouteHasAnExampleAndEveryExampleARoute) {
  const Guide guide = the_guide();
  for (const std::string& problem : guide.problems) ADD_FAILURE() << problem;
  ASSERT_FALSE(guide.examples.empty());

  skymeter::testing::TempFolder folder;
  runs::RunManager manager(idle_services(folder.path()));
  const RouteTable table = api_routes(manager);
  std::vector<std::pair<std::string, Route>> routes;
  for (const Route& route : table.get) routes.emplace_back("GET", route);
  for (const Route& route : table.put) routes.emplace_back("PUT", route);
  for (const Route& route : table.post) routes.emplace_back("POST", route);
  // The browser interface files are served by the frame before the table.
  routes.emplace_back("GET", Route{"/", PathMatch::exact, nullptr});
  routes.emplace_back("GET", Route{"/index.html", PathMatch::exact, nullptr});
  routes.emplace_back("GET", Route{"/static/", PathMatch::prefix, nullptr});

  const auto serves = [](const std::pair<std::string, Route>& route, const GuideExample& example) {
    if (route.first != example.method) return false;
    return route.second.match == PathMatch::exact ? example.path == route.second.path
                                                  : example.path.starts_with(route.second.path);
  };
  for (const auto& route : routes) {
    EXPECT_TRUE(std::any_of(guide.examples.begin(), guide.examples.end(),
                            [&](const GuideExample& example) { return serves(route, example); }))
        << route.first << " " << route.second.path << " has no example in " << guide_path();
  }
  for (const GuideExample& example : guide.examples) {
    EXPECT_TRUE(std::any_of(routes.begin(), routes.end(), [&](const auto& route) { return serves(route, example); }))
        << "the example at line " << example.line_number << " (" << example.method << " " << example.path
        << ") is no route";
  }
}

TEST(ApiGuide, EveryExampleGetsTheRepliesTheGuideShows) {
  Guide guide = the_guide();
  ASSERT_FALSE(guide.examples.empty());
  // The guide's own run id, read as the real one where a header carries it.
  std::string sample_run_id;
  for (const GuideExample& example : guide.examples) {
    if (example.method == "POST" && example.path == "/api/run" && sample_run_id.empty()) {
      sample_run_id = parse_json(example.reply.body).value("run_id", "");
    }
  }
  std::stable_partition(guide.examples.begin(), guide.examples.end(),
                        [](const GuideExample& example) { return example.path != "/api/system/shutdown"; });

  testing::Iperf3Listener listener;
  testing::ConsoleOptions options;
  // A first start, as a reader's: the console writes its own default settings.
  options.config = nullptr;
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(skymeter::testing::unused_local_port());
  options.environment = {{"https_proxy", nowhere}, {"HTTPS_PROXY", nowhere}};
  testing::Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  // The engine installation example must find nothing to install.
  ASSERT_EQ(console.json("GET", "/api/engines/install-plan")["missing"], Json::array())
      << "this test needs both iPerf engines installed";

  const std::vector<std::pair<std::string, std::string>> rewrites = {
      {"127.0.0.1:8080", "127.0.0.1:" + std::to_string(console.port())},
      {"5201", std::to_string(listener.port())},
      {"5202", std::to_string(skymeter::testing::unused_local_port())},
  };
  std::map<std::string, std::string> variables = {{"RUN_ID", ""}, {"JOB_ID", ""}};
  const auto no_test_active = [&console] { return console.json("GET", "/api/status").value("active", true) == false; };

  skymeter::testing::TempFolder folder;
  for (const GuideExample& example : guide.examples) {
    SCOPED_TRACE("the example at line " + std::to_string(example.line_number) + ": " + example.command);
    const CurlOutcome outcome = run_command(rewritten(example.command, rewrites), variables, folder.path());
    EXPECT_EQ(reply_difference(example.reply, outcome, sample_run_id, variables["RUN_ID"]), "")
        << "the reply:\n" << outcome.head << outcome.body.substr(0, 4000);

    if (example.method != "POST") continue;
    if (example.path == "/api/run" || example.path == "/api/discovery/start") {
      Json reply;
      try {
        reply = parse_json(outcome.body);
      } catch (const std::exception&) {
        reply = Json::object();
      }
      if (example.path == "/api/run") variables["RUN_ID"] = reply.value("run_id", "");
      if (example.path == "/api/discovery/start") variables["JOB_ID"] = reply.value("id", "");
    }
    if (example.path == "/api/run" || example.path == "/api/stop") {
      EXPECT_TRUE(wait_until(no_test_active, 60s)) << "the test did not end";
    }
    if (example.path == "/api/discovery/start") {
      const std::string job = variables["JOB_ID"];
      EXPECT_TRUE(wait_until(
          [&] {
            const std::string state = console.json("GET", "/api/discovery/status?id=" + job).value("state", "");
            return state != "queued" && state != "running";
          },
          30s))
          << "the discovery job did not end";
    }
  }
  EXPECT_EQ(guide.examples.back().path, "/api/system/shutdown");
  EXPECT_EQ(console.wait_for_exit(30s), 0) << "the console did not end after the shutdown example";
}

// The main test moves the guide's port 5201 elsewhere, where the console names the service by
// another engine kind; here the guide's discovery examples run on the guide's own ports.
TEST(ApiGuide, TheDiscoveryExamplesShowWhatTheConsoleFindsOnPort5201) {
  skymeter::testing::PrivateNamespace network("guide");
  if (!network.made() || !network.run_ip({"link", "set", "lo", "up"})) GTEST_SKIP() << network.problem();
  testing::Iperf3Listener server(network.launcher(), 5201);
  testing::ConsoleOptions options;
  options.launcher = network.launcher();
  testing::Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();

  const Guide guide = the_guide();
  const auto example_of = [&guide](const std::string& method, const std::string& path) -> const GuideExample* {
    for (const GuideExample& example : guide.examples) {
      if (example.method == method && example.path == path) return &example;
    }
    return nullptr;
  };
  const GuideExample* start = example_of("POST", "/api/discovery/start");
  const GuideExample* status = example_of("GET", "/api/discovery/status");
  ASSERT_TRUE(start && status);
  const std::vector<std::pair<std::string, std::string>> rewrites = {
      {"127.0.0.1:8080", "127.0.0.1:" + std::to_string(console.port())}};
  std::map<std::string, std::string> variables = {{"RUN_ID", ""}, {"JOB_ID", ""}};
  skymeter::testing::TempFolder folder;

  const CurlOutcome started = run_command(rewritten(start->command, rewrites), variables, folder.path(),
                                          network.launcher());
  ASSERT_EQ(reply_difference(start->reply, started, "", "", EXACT_TEXT_MEMBERS_WITH_ENGINE), "") << started.body;
  variables["JOB_ID"] = parse_json(started.body).value("id", "");
  CurlOutcome finished;
  ASSERT_TRUE(wait_until(
      [&] {
        finished = run_command(rewritten(status->command, rewrites), variables, folder.path(), network.launcher());
        try {
          const std::string state = parse_json(finished.body).value("state", "");
          return state != "queued" && state != "running";
        } catch (const std::exception&) {
          return false;
        }
      },
      30s))
      << finished.body;
  EXPECT_EQ(reply_difference(status->reply, finished, "", "", EXACT_TEXT_MEMBERS_WITH_ENGINE), "") << finished.body;
}

}  // namespace
}  // namespace skymeter::web
