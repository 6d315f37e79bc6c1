/*
 * Tests discovery without touching a network: first the steps that need no job (normalising a
 * subnet, listing its hosts, choosing ports, making ids), then whole jobs with fake probes. The
 * fixture hands start_discovery a DiscoverySystem of three functions that find the iperf program,
 * probe one host and start the worker, so each test decides what hosts answer and when the job
 * runs. Tests follow a job by its id through discovery_status. Jobs sit in the process-wide
 * DISCOVERY_JOBS, guarded by DISCOVERY_LOCK, where a new start replaces the earlier job.
 */
#include "network/discovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "common/regex.hpp"

namespace skymeter::network {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Json json(std::string_view text) { return parse_json(text); }
// Comparing the whole serialised text also checks the key order and that no further key, such as
// the cancel flag, slips into a reply.
std::string wire(const Json& value) { return to_wire_json(value); }

// The kind and message of the failure of `action`, or "no failure".
std::string failure_of(const std::function<void()>& action) {
  // Only Error becomes text. An exception of another type leaves the helper, so it cannot pass for
  // an expected refusal.
  try {
    action();
  } catch (const Error& error) {
    return std::string(error_kind_name(error.kind())) + ": " + error.message();
  }
  return "no failure";
}

// The message alone; failure_of puts the kind, "invalid value: ", before it. The same text answers
// subnets that are too large and every valid IPv6 network in the table.
constexpr const char* too_large = "Discovery network must be an IPv4 subnet containing no more than 256 addresses";

struct NetworkCase {
  const char* name;
  Json value;
  std::string expected;  // the normalised network, or the failure
};

// Two refusals are kept apart: text that is no network at all is quoted back in the message, while
// a valid network that cannot be scanned gets the size message. Hence "::1" gets the size message
// although it is a single address, and "::1/129" is quoted.
TEST(DiscoveryNetwork, NormalisedOrRefusedWithTheMessageOfItsKind) {
  const NetworkCase cases[] = {
      {"host bits are cleared", "192.168.1.77/24", "192.168.1.0/24"},
      {"address alone is one host", "10.0.0.5", "10.0.0.5/32"},
      {"prefix 31", "10.0.0.0/31", "10.0.0.0/31"},
      {"prefix 30", "10.0.0.1/30", "10.0.0.0/30"},
      {"net mask", "10.1.2.3/255.255.255.0", "10.1.2.0/24"},
      {"host mask", "10.1.2.3/0.0.0.255", "10.1.2.0/24"},
      {"all-ones mask", "10.1.2.3/255.255.255.255", "10.1.2.3/32"},
      {"prefix with leading zeros", "10.0.0.0/024", "10.0.0.0/24"},
      {"512 addresses", "10.0.0.0/23", std::string("invalid value: ") + too_large},
      {"mask of 512 addresses", "10.0.0.0/255.255.254.0", std::string("invalid value: ") + too_large},
      {"whole address space", "0.0.0.0/0", std::string("invalid value: ") + too_large},
      {"IPv6 host", "::1", std::string("invalid value: ") + too_large},
      {"IPv6 /128", "2001:db8::1/128", std::string("invalid value: ") + too_large},
      {"IPv6 with a zone", "fe80::1%eth0/64", std::string("invalid value: ") + too_large},
      {"empty text", "", "invalid value: '' does not appear to be an IPv4 or IPv6 network"},
      {"letters", "abc", "invalid value: 'abc' does not appear to be an IPv4 or IPv6 network"},
      {"octet above 255", "10.0.0.256/24", "invalid value: '10.0.0.256/24' does not appear to be an IPv4 or IPv6 network"},
      {"octet with a leading zero", "010.0.0.0/24",
       "invalid value: '010.0.0.0/24' does not appear to be an IPv4 or IPv6 network"},
      {"three octets", "10.0.0/24", "invalid value: '10.0.0/24' does not appear to be an IPv4 or IPv6 network"},
      {"prefix above 32", "10.0.0.0/33", "invalid value: '10.0.0.0/33' does not appear to be an IPv4 or IPv6 network"},
      {"empty prefix", "10.0.0.0/", "invalid value: '10.0.0.0/' does not appear to be an IPv4 or IPv6 network"},
      {"negative prefix", "10.0.0.0/-1", "invalid value: '10.0.0.0/-1' does not appear to be an IPv4 or IPv6 network"},
      {"two slashes", "10.0.0.0/24/8", "invalid value: '10.0.0.0/24/8' does not appear to be an IPv4 or IPv6 network"},
      {"mask with a gap", "10.0.0.0/255.0.255.0",
       "invalid value: '10.0.0.0/255.0.255.0' does not appear to be an IPv4 or IPv6 network"},
      {"blank around the text", " 10.0.0.0/24",
       "invalid value: ' 10.0.0.0/24' does not appear to be an IPv4 or IPv6 network"},
      {"IPv6 prefix above 128", "::1/129", "invalid value: '::1/129' does not appear to be an IPv4 or IPv6 network"},
      {"IPv6 with an empty zone", "fe80::1%", "invalid value: 'fe80::1%' does not appear to be an IPv4 or IPv6 network"},
      {"null", nullptr, "invalid value: 'None' does not appear to be an IPv4 or IPv6 network"},
      {"number", 5, "invalid value: '5' does not appear to be an IPv4 or IPv6 network"},
      {"list holding a network", json(R"(["10.0.0.0/24"])"),
       "invalid value: '['10.0.0.0/24']' does not appear to be an IPv4 or IPv6 network"},
  };
  for (const NetworkCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::string outcome;
    std::string failure = failure_of([&] { outcome = discovery_network(row.value).text(); });
    // `outcome` is filled only when nothing was thrown, so the row compares either the network or
    // the failure, and one expected text serves both.
    EXPECT_EQ(failure == "no failure" ? outcome : failure, row.expected);
  }
}

struct HostsCase {
  const char* name;
  const char* network;
  std::size_t count;
  const char* first;
  const char* last;
};

TEST(NetworkHosts, AllButTheNetworkAndBroadcastAddresses) {
  const HostsCase cases[] = {
      {"/24", "192.168.1.77/24", 254, "192.168.1.1", "192.168.1.254"},
      {"/25 upper half", "192.168.1.200/25", 126, "192.168.1.129", "192.168.1.254"},
      {"/30", "10.0.0.0/30", 2, "10.0.0.1", "10.0.0.2"},
      {"/31 gives both", "10.0.0.0/31", 2, "10.0.0.0", "10.0.0.1"},
      {"/32 gives itself", "10.0.0.5", 1, "10.0.0.5", "10.0.0.5"},
      {"top of the address space", "255.255.255.0/24", 254, "255.255.255.1", "255.255.255.254"},
  };
  for (const HostsCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> hosts = network_hosts(discovery_network(row.network));
    // ASSERT rather than EXPECT, because front() and back() below must not be called on an empty
    // list.
    ASSERT_EQ(hosts.size(), row.count);
    EXPECT_EQ(hosts.front(), row.first);
    EXPECT_EQ(hosts.back(), row.last);
    EXPECT_TRUE(std::is_sorted(hosts.begin(), hosts.end(), [](const std::string& left, const std::string& right) {
      return discovery_network(left).address < discovery_network(right).address;
    }));
  }
}

struct PortsCase {
  const char* name;
  Json ports;
  std::vector<int> expected;
};

// Valid entries are merged with the defaults 5001 and 5201, repeats are dropped, the list is
// sorted and the lowest twelve are kept. The cut comes after the merge, so the defaults have no
// priority: 1 to 13 plus the two defaults make fifteen ports, and 13, 5001 and 5201 fall away.
TEST(DiscoveryPorts, DigitTextsAndNumbersWithTheDefaultPortsSortedAndCut) {
  // Unusable entries are skipped without an error, and a value that is no list leaves just the
  // defaults. A text must consist of ASCII digits alone, and one too long for 64 bits has to be
  // dropped like any other port out of range. The value true does not count as port 1.
  const PortsCase cases[] = {
      {"empty list", Json::array(), {5001, 5201}},
      {"number and text", json(R"([80, "443"])"), {80, 443, 5001, 5201}},
      {"leading zeros", json(R"(["0080"])"), {80, 5001, 5201}},
      {"repeats, signs, fractions, booleans and out-of-range values",
       json(R"(["5201", 5201, "x", -1, 0, 65536, 1.5, true])"),
       {5001, 5201}},
      {"digits beyond 64 bits", json(R"(["99999999999999999999999"])"), {5001, 5201}},
      {"text with blanks", json(R"([" 80", "80 "])"), {5001, 5201}},
      {"non-ASCII digits", json(R"(["٨٠"])"), {5001, 5201}},
      {"null entry and nested list", json(R"([null, [80]])"), {5001, 5201}},
      {"highest port", json(R"([65535])"), {5001, 5201, 65535}},
      {"twelve below 5001 push out both defaults", json("[1,2,3,4,5,6,7,8,9,10,11,12,13]"),
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"eleven between the defaults push out 5201",
       json("[5002,5003,5004,5005,5006,5007,5008,5009,5010,5011,5012]"),
       {5001, 5002, 5003, 5004, 5005, 5006, 5007, 5008, 5009, 5010, 5011, 5012}},
      {"a text is no list", "80", {5001, 5201}},
      {"an object is no list", json(R"({"port": 80})"), {5001, 5201}},
  };
  for (const PortsCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(discovery_ports(row.ports), row.expected);
  }
}

TEST(DiscoveryJobId, HexOfAVersionFourUuid) {
  // Thirty-two hex digits without dashes: the thirteenth is the version, 4, and the seventeenth
  // holds the variant bits, so it is 8, 9, a or b.
  Regex form("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
  std::set<std::string> seen;
  for (int index = 0; index < 20; ++index) {
    std::string id = new_discovery_job_id();
    EXPECT_TRUE(form.full_match(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 20u);
}

// Jobs with fake probes. Worker threads are the test's own, so that each test waits for its jobs
// to end; a deferred worker runs only when the test says.
class DiscoveryJobs : public ::testing::Test {
 protected:
  // The flags are set before the joins, because a probe that waits for its flag would hold up its
  // worker and with it the join. The inner block releases the lock first, since a worker waiting
  // for the lock could not end while this thread held it and waited for the worker.
  void TearDown() override {
    {
      std::lock_guard lock(DISCOVERY_LOCK);
      for (const auto& [id, job] : DISCOVERY_JOBS) job->cancel->set();
    }
    for (std::thread& thread : threads_) thread.join();
  }

  // The functions capture the fixture, not copies of its switches, so defer_, resolve_fails_ and
  // worker_start_fails_ take effect at the moment a function is called, even on a system built
  // earlier.
  DiscoverySystem system(HostProbe probe) {
    return {
        [this](std::string_view configured) -> std::vector<std::string> {
          // Recorded before the possible throw, so failed lookups are in the list too.
          resolved_.push_back(std::string(configured));
          if (resolve_fails_) throw_not_found("iPerf 2 binary not found: " + std::string(configured));
          return {"/usr/bin/iperf"};
        },
        std::move(probe),
        [this](std::function<void()> body) {
          // The exception std::thread itself throws when the system has no thread to give.
          if (worker_start_fails_) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
          if (defer_) {
            // A deferred body gets no thread. The test calls it directly, so the job has run to
            // its end when that call returns.
            deferred_.push_back(std::move(body));
          } else {
            threads_.emplace_back(std::move(body));
          }
        },
    };
  }

  // A probe that answers at once: ping-only for every host.
  static HostProbe answering_probe() {
    return [](const std::string& address, const std::vector<int>&, const CancelFlag& cancel,
              const std::vector<std::string>&) -> std::optional<DiscoveryResult> {
      // With the flag already set the host counts as not found, which is why a job cancelled
      // before it began lists no results.
      if (cancel.is_set()) return std::nullopt;
      return DiscoveryResult{address, true, {}};
    };
  }

  static Json status(const std::string& id) { return discovery_status(id); }

  // Polls the job until the predicate holds; fails the test after ten seconds.
  static Json wait_for(const std::string& id, const std::function<bool(const Json&)>& done) {
    for (int attempt = 0; attempt < 5000; ++attempt) {
      // discovery_status throws for an id that is no longer in the table, so wait only for a job
      // that has not been replaced.
      Json reply = status(id);
      if (done(reply)) return reply;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // ADD_FAILURE marks the test as failed but does not stop it; the last reply is still returned
    // so that the caller's checks can go on.
    ADD_FAILURE() << "the job did not get there: " << wire(status(id));
    return status(id);
  }

  static Json wait_final(const std::string& id) {
    return wait_for(id, [](const Json& reply) { return reply["state"] == "complete" || reply["state"] == "cancelled"; });
  }

  // In order of job start. A test that joins a thread early must also take it out of this list,
  // because TearDown joins whatever is left and joining a thread twice throws.
  std::vector<std::thread> threads_;
  std::vector<std::function<void()>> deferred_;
  std::vector<std::string> resolved_;
  bool defer_ = false;
  bool resolve_fails_ = false;
  bool worker_start_fails_ = false;
};

// Deferring the worker holds the job in its first state, so the reply can be compared in full. The
// total is still 0, although the subnet has 254 hosts, because it is filled in once the worker
// runs.
TEST_F(DiscoveryJobs, StartRepliesWithTheQueuedJobWithoutItsCancelFlag) {
  defer_ = true;
  Json reply = start_discovery(json(R"({"network": "192.168.1.77/24", "ports": [80, "443"]})"), Json::object(),
                               system(answering_probe()));

  const std::string id = reply["id"].get<std::string>();
  EXPECT_EQ(wire(reply), R"({"id":")" + id +
                             R"(","state":"queued","network":"192.168.1.0/24","ports":[80,443,5001,5201],)"
                             R"("total":0,"completed":0,"results":[]})");
  EXPECT_EQ(wire(status(id)), wire(reply));
  // The program has been looked up by now although no worker ran, so the lookup belongs to the
  // start itself; "iperf" is the name used when the settings give none.
  EXPECT_THAT(resolved_, ElementsAre("iperf"));
}

// The request has to be checked before the table is touched; otherwise a mistyped network would
// cost the user the job that is already there.
TEST_F(DiscoveryJobs, RefusedStartLeavesTheEarlierJobInTheTable) {
  defer_ = true;
  const std::string earlier =
      start_discovery(json(R"({"network": "10.0.0.0/30"})"), Json::object(), system(answering_probe()))["id"];
  const struct {
    const char* name;
    Json payload;
    std::string expected;
  } cases[] = {
      {"network missing", Json::object(), "invalid value: '' does not appear to be an IPv4 or IPv6 network"},
      {"network too large", json(R"({"network": "10.0.0.0/23"})"), std::string("invalid value: ") + too_large},
      {"IPv6 network", json(R"({"network": "fd00::/120"})"), std::string("invalid value: ") + too_large},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(failure_of([&] { start_discovery(row.payload, Json::object(), system(answering_probe())); }),
              row.expected);
    EXPECT_EQ(status(earlier)["state"], "queued");
  }
  // Just the earlier job's worker is waiting: the refused starts did not get as far as starting
  // one.
  EXPECT_EQ(deferred_.size(), 1u);
}

TEST_F(DiscoveryJobs, ConfiguredIperf2ProgramIsResolvedAndMissingOneGivesAnEmptyCommand) {
  std::vector<std::vector<std::string>> commands;
  // Probes run on the job's pool threads, so the list they share needs a lock.
  std::mutex commands_mutex;
  HostProbe probe = [&](const std::string& address, const std::vector<int>&, const CancelFlag&,
                        const std::vector<std::string>& command) -> std::optional<DiscoveryResult> {
    std::lock_guard lock(commands_mutex);
    commands.push_back(command);
    return DiscoveryResult{address, true, {}};
  };

  // A single address means one probe for each job, hence one recorded command. The first job has
  // to end before the second start, which would otherwise replace it and could upset the order of
  // the two commands.
  wait_final(start_discovery(json(R"({"network": "10.0.0.5"})"), json(R"({"iperf2_binary": "/opt/iperf2/iperf"})"),
                             system(probe))["id"]);
  // From here on the lookup throws. The start must survive this and pass an empty command, so that
  // the host is still probed by the other means.
  resolve_fails_ = true;
  Json reply = wait_final(start_discovery(json(R"({"network": "10.0.0.6"})"), Json::object(), system(probe))["id"]);

  EXPECT_THAT(resolved_, ElementsAre("/opt/iperf2/iperf", "iperf"));
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_THAT(commands[0], ElementsAre("/usr/bin/iperf"));
  EXPECT_THAT(commands[1], IsEmpty());
  EXPECT_EQ(reply["state"], "complete");
  EXPECT_EQ(wire(reply["results"]), R"([{"address":"10.0.0.6","reachable":true,"iperf":[]}])");
}

TEST_F(DiscoveryJobs, EveryHostIsProbedOnceWithThePortsAndTheJobCompletes) {
  std::mutex seen_mutex;
  // A multiset, since a set would hide a host that was probed twice.
  std::multiset<std::string> seen;
  std::vector<std::vector<int>> port_lists;
  HostProbe probe = [&](const std::string& address, const std::vector<int>& ports, const CancelFlag&,
                        const std::vector<std::string>&) -> std::optional<DiscoveryResult> {
    std::lock_guard lock(seen_mutex);
    seen.insert(address);
    port_lists.push_back(ports);
    // No result still counts as a completed probe: the job below reports 254 completed and an
    // empty list.
    return std::nullopt;
  };

  Json reply =
      wait_final(start_discovery(json(R"({"network": "192.168.1.77/24", "ports": [8080]})"), {}, system(probe))["id"]);

  EXPECT_EQ(reply["state"], "complete");
  EXPECT_EQ(reply["total"], 254);
  EXPECT_EQ(reply["completed"], 254);
  EXPECT_EQ(wire(reply["results"]), "[]");
  std::multiset<std::string> expected;
  for (int host = 1; host <= 254; ++host) expected.insert("192.168.1." + std::to_string(host));
  EXPECT_EQ(seen, expected);
  for (const std::vector<int>& ports : port_lists) EXPECT_THAT(ports, ElementsAre(5001, 5201, 8080));
}

TEST_F(DiscoveryJobs, ResultsListHostsWithServicesFirstThenByAddressAsANumber) {
  HostProbe probe = [](const std::string& address, const std::vector<int>&, const CancelFlag&,
                       const std::vector<std::string>&) -> std::optional<DiscoveryResult> {
    const std::set<std::string> with_services = {"10.0.0.10", "10.0.0.9", "10.0.0.12"};
    const std::set<std::string> ping_only = {"10.0.0.1", "10.0.0.3"};
    // The higher addresses finish first, so that the order of completion is not the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(address.size() > 8 ? 1 : 20));
    if (with_services.count(address) != 0) return DiscoveryResult{address, true, {{"iperf3", 5201, "tcp", true}}};
    if (ping_only.count(address) != 0) return DiscoveryResult{address, true, {}};
    return std::nullopt;
  };

  Json reply = wait_final(start_discovery(json(R"({"network": "10.0.0.0/28"})"), {}, system(probe))["id"]);

  std::vector<std::string> order;
  for (const Json& result : reply["results"]) order.push_back(result["address"]);
  // Hosts with a service come first, and within each group the address decides as a number, so .9
  // stands before .10. The hosts that only answer the ping follow, even though .1 and .3 are
  // lower.
  EXPECT_THAT(order, ElementsAre("10.0.0.9", "10.0.0.10", "10.0.0.12", "10.0.0.1", "10.0.0.3"));
  EXPECT_EQ(reply["total"], 14);
  EXPECT_EQ(reply["completed"], 14);
}

// The final check works in both directions: above 32 the pool would be too large, and below 32 the
// hosts would be probed with less parallelism than intended.
TEST_F(DiscoveryJobs, AtMostThirtyTwoProbesRunAtOnce) {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  HostProbe probe = [&](const std::string&, const std::vector<int>&, const CancelFlag&,
                        const std::vector<std::string>&) -> std::optional<DiscoveryResult> {
    std::unique_lock lock(mutex);
    // Counted and compared under one lock, so `most` cannot miss a peak between the two steps.
    most = std::max(most, ++running);
    changed.notify_all();
    // Each probe waits until the pool is full (or a moment has passed), so the bound is reached.
    changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return running >= 32; });
    // wait_for returns with the lock held again, so this change is guarded as well. The time limit
    // above matters near the end, when fewer than 32 hosts are left and the pool can no longer
    // fill.
    --running;
    return std::nullopt;
  };

  Json reply = wait_final(start_discovery(json(R"({"network": "10.0.0.0/24"})"), {}, system(probe))["id"]);

  EXPECT_EQ(reply["completed"], 254);
  EXPECT_EQ(most, 32);
}

// Probes of hosts 1 to 20 answer at once; the others wait for the cancel flag.
HostProbe twenty_then_waiting(std::atomic<int>& waiting) {
  // The counter is captured by reference and shows how many probes are held at this moment; tests
  // read it to learn that the pool is full, or that all probes were released.
  return [&waiting](const std::string& address, const std::vector<int>&, const CancelFlag& cancel,
                    const std::vector<std::string>&) -> std::optional<DiscoveryResult> {
    const int host = std::stoi(address.substr(address.rfind('.') + 1));
    if (host <= 20) return DiscoveryResult{address, true, {}};
    ++waiting;
    // The number of attempts is bounded, so a flag that is never set makes the test fail rather
    // than hang.
    for (int attempt = 0; attempt < 5000 && !cancel.is_set(); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    --waiting;
    return std::nullopt;
  };
}

TEST_F(DiscoveryJobs, CancelMidwayCountsOneMoreProbeAndSortsWhatWasFound) {
  std::atomic<int> waiting = 0;
  const std::string id = start_discovery(json(R"({"network": "10.0.0.0/24"})"), {}, system(twenty_then_waiting(waiting)))["id"];
  // Both conditions are needed for a standstill: twenty hosts have been counted and all 32 pool
  // threads are held. With the first alone, the cancel could arrive while the pool was still
  // picking up hosts.
  wait_for(id, [&](const Json& reply) { return reply["completed"] == 20 && waiting == 32; });

  EXPECT_EQ(wire(cancel_discovery(json(R"({"id": ")" + id + R"("})"))), R"({"ok":true})");
  Json reply = wait_final(id);

  EXPECT_EQ(reply["state"], "cancelled");
  EXPECT_EQ(reply["total"], 254);
  // 20 + 1: after the cancel the job counts one released probe, sees the flag and stops counting,
  // although 31 more return as well.
  EXPECT_EQ(reply["completed"], 21);
  ASSERT_EQ(reply["results"].size(), 20u);
  EXPECT_EQ(reply["results"][0]["address"], "10.0.0.1");
  // Address .2 in second place shows the numeric order; sorted as text, .10 would stand here.
  EXPECT_EQ(reply["results"][1]["address"], "10.0.0.2");
  EXPECT_EQ(reply["results"][19]["address"], "10.0.0.20");
}

// Cancelling only sets the flag, and the state changes when the worker notices it. The worker
// still fills in the total and counts one probe before it stops, hence 254 and 1.
TEST_F(DiscoveryJobs, CancelBeforeTheWorkerBeganEndsWithOneProbeCounted) {
  defer_ = true;
  const std::string id = start_discovery(json(R"({"network": "10.0.0.0/24"})"), {}, system(answering_probe()))["id"];
  cancel_discovery(json(R"({"id": ")" + id + R"("})"));
  EXPECT_EQ(status(id)["state"], "queued");

  ASSERT_EQ(deferred_.size(), 1u);
  // Runs the whole job on this thread, so the status can be read at once without polling.
  deferred_[0]();

  EXPECT_EQ(wire(status(id)), R"({"id":")" + id +
                                  R"(","state":"cancelled","network":"10.0.0.0/24","ports":[5001,5201],)"
                                  R"("total":254,"completed":1,"results":[]})");
}

// A late cancel is answered like any other, and a finished job must stay "complete" with its
// results instead of turning "cancelled".
TEST_F(DiscoveryJobs, CancelAfterTheEndSucceedsAndChangesNothing) {
  const std::string id = start_discovery(json(R"({"network": "10.0.0.0/30"})"), {}, system(answering_probe()))["id"];
  Json finished = wait_final(id);
  ASSERT_EQ(finished["state"], "complete");

  EXPECT_EQ(wire(cancel_discovery(json(R"({"id": ")" + id + R"("})"))), R"({"ok":true})");

  EXPECT_EQ(wire(status(id)), wire(finished));
}

// Ids are matched exactly, without folding case or trimming blanks, and both calls give the same
// message.
TEST_F(DiscoveryJobs, UnknownIdsAreNotFoundForStatusAndCancel) {
  defer_ = true;
  const std::string id = start_discovery(json(R"({"network": "10.0.0.0/30"})"), {}, system(answering_probe()))["id"];
  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  const struct {
    const char* name;
    std::string id;
  } cases[] = {
      {"empty id", ""},
      {"id of no job", "0123456789abcdef0123456789abcdef"},
      {"id of the job in capitals", upper},
      {"id with a blank after it", id + " "},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(failure_of([&] { discovery_status(row.id); }), "not found: Discovery job not found");
    // Built as an object rather than spliced into JSON text, so the id needs no escaping.
    Json body = Json::object();
    body["id"] = row.id;
    EXPECT_EQ(failure_of([&] { cancel_discovery(body); }), "not found: Discovery job not found");
  }
  // A missing id and a null one are handled as an id that no job has, not as a malformed request.
  EXPECT_EQ(failure_of([] { cancel_discovery(Json::object()); }), "not found: Discovery job not found");
  EXPECT_EQ(failure_of([] { cancel_discovery(json(R"({"id": null})")); }), "not found: Discovery job not found");
  EXPECT_EQ(status(id)["state"], "queued");
}

TEST_F(DiscoveryJobs, CancelTakesTheTextFormOfTheId) {
  defer_ = true;
  const std::string id = start_discovery(json(R"({"network": "10.0.0.0/30"})"), {}, system(answering_probe()))["id"];
  {
    // A job whose id reads as a number, as a text form of a JSON number would find it.
    std::lock_guard lock(DISCOVERY_LOCK);
    // The job is held here before the table is cleared, since it has to outlive its old entry. Its
    // id and its key are then changed together, because they must stay equal.
    auto job = DISCOVERY_JOBS.at(id);
    DISCOVERY_JOBS.clear();
    job->id = "12345";
    DISCOVERY_JOBS.emplace("12345", job);
  }

  // The block above has released the lock by now, as this call has to look the job up in the same
  // table. The number 12345 is found under the text key "12345".
  EXPECT_EQ(wire(cancel_discovery(json(R"({"id": 12345})"))), R"({"ok":true})");
  std::lock_guard lock(DISCOVERY_LOCK);
  EXPECT_TRUE(DISCOVERY_JOBS.at("12345")->cancel->is_set());
}

TEST_F(DiscoveryJobs, SecondStartReplacesTheFirstAndStopsItsWorkers) {
  std::atomic<int> first_waiting = 0;
  std::atomic<int> first_started_after = 0;
  std::atomic<bool> replaced = false;
  HostProbe waiting_probe = twenty_then_waiting(first_waiting);
  HostProbe first = [&](const std::string& address, const std::vector<int>& ports, const CancelFlag& cancel,
                        const std::vector<std::string>& command) {
    // The order of the two reads matters. `replaced` is set only after the second start has
    // returned, so a probe that sees it true must also see the first job's flag set; a probe that
    // does not has gone on working for a replaced job.
    if (replaced && !cancel.is_set()) ++first_started_after;
    return waiting_probe(address, ports, cancel, command);
  };
  std::atomic<int> second_waiting = 0;

  const std::string first_id = start_discovery(json(R"({"network": "10.0.0.0/24"})"), {}, system(first))["id"];
  // The first job is brought to a standstill with its pool full, so the replacement happens while
  // 32 of its probes are waiting.
  wait_for(first_id, [&](const Json& reply) { return reply["completed"] == 20 && first_waiting == 32; });
  const std::string second_id =
      start_discovery(json(R"({"network": "10.0.1.0/24"})"), {}, system(twenty_then_waiting(second_waiting)))["id"];
  replaced = true;

  EXPECT_EQ(failure_of([&] { discovery_status(first_id); }), "not found: Discovery job not found");
  EXPECT_EQ(failure_of([&] { cancel_discovery(json(R"({"id": ")" + first_id + R"("})")); }),
            "not found: Discovery job not found");
  // The first job's worker ends by itself, its waiting probes released by its cancel flag.
  threads_[0].join();
  // Taken out so that TearDown does not join it a second time.
  threads_.erase(threads_.begin());
  // Each held probe lowers the counter on its way out, so zero means that all of them have
  // returned.
  EXPECT_EQ(first_waiting, 0);
  EXPECT_EQ(first_started_after, 0);

  // The second job also reaches 32 waiting probes, so the first one has not left it with a smaller
  // pool.
  Json second = wait_for(second_id, [&](const Json& reply) { return reply["completed"] == 20 && second_waiting == 32; });
  EXPECT_EQ(second["state"], "running");
  EXPECT_EQ(second["network"], "10.0.1.0/24");
}

// Both workers are deferred, and the first one runs only after its job has left the table. It must
// neither probe hosts for the old job nor touch the new one.
TEST_F(DiscoveryJobs, WorkerThatFindsItsJobReplacedLeavesItAlone) {
  defer_ = true;
  std::atomic<int> probes = 0;
  HostProbe counting = [&probes](const std::string&, const std::vector<int>&, const CancelFlag&,
                                 const std::vector<std::string>&) -> std::optional<DiscoveryResult> {
    ++probes;
    return std::nullopt;
  };
  const std::string first_id = start_discovery(json(R"({"network": "10.0.0.0/30"})"), {}, system(counting))["id"];
  const std::string second_id = start_discovery(json(R"({"network": "10.0.1.0/30"})"), {}, system(counting))["id"];

  ::testing::internal::CaptureStderr();
  // Runs on this thread, so everything the worker writes falls between the start and the end of
  // the capture.
  deferred_[0]();
  std::string written = ::testing::internal::GetCapturedStderr();

  // Not one host was probed, so the worker looked for its job in the table before starting any
  // probe.
  EXPECT_EQ(probes, 0);
  EXPECT_EQ(written, "Discovery job " + first_id + " ended: a newer job replaced it before it began\n");
  EXPECT_EQ(status(second_id)["state"], "queued");
}

TEST_F(DiscoveryJobs, FailingProbeEndsTheJobCancelledWithWhatItFound) {
  std::atomic<int> waiting = 0;
  HostProbe waiting_probe = twenty_then_waiting(waiting);
  HostProbe failing = [&](const std::string& address, const std::vector<int>& ports, const CancelFlag& cancel,
                          const std::vector<std::string>& command) -> std::optional<DiscoveryResult> {
    // Of the 32 pool threads one is here and 31 are to be held, and hosts 21 and up can fill those
    // only once the quick hosts are through. That fixes what is found: hosts 1 to 20 without .5,
    // nineteen in all.
    if (address == "10.0.0.5") {
      // Fails only once every other thread of the pool holds a probe that waits; they must stop too.
      for (int attempt = 0; attempt < 5000 && waiting < 31; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // An exception from a probe must not escape the worker's thread, as that would end the whole
      // process; the job is expected to turn it into a cancelled state and a line on stderr.
      throw std::runtime_error("probe exploded");
    }
    return waiting_probe(address, ports, cancel, command);
  };

  ::testing::internal::CaptureStderr();
  const std::string id = start_discovery(json(R"({"network": "10.0.0.0/24"})"), {}, system(failing))["id"];
  Json reply = wait_final(id);
  // The final state can be visible before the worker has written its message, so its thread is
  // joined before the captured text is read.
  threads_[0].join();
  threads_.clear();
  std::string written = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(reply["state"], "cancelled");
  EXPECT_EQ(reply["total"], 254);
  // Neither the probe that failed nor the ones released by the failure are counted, unlike an
  // ordinary cancel, which counts one more.
  EXPECT_EQ(reply["completed"], 19);
  EXPECT_EQ(reply["results"].size(), 19u);
  EXPECT_EQ(reply["results"][0]["address"], "10.0.0.1");
  // The fifth result is .6, because the failed host .5 is missing from the list.
  EXPECT_EQ(reply["results"][4]["address"], "10.0.0.6");
  EXPECT_EQ(waiting, 0);
  EXPECT_EQ(written, "Discovery job " + id + " ended: probe exploded\n");
}

// The job enters the table before its worker is started. When that start fails, the exception
// reaches the caller and the job must not stay "queued", since nothing would ever move it on.
TEST_F(DiscoveryJobs, WorkerThatCannotStartLeavesTheJobCancelled) {
  worker_start_fails_ = true;
  EXPECT_THROW(start_discovery(json(R"({"network": "10.0.0.0/30"})"), {}, system(answering_probe())),
               std::system_error);

  // The table is read directly because the start threw and so gave no id to ask with; the lock is
  // held for as long as the reference to the job is used.
  std::lock_guard lock(DISCOVERY_LOCK);
  ASSERT_EQ(DISCOVERY_JOBS.size(), 1u);
  const DiscoveryJob& job = *DISCOVERY_JOBS.begin()->second;
  EXPECT_EQ(job.state, "cancelled");
  EXPECT_TRUE(job.cancel->is_set());
}

}  // namespace
}  // namespace skymeter::network
