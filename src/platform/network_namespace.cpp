#include "platform/network_namespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/errors.hpp"

namespace skymeter::platform {

void join_network_namespace(std::string_view name) {
  const std::string path = "/run/netns/" + std::string(name);
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw_system_error(errno, path);
  const int joined = ::setns(descriptor, CLONE_NEWNET);
  const int error_number = errno;
  ::close(descriptor);
  if (joined != 0) throw_system_error(error_number, path);
}

}  // namespace skymeter::platform
