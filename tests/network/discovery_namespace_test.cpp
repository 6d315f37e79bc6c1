// Discovery over a real link, inside two network namespaces of the test's own joined by a veth
// pair: the near one runs the probes from 10.213.9.1, the far one holds the peer 10.213.9.2 with
// a real "iperf3 -s" on 5201 and "iperf -s -u" on 5001. The other addresses of 10.213.9.0/24 are
// silent. Nothing leaves those namespaces, and their ports and addresses are private to them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "engines/binaries.hpp"
#include "network/discovery.hpp"
#include "network/host_probes.hpp"
#include "network/namespace_pair.hpp"
#include "network/probe_servers.hpp"
#include "platform/network_namespace.hpp"
#include "platform/process.hpp"

namespace skymeter::network {
namespace {

Json json(std::string_view text) { return parse_json(text); }
std::string wire(const Json& value) { return to_wire_json(value); }

constexpr const char* peer_services =
    R"([{"engine":"iperf3","port":5201,"protocol":"tcp","verified":true},)"
    R"({"engine":"iperf2","port":5001,"protocol":"udp","verified":true}])";

class DiscoveryNamespace : public testing::NamespacePairTest {
 protected:
  void SetUp() override {
    // A random suffix keeps the names apart from those of any other test run at the same time.
    const std::string suffix = new_discovery_job_id().substr(0, 8);
    near_ = "skymeter-disc-near-" + suffix;
    far_ = "skymeter-disc-far-" + suffix;
    add_namespace_pair("disc-near", "disc-far");
    if (IsSkipped() || HasFatalFailure()) return;
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"-n", near_, "link", "set", "disc-near", "addrgenmode", "none"},
             {"-n", far_, "link", "set", "disc-far", "addrgenmode", "none"},
             {"-n", near_, "link", "set", "lo", "up"},
             {"-n", far_, "link", "set", "lo", "up"},
             {"-n", near_, "addr", "add", "10.213.9.1/24", "dev", "disc-near"},
             {"-n", far_, "addr", "add", "10.213.9.2/24", "dev", "disc-far"},
             {"-n", near_, "link", "set", "disc-near", "up"},
             {"-n", far_, "link", "set", "disc-far", "up"},
         }) {
      ASSERT_TRUE(ip(command)) << last_error_;
    }
    iperf3_ = std::make_unique<testing::ServerProcess>(std::vector<std::string>{
        "ip", "netns", "exec", far_, "iperf3", "-s", "--forceflush", "-B", "10.213.9.2", "-p", "5201"});
    iperf2_ = std::make_unique<testing::ServerProcess>(
        std::vector<std::string>{"ip", "netns", "exec", far_, "iperf", "-s", "-u", "-B", "10.213.9.2", "-p", "5001"});
    ASSERT_TRUE(iperf3_->wait_for_output("Server listening on 5201"));
    ASSERT_TRUE(iperf2_->wait_for_output("Server listening on UDP port 5001"));
    // A veth end carries traffic once its peer is up, which may lag a moment behind the command.
    bool linked = false;
    inside([&linked] { linked = testing::eventually([] { return ping_host("10.213.9.2"); }); });
    ASSERT_TRUE(linked) << "the peer does not answer the ping";
  }

  void TearDown() override {
    {
      std::lock_guard lock(DISCOVERY_LOCK);
      for (const auto& [id, job] : DISCOVERY_JOBS) job->cancel->set();
    }
    for (std::thread& thread : threads_) thread.join();
    iperf2_.reset();
    iperf3_.reset();
    NamespacePairTest::TearDown();
  }

  // Runs the body on a thread of its own inside the near namespace; the threads and programs it
  // starts are inside too, and the rest of the process stays outside.
  void inside(const std::function<void()>& body) {
    std::thread worker([&] {
      platform::join_network_namespace(near_);
      body();
    });
    worker.join();
  }

  // The real engine search and probes, with worker threads the test waits for.
  DiscoverySystem system(HostProbe probe = system_discovery().probe) {
    DiscoverySystem real = system_discovery();
    real.probe = std::move(probe);
    real.start_worker = [this](std::function<void()> body) { threads_.emplace_back(std::move(body)); };
    return real;
  }

  static Json wait_final(const std::string& id) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      Json reply = discovery_status(id);
      if (reply["state"] == "complete" || reply["state"] == "cancelled") return reply;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the job did not end";
    return discovery_status(id);
  }

  std::unique_ptr<testing::ServerProcess> iperf3_;
  std::unique_ptr<testing::ServerProcess> iperf2_;
  std::vector<std::thread> threads_;
};

TEST_F(DiscoveryNamespace, HostProbesFindThePeerThePingOnlyNodeAndNothingOnASilentAddress) {
  inside([] {
    const std::vector<std::string> iperf2 = engines::resolve_binary("iperf", 2);
    CancelFlag cancel;
    EXPECT_EQ(wire(to_json(probe_host("10.213.9.2", {5001, 5201}, cancel, iperf2).value())),
              std::string(R"({"address":"10.213.9.2","reachable":true,"iperf":)") + peer_services + "}");
    EXPECT_EQ(wire(to_json(probe_host("10.213.9.1", {5001, 5201}, cancel, iperf2).value())),
              R"({"address":"10.213.9.1","reachable":true,"iperf":[]})");
    EXPECT_FALSE(probe_host("10.213.9.3", {5001, 5201}, cancel, iperf2).has_value());
    EXPECT_FALSE(ping_host("10.213.9.3"));
  });
}

TEST_F(DiscoveryNamespace, JobFindsThePeerWithBothServicesFirstThenThePingOnlyNode) {
  inside([this] {
    Json started = start_discovery(json(R"({"network": "10.213.9.5/29"})"), json(R"({"iperf2_binary": "iperf"})"),
                                   system());
    Json reply = wait_final(started["id"]);

    EXPECT_EQ(wire(reply), R"({"id":")" + started["id"].get<std::string>() +
                               R"(","state":"complete","network":"10.213.9.0/29","ports":[5001,5201],)"
                               R"("total":6,"completed":6,"results":[)"
                               R"({"address":"10.213.9.2","reachable":true,"iperf":)" +
                               peer_services + R"(},{"address":"10.213.9.1","reachable":true,"iperf":[]}]})");
  });
}

TEST_F(DiscoveryNamespace, JobWithoutAnIperf2ProgramStillFindsTheTcpServiceAndThePingOnlyNode) {
  inside([this] {
    Json started = start_discovery(json(R"({"network": "10.213.9.0/30"})"),
                                   json(R"({"iperf2_binary": "/nonexistent/iperf"})"), system());
    Json reply = wait_final(started["id"]);

    EXPECT_EQ(reply["state"], "complete");
    EXPECT_EQ(wire(reply["results"]),
              R"([{"address":"10.213.9.2","reachable":true,"iperf":)"
              R"([{"engine":"iperf3","port":5201,"protocol":"tcp","verified":true}]},)"
              R"({"address":"10.213.9.1","reachable":true,"iperf":[]}])");
  });
}

TEST_F(DiscoveryNamespace, CancellingASlash24MidwayEndsCancelledWithFewerHostsCompleted) {
  inside([this] {
    const std::string id = start_discovery(json(R"({"network": "10.213.9.0/24"})"), Json::object(), system())["id"];
    for (int attempt = 0; attempt < 1000 && discovery_status(id)["completed"] == 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(wire(cancel_discovery(json(R"({"id": ")" + id + R"("})"))), R"({"ok":true})");
    Json reply = wait_final(id);

    EXPECT_EQ(reply["state"], "cancelled");
    EXPECT_EQ(reply["total"], 254);
    EXPECT_GE(reply["completed"].get<int>(), 1);
    EXPECT_LT(reply["completed"].get<int>(), 254);
  });
}

TEST_F(DiscoveryNamespace, SecondStartReplacesTheFirstAndItsProbesStop) {
  std::atomic<bool> replaced = false;
  // Probes of the first job that began with its flag unset, so that they tried the network.
  std::atomic<int> first_probes = 0;
  std::atomic<int> first_probes_after = 0;
  HostProbe real = system_discovery().probe;
  HostProbe first = [&](const std::string& address, const std::vector<int>& ports, const CancelFlag& cancel,
                        const std::vector<std::string>& command) {
    // Read before the flag: once the replacement is seen, the flag it set must be seen too.
    const bool after = replaced;
    if (!cancel.is_set()) {
      ++first_probes;
      if (after) ++first_probes_after;
    }
    return real(address, ports, cancel, command);
  };
  inside([&] {
    const std::string first_id = start_discovery(json(R"({"network": "10.213.9.0/24"})"), {}, system(first))["id"];
    for (int attempt = 0; attempt < 1000 && discovery_status(first_id)["completed"] == 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string second_id = start_discovery(json(R"({"network": "10.213.9.0/29"})"), {}, system())["id"];
    replaced = true;

    EXPECT_THROW(discovery_status(first_id), Error);
    // The first job's worker ends by itself once the probes under way have seen its flag.
    threads_[0].join();
    threads_.erase(threads_.begin());
    EXPECT_EQ(first_probes_after, 0);
    EXPECT_LT(first_probes, 254);

    Json second = wait_final(second_id);
    EXPECT_EQ(second["state"], "complete");
    EXPECT_EQ(second["completed"], 6);
  });
}

}  // namespace
}  // namespace skymeter::network
