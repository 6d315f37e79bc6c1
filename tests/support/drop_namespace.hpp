#pragma once
// A network namespace of a test's own, with its loopback up, in which nftables drops a share of the
// UDP datagrams sent to chosen ports: this kernel has no netem, and the namespace keeps the rules
// and the traffic away from the machine's own. Made with the "ip" and "nft" commands (root only)
// and removed, rules and all, when the object goes.
//
//   DropNamespace lossy;
//   if (!lossy.ready()) GTEST_SKIP() << lossy.problem();
//   ASSERT_TRUE(lossy.drop_udp(port, 5)) << lossy.problem();  // 5 % of the data datagrams to `port`
//   ASSERT_TRUE(lossy.black_out_udp(port));  // every one, until lossy.end_blackout()
//   auto server = platform::ChildProcess::start(lossy.inside({"iperf3", "-s", ...}), ...);
//   auto done = lossy.run({"iperf3", "-c", "127.0.0.1", ...}, std::chrono::seconds(30));
//
// For a run that the console starts itself, write_engine_wrapper() makes an executable that runs the
// engine inside the namespace; configure it as `iperf2_binary` or `iperf3_binary`, and both the
// client and a listener started through the console then meet on the namespace's loopback.

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace skymeter::testing {

class DropNamespace {
 public:
  DropNamespace() : name_(unique_name()) {
    if (!command({"ip", "netns", "add", name_})) {
      problem_ = "ip netns is not available (it needs root): " + problem_;
      return;
    }
    made_ = true;
    if (!command(inside({"ip", "link", "set", "lo", "up"}))) return;
    if (!command(inside({"nft", "add", "table", "inet", TABLE})) ||
        !command(inside({"nft", "add", "chain", "inet", TABLE, "input",
                         "{ type filter hook input priority 0; policy accept; }"}))) {
      problem_ = "nftables is not available (the nftables package installs it): " + problem_;
      return;
    }
    ready_ = true;
  }
  ~DropNamespace() {
    if (made_) command({"ip", "netns", "del", name_});
  }
  DropNamespace(const DropNamespace&) = delete;
  DropNamespace& operator=(const DropNamespace&) = delete;

  // False when the namespace or its rule table could not be made; `problem()` says why.
  bool ready() const { return ready_; }
  const std::string& problem() const { return problem_; }
  const std::string& name() const { return name_; }

  // Drops `percent` (0 to 100) of the UDP datagrams that arrive in the namespace for `port`, each
  // by its own random draw. Only datagrams of more than 64 bytes of payload are dropped, so that
  // the engines' small handshake datagrams (iPerf 3 waits for ever on a lost 4-byte "connect")
  // always pass. Rules add up: two calls for one port drop more.
  bool drop_udp(int port, int percent) { return add_drop_rule("dport", port, percent); }

  // The same for the datagrams sent from `port`: the server's side of a reverse test.
  bool drop_udp_from(int port, int percent) { return add_drop_rule("sport", port, percent); }

  // A blackout: every data datagram to and from `port` is dropped until end_blackout(); the rules
  // stand apart from those of drop_udp, which stay.
  bool black_out_udp(int port) {
    if (!blackout_chain_ && !(command(inside({"nft", "add", "chain", "inet", TABLE, "blackout"})) &&
                              command(inside({"nft", "add", "rule", "inet", TABLE, "input", "jump", "blackout"})))) {
      return false;
    }
    blackout_chain_ = true;
    for (const char* side : {"dport", "sport"}) {
      if (!command(inside({"nft", "add", "rule", "inet", TABLE, "blackout", "udp", side, std::to_string(port), "udp",
                           "length", ">", "72", "drop"}))) {
        return false;
      }
    }
    return true;
  }
  bool end_blackout() { return command(inside({"nft", "flush", "chain", "inet", TABLE, "blackout"})); }

  // Every new TCP connection to another port than `port` is refused (a reset answers its first
  // segment): a server there cannot connect back to its client.
  bool refuse_tcp_except(int port) {
    return command(inside({"nft", "add", "rule", "inet", TABLE, "input", "tcp", "dport", "!=", std::to_string(port),
                           "tcp", "flags", "&", "(syn|ack)", "==", "syn", "reject", "with", "tcp", "reset"}));
  }

  // The argument list that runs `arguments` inside the namespace.
  std::vector<std::string> inside(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"ip", "netns", "exec", name_});
    return arguments;
  }

  // Runs the program inside the namespace to its end, standard error merged into standard output.
  platform::CompletedProcess run(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) const {
    platform::SpawnOptions options;
    options.output = platform::OutputMode::merged;
    return platform::run_process(inside(arguments), options, timeout);
  }

  // Writes at `path` a shell script that runs `engine` (a program name or path) inside the
  // namespace with the script's own arguments.
  std::filesystem::path write_engine_wrapper(const std::filesystem::path& path, const std::string& engine) const {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\nexec ip netns exec '" << name_ << "' '" << engine << "' \"$@\"\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    return path;
  }

 private:
  static constexpr const char* TABLE = "skymeter_test";

  bool add_drop_rule(const char* side, int port, int percent) {
    return command(inside({"nft", "add", "rule", "inet", TABLE, "input", "udp", side, std::to_string(port), "udp",
                           "length", ">", "72", "numgen", "random", "mod", "100", "<", std::to_string(percent),
                           "drop"}));
  }

  static std::string unique_name() {
    static std::atomic<int> counter{0};
    std::random_device random;
    return "skymeter-drop-" + std::to_string(random() % 1000000) + "-" + std::to_string(counter++);
  }

  // Runs a command to its end; false where it fails, with its output in `problem_`.
  bool command(const std::vector<std::string>& arguments) {
    try {
      platform::SpawnOptions options;
      options.output = platform::OutputMode::merged;
      platform::CompletedProcess done = platform::run_process(arguments, options, std::chrono::seconds(10));
      if (done.exit_status == 0 && !done.timed_out) return true;
      problem_ = done.standard_output;
    } catch (const std::exception& error) {
      problem_ = error.what();
    }
    return false;
  }

  std::string name_;
  std::string problem_;
  bool made_ = false;
  bool ready_ = false;
  bool blackout_chain_ = false;
};

}  // namespace skymeter::testing
