#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares pidfd_open without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>

#include "common/errors.hpp"
#include "common/unicode.hpp"

namespace skymeter::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t read_chunk = 65536;
// Without a process descriptor the end of a child is looked for this often.
constexpr std::chrono::milliseconds exit_poll_interval{10};

void close_descriptor(int& descriptor) {
  if (descriptor >= 0) {
    ::close(descriptor);
    descriptor = -1;
  }
}

// Moves a descriptor to 3 or above, so that placing a pipe on 1 or 2 of the child is always a real
// dup2 that clears close-on-exec.
int above_standard_streams(int descriptor) {
  if (descriptor >= 3) return descriptor;
  int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  int error_number = errno;
  ::close(descriptor);
  if (moved < 0) throw_system_error(error_number);
  return moved;
}

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int descriptors[2];
    if (::pipe2(descriptors, O_CLOEXEC) != 0) throw_system_error(errno);
    try {
      read = above_standard_streams(descriptors[0]);
    } catch (...) {
      ::close(descriptors[1]);
      throw;
    }
    try {
      write = above_standard_streams(descriptors[1]);
    } catch (...) {
      close_descriptor(read);
      throw;
    }
    // Only the parent's end waits without blocking; the child writes as usual.
    ::fcntl(read, F_SETFL, ::fcntl(read, F_GETFL) | O_NONBLOCK);
  }
  ~Pipe() {
    close_descriptor(read);
    close_descriptor(write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

int signal_number(Signal signal) {
  switch (signal) {
    case Signal::interrupt: return SIGINT;
    case Signal::terminate: return SIGTERM;
    case Signal::kill: return SIGKILL;
  }
  return SIGKILL;
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

int poll_milliseconds(Clock::duration remaining) {
  auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
  return static_cast<int>(std::clamp<long long>(milliseconds, 0, INT_MAX));
}

void signal_child(int pid, ProcessGroup group, int number) {
  ::kill(group == ProcessGroup::new_group ? -pid : pid, number);
}

// A child in a session of its own also leads a group of its own and has no controlling terminal.
enum class Session { shared, own };

pid_t spawn_child(const std::vector<std::string>& arguments, ProcessGroup group,
                  const std::filesystem::path& working_folder, int output, int error,
                  Session session = Session::shared) {
  if (arguments.empty()) throw_invalid_value("No program to start");
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) throw_system_error(rc);
  if (int rc = posix_spawnattr_init(&attributes); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    throw_system_error(rc);
  }
  struct Release {
    posix_spawn_file_actions_t* actions;
    posix_spawnattr_t* attributes;
    ~Release() {
      posix_spawn_file_actions_destroy(actions);
      posix_spawnattr_destroy(attributes);
    }
  } release{&actions, &attributes};

  int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, output, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, error, 2);
  // Nothing of the parent beyond the three standard streams reaches the child: no listening
  // socket, lock file or other child's pipe.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0 && !working_folder.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (session == Session::own) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (group == ProcessGroup::new_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  // Signals the parent ignores (SIGPIPE in a server) are given back their default in the child.
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  if (rc == 0) rc = posix_spawnattr_setflags(&attributes, flags);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &empty_mask);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (rc == 0 && session == Session::shared && group == ProcessGroup::new_group) {
    rc = posix_spawnattr_setpgroup(&attributes, 0);
  }
  if (rc != 0) throw_system_error(rc);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  if (rc != 0) {
    std::error_code ignored;
    if (!working_folder.empty() && !std::filesystem::is_directory(working_folder, ignored)) {
      throw_system_error(rc, working_folder.string());
    }
    throw_system_error(rc, arguments[0]);
  }
  return pid;
}

// A descriptor that becomes readable when the child ends; -1 when the kernel offers none, and the
// end of the child is then looked for at short intervals.
int open_pidfd(pid_t pid) noexcept {
  int descriptor = ::pidfd_open(pid, 0);
  if (descriptor < 0 || descriptor >= 3) return descriptor;
  int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  ::close(descriptor);
  return moved;
}

// Reads what the descriptor holds now, at most `budget` bytes so that a fast writer cannot keep
// the reader past its deadline; false once it reached its end.
bool drain(int descriptor, std::string& sink, std::size_t limit, std::size_t budget = 16 * read_chunk) {
  char chunk[read_chunk];
  std::size_t taken = 0;
  while (taken < budget) {
    ssize_t count = ::read(descriptor, chunk, sizeof chunk);
    if (count > 0) {
      taken += static_cast<std::size_t>(count);
      if (sink.size() < limit) sink.append(chunk, std::min<std::size_t>(static_cast<std::size_t>(count), limit - sink.size()));
      continue;
    }
    if (count == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return false;
  }
  return true;
}

}  // namespace

bool is_executable_file(const std::filesystem::path& path) {
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) return false;
  if (!S_ISREG(status.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

CompletedProcess run_process(const std::vector<std::string>& arguments, const SpawnOptions& options,
                             std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  Pipe output;
  std::optional<Pipe> error;
  if (options.output == OutputMode::separate) error.emplace();
  pid_t pid = spawn_child(arguments, options.group, options.working_folder, output.write,
                          error ? error->write : output.write);
  close_descriptor(output.write);
  if (error) close_descriptor(error->write);
  int pidfd = open_pidfd(pid);

  CompletedProcess result;
  bool reaped = false;
  int status = 0;
  auto try_reap = [&]() {
    if (reaped) return true;
    pid_t got;
    do got = ::waitpid(pid, &status, WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == pid) reaped = true;
    return reaped;
  };

  int* streams[2] = {&output.read, error ? &error->read : nullptr};
  std::string* sinks[2] = {&result.standard_output, &result.standard_error};
  bool ended = false;
  while (!ended) {
    auto remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) {
      result.timed_out = true;
      break;
    }
    pollfd watched[3];
    int count = 0;
    int which[3];
    for (int index = 0; index < 2; ++index) {
      if (streams[index] != nullptr && *streams[index] >= 0) {
        watched[count] = {*streams[index], POLLIN, 0};
        which[count++] = index;
      }
    }
    if (pidfd >= 0) {
      watched[count] = {pidfd, POLLIN, 0};
      which[count++] = -1;
    }
    int wait = poll_milliseconds(remaining);
    if (pidfd < 0) wait = std::min(wait, static_cast<int>(exit_poll_interval.count()));
    int ready = ::poll(watched, static_cast<nfds_t>(count), wait);
    if (ready < 0 && errno != EINTR) break;
    for (int index = 0; ready > 0 && index < count; ++index) {
      if (which[index] < 0 || watched[index].revents == 0) continue;
      int stream = which[index];
      if (!drain(*streams[stream], *sinks[stream], options.capture_limit)) close_descriptor(*streams[stream]);
    }
    if (try_reap()) {
      // Once the child has ended, only what it left in the pipes is read: a grandchild that keeps
      // a pipe open does not hold the caller.
      for (int stream = 0; stream < 2; ++stream) {
        if (streams[stream] == nullptr || *streams[stream] < 0) continue;
        drain(*streams[stream], *sinks[stream], options.capture_limit, 4 * read_chunk);
        close_descriptor(*streams[stream]);
      }
      ended = true;
    }
  }
  if (!ended) {
    signal_child(pid, options.group, SIGKILL);
    close_descriptor(output.read);
    if (error) close_descriptor(error->read);
    pid_t got;
    do got = ::waitpid(pid, &status, 0);
    while (got < 0 && errno == EINTR);
  }
  close_descriptor(pidfd);
  result.exit_status = decode_status(status);
  return result;
}

int start_detached(const std::vector<std::string>& arguments) {
  const int opened = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (opened < 0) throw_system_error(errno, "/dev/null");
  int nowhere = above_standard_streams(opened);
  pid_t pid;
  try {
    pid = spawn_child(arguments, ProcessGroup::new_group, {}, nowhere, nowhere, Session::own);
  } catch (...) {
    close_descriptor(nowhere);
    throw;
  }
  close_descriptor(nowhere);
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the ended child waits as a zombie until this process ends; it still runs.
  }
  return pid;
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& arguments, ProcessGroup group,
                                                  const std::filesystem::path& working_folder) {
  Pipe output;
  int cancel = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cancel < 0) throw_system_error(errno);
  cancel = above_standard_streams(cancel);
  pid_t pid;
  try {
    pid = spawn_child(arguments, group, working_folder, output.write, output.write);
  } catch (...) {
    ::close(cancel);
    throw;
  }
  close_descriptor(output.write);
  int pidfd = open_pidfd(pid);
  int read_end = output.read;
  output.read = -1;
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, group, read_end, pidfd, cancel));
}

ChildProcess::ChildProcess(int pid, ProcessGroup group, int output, int pidfd, int cancel)
    : pid_(pid), group_(group), output_(output), pidfd_(pidfd), cancel_(cancel) {}

ChildProcess::~ChildProcess() {
  {
    std::lock_guard lock(state_mutex_);
    if (!reaped_) signal_child(pid_, group_, SIGKILL);
  }
  reap(true);
  close_descriptor(output_);
  close_descriptor(pidfd_);
  close_descriptor(cancel_);
}

std::optional<int> ChildProcess::reap(bool block) {
  std::lock_guard lock(state_mutex_);
  if (reaped_) return exit_status_;
  int status = 0;
  pid_t got;
  do got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  while (got < 0 && errno == EINTR);
  if (got != pid_) return std::nullopt;
  reaped_ = true;
  exit_status_ = decode_status(status);
  return exit_status_;
}

std::optional<int> ChildProcess::poll() { return reap(false); }

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (auto status = reap(false)) return status;
    auto remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) return std::nullopt;
    if (pidfd_ >= 0) {
      pollfd watched{pidfd_, POLLIN, 0};
      ::poll(&watched, 1, poll_milliseconds(remaining));
    } else {
      std::this_thread::sleep_for(std::min<Clock::duration>(exit_poll_interval, remaining));
    }
  }
}

int ChildProcess::wait() {
  while (true) {
    if (auto status = wait_for(std::chrono::hours(1))) return *status;
  }
}

void ChildProcess::send_signal(Signal signal) {
  std::lock_guard lock(state_mutex_);
  // Once reaped, the id may belong to another process (or group) at any moment.
  if (reaped_) return;
  signal_child(pid_, group_, signal_number(signal));
}

void ChildProcess::cancel_reading() {
  cancelled_ = true;
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(cancel_, &one, sizeof one);
}

bool ChildProcess::fill_buffer() {
  while (true) {
    if (cancelled_) return false;
    pollfd watched[2] = {{output_, POLLIN, 0}, {cancel_, POLLIN, 0}};
    int ready = ::poll(watched, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      output_ended_ = true;
      return false;
    }
    if (cancelled_ || watched[1].revents != 0) return false;
    if (watched[0].revents == 0) continue;
    char chunk[read_chunk];
    ssize_t count = ::read(output_, chunk, sizeof chunk);
    if (count > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(count));
      return true;
    }
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    output_ended_ = true;
    return false;
  }
}

std::optional<std::string> ChildProcess::read_line() {
  while (true) {
    if (cancelled_) return std::nullopt;
    if (skip_line_feed_ && start_ < buffer_.size()) {
      if (buffer_[start_] == '\n') ++start_;
      skip_line_feed_ = false;
    }
    auto end = buffer_.find_first_of("\r\n", start_);
    if (end != std::string::npos) {
      std::string_view line(buffer_.data() + start_, end - start_);
      std::string repaired = repair_utf8(line);
      start_ = end + 1;
      if (buffer_[end] == '\r') {
        // A CR that ends the data read so far may be the first half of CR LF.
        if (start_ == buffer_.size()) {
          skip_line_feed_ = true;
        } else if (buffer_[start_] == '\n') {
          ++start_;
        }
      }
      last_line_ended_ = true;
      return repaired;
    }
    if (output_ended_) {
      if (start_ == buffer_.size()) return std::nullopt;
      std::string repaired = repair_utf8(std::string_view(buffer_).substr(start_));
      buffer_.clear();
      start_ = 0;
      last_line_ended_ = false;
      return repaired;
    }
    // Lines already handed out leave the buffer before more is read.
    buffer_.erase(0, start_);
    start_ = 0;
    if (!fill_buffer() && cancelled_) return std::nullopt;
  }
}

}  // namespace skymeter::platform
