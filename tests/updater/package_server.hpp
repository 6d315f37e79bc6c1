#pragma once
// A server of update packages on 127.0.0.1: each path answers with the status and bytes set for it,
// every other path with 404.

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "support/local_http_server.hpp"

namespace skymeter::updater::testing {

class PackageServer {
 public:
  PackageServer()
      : server_([this](const skymeter::testing::ReceivedRequest& request,
                       skymeter::testing::ServerConnection& connection) {
          std::lock_guard lock(mutex_);
          auto found = files_.find(request.target);
          if (found == files_.end()) {
            connection.reply(404, "Not Found", "no such package");
          } else if (found->second.broken) {
            // A reply that promises more than it sends, then closes.
            connection.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(found->second.body.size() + 100) +
                             "\r\nConnection: close\r\n\r\n" + found->second.body);
          } else {
            connection.reply(found->second.status, found->second.status == 200 ? "OK" : "Error", found->second.body);
          }
        }) {}

  void serve(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    files_[path] = File{status, std::move(body), false};
  }

  void serve_broken(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    files_[path] = File{200, std::move(body), true};
  }

  std::string url(const std::string& path) const { return server_.url(path); }

 private:
  struct File {
    int status = 200;
    std::string body;
    bool broken = false;
  };
  std::mutex mutex_;
  std::map<std::string, File> files_;
  skymeter::testing::LocalHttpServer server_;
};

}  // namespace skymeter::updater::testing
