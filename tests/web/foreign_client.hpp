#pragma once
// A program of another local user for the black-box tests: a child of the test process that joins
// a network namespace of the test's own when given one, becomes nobody and then does one job on raw
// sockets. The test is threaded, so the child makes only system calls after the fork, on memory
// the parent prepared.

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace skymeter::web::testing {

// nobody and nogroup on Debian.
inline constexpr uid_t FOREIGN_USER = 65534;
inline constexpr gid_t FOREIGN_GROUP = 65534;

class ForeignClient {
 public:
  // Sends the whole request on each of `count` connections and resets each one at once
  // (SO_LINGER 0), before the console could read a byte of it. The result is how many connected.
  static ForeignClient reset_after_send(const std::string& address, unsigned short port, std::string request,
                                        int count, const std::string& network_namespace = {}) {
    ForeignClient client(address, port, network_namespace);
    client.request_ = std::move(request);
    client.start([count](ForeignClient& self) {
      std::int64_t connected = 0;
      for (int index = 0; index < count; ++index) {
        const int socket = self.connect_once();
        if (socket < 0) continue;
        ++connected;
        std::size_t sent = 0;
        while (sent < self.request_.size()) {
          const ssize_t written = ::send(socket, self.request_.data() + sent, self.request_.size() - sent, MSG_NOSIGNAL);
          if (written <= 0) break;
          sent += static_cast<std::size_t>(written);
        }
        const linger reset{1, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(socket);
      }
      self.report(connected);
    });
    return client;
  }

  // Opens `count` connections that never send a byte and holds them until released; each one the
  // console drops is opened again, at most `reopen_per_round` every 10 ms. The first result is how
  // many of the first `count` connected; the result at release is how many were opened in all.
  static ForeignClient hold_idle(const std::string& address, unsigned short port, int count, int reopen_per_round,
                                 const std::string& network_namespace = {}) {
    ForeignClient client(address, port, network_namespace);
    client.held_.assign(static_cast<std::size_t>(count), pollfd{-1, POLLRDHUP, 0});
    client.start([reopen_per_round](ForeignClient& self) {
      std::int64_t opened = 0;
      for (pollfd& entry : self.held_) {
        entry.fd = self.connect_once();
        if (entry.fd >= 0) ++opened;
      }
      self.report(opened);
      while (!self.released()) {
        ::poll(self.held_.data(), self.held_.size(), 10);
        int reopened = 0;
        for (pollfd& entry : self.held_) {
          const bool dropped = entry.fd >= 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
          entry.revents = 0;
          if (!dropped && entry.fd >= 0) continue;
          if (reopened == reopen_per_round) continue;
          if (entry.fd >= 0) ::close(entry.fd);
          entry.fd = self.connect_once();
          ++reopened;
          if (entry.fd >= 0) ++opened;
        }
      }
      self.report(opened);
    });
    return client;
  }

  ForeignClient(ForeignClient&& other) noexcept { *this = std::move(other); }
  ForeignClient& operator=(ForeignClient&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(results_, other.results_);
    std::swap(release_, other.release_);
    std::swap(problem_, other.problem_);
    return *this;
  }
  ~ForeignClient() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      finish();
    }
    if (results_ >= 0) ::close(results_);
  }

  // Empty when the child could be started; else what went wrong.
  const std::string& problem() const { return problem_; }

  // The child's next result, waiting for it; nullopt when the child ended without one (it could
  // not join the namespace or become nobody).
  std::optional<std::int64_t> next_result() {
    std::int64_t value = 0;
    std::size_t filled = 0;
    while (filled < sizeof value) {
      const ssize_t count = ::read(results_, reinterpret_cast<char*>(&value) + filled, sizeof value - filled);
      if (count <= 0) return std::nullopt;
      filled += static_cast<std::size_t>(count);
    }
    return value;
  }

  // Lets a holding child end its job; its last result can be read afterwards.
  void release() {
    if (release_ >= 0) {
      ::close(release_);
      release_ = -1;
    }
  }

  // Waits for the child's end; its exit status, or -1.
  int finish() {
    release();
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  ForeignClient(const std::string& address, unsigned short port, const std::string& network_namespace) {
    target_.sin_family = AF_INET;
    target_.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &target_.sin_addr);
    if (!network_namespace.empty()) namespace_path_ = "/run/netns/" + network_namespace;
  }

  template <typename Job>
  void start(Job job) {
    int results[2];
    int release[2];
    if (::pipe2(results, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
      problem_ = "no pipes";
      return;
    }
    pid_ = ::fork();
    if (pid_ < 0) {
      problem_ = "no fork";
      return;
    }
    if (pid_ == 0) {
      ::close(results[0]);
      ::close(release[1]);
      child_results_ = results[1];
      child_release_ = release[0];
      // Every held connection takes a descriptor; root may raise the limit before it becomes nobody.
      rlimit files = {};
      if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
      }
      if (!namespace_path_.empty()) {
        const int space = ::open(namespace_path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (space < 0 || ::setns(space, CLONE_NEWNET) != 0) ::_exit(10);
      }
      if (::setgroups(0, nullptr) != 0 || ::setgid(FOREIGN_GROUP) != 0 || ::setuid(FOREIGN_USER) != 0) ::_exit(11);
      job(*this);
      ::_exit(0);
    }
    ::close(results[1]);
    ::close(release[0]);
    results_ = results[0];
    release_ = release[1];
  }

  int connect_once() const {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return -1;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&target_), sizeof target_) != 0) {
      ::close(socket);
      return -1;
    }
    return socket;
  }

  void report(std::int64_t value) const {
    if (::write(child_results_, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) ::_exit(12);
  }

  bool released() const {
    pollfd entry{child_release_, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
  }

  sockaddr_in target_ = {};
  std::string namespace_path_;
  std::string request_;
  std::vector<pollfd> held_;
  pid_t pid_ = -1;
  int results_ = -1;
  int release_ = -1;
  int child_results_ = -1;
  int child_release_ = -1;
  std::string problem_;
};

}  // namespace skymeter::web::testing
