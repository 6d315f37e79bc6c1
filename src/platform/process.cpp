#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <system_error>
#include <thread>

#include "common/errors.hpp"
#include "common/unicode.hpp"
#include "platform/thread_name.hpp"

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

// A child that must die with this process is forked, since posix_spawn cannot ask for a
// parent-death signal. Everything the forked child needs is made ready before the fork: between the
// fork and the exec it only makes system calls, never allocates or takes a lock.
struct ForkPlan {
  std::vector<char*> argv;
  // The paths to try in turn, as execvp would: the program itself when it names a folder, else the
  // program in every folder of PATH, in order.
  std::vector<std::string> candidate_paths;
  std::vector<const char*> candidates;
  std::string working_folder;
  bool new_group = false;
  int output = -1;
  int error = -1;
  pid_t parent = 0;
  // The highest descriptor to close when the kernel cannot close a range at once.
  int last_descriptor = 1024;
};

// What a forked child that could not run its program tells its parent through the report pipe.
enum class ForkStage : int { setup, working_folder, program };
struct ForkFailure {
  ForkStage stage = ForkStage::setup;
  int error_number = 0;
};

ForkPlan fork_plan(const std::vector<std::string>& arguments, ProcessGroup group,
                   const std::filesystem::path& working_folder, int output, int error) {
  if (arguments.empty()) throw_invalid_value("No program to start");
  ForkPlan plan;
  plan.argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) plan.argv.push_back(const_cast<char*>(argument.c_str()));
  plan.argv.push_back(nullptr);
  const std::string& program = arguments[0];
  if (program.find('/') != std::string::npos) {
    plan.candidate_paths.push_back(program);
  } else {
    const char* search = std::getenv("PATH");
    const std::string folders = search != nullptr ? search : "/bin:/usr/bin";
    std::size_t start = 0;
    while (true) {
      const std::size_t end = std::min(folders.find(':', start), folders.size());
      const std::string folder = folders.substr(start, end - start);
      // An empty entry of PATH stands for the current folder.
      plan.candidate_paths.push_back(folder.empty() ? program : folder + "/" + program);
      if (end == folders.size()) break;
      start = end + 1;
    }
  }
  for (const auto& path : plan.candidate_paths) plan.candidates.push_back(path.c_str());
  plan.working_folder = working_folder.string();
  plan.new_group = group == ProcessGroup::new_group;
  plan.output = output;
  plan.error = error;
  plan.parent = ::getpid();
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    plan.last_descriptor = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX) - 1);
  }
  return plan;
}

void close_descriptors_between(int first, int last, int fallback_last) {
  if (first > last) return;
  if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
  for (int descriptor = first; descriptor <= std::min(last, fallback_last); ++descriptor) ::close(descriptor);
}

// The forked child's way to its program. It runs in a copy of a process with many threads, so it
// only makes system calls; any failure is written to `report` and ends the child.
[[noreturn]] void become_program(const ForkPlan& plan, int report) noexcept {
  auto fail = [report](ForkStage stage, int error_number) {
    const ForkFailure failure{stage, error_number};
    [[maybe_unused]] auto written = ::write(report, &failure, sizeof failure);
    ::_exit(127);
  };
  sigset_t signals;
  sigfillset(&signals);
  ::sigprocmask(SIG_SETMASK, &signals, nullptr);
  // The engine ends with this process, however it ends: SIGKILL, because an orphan has nobody to
  // read what it would still print, and the engines catch SIGINT and SIGTERM to finish their test.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(ForkStage::setup, errno);
  // This process may have ended before the signal was asked for; the child then has a new parent
  // and ends at once, as the signal would have ended it.
  if (::getppid() != plan.parent) ::_exit(127);
  // Handlers of this process do not exist in the program, and signals it ignores are given back
  // their default.
  for (int number = 1; number < NSIG; ++number) {
    if (number == SIGKILL || number == SIGSTOP) continue;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(number, &action, nullptr);
  }
  if (::dup2(plan.output, 1) < 0) fail(ForkStage::setup, errno);
  if (::dup2(plan.error, 2) < 0) fail(ForkStage::setup, errno);
  const int nothing = ::open("/dev/null", O_RDONLY);
  if (nothing < 0) fail(ForkStage::setup, errno);
  if (nothing != 0) {
    if (::dup2(nothing, 0) < 0) fail(ForkStage::setup, errno);
    ::close(nothing);
  }
  // Nothing of this process beyond the three standard streams reaches the program: no listening
  // socket, lock, run folder or other child's pipe. The report pipe closes itself at the exec.
  close_descriptors_between(3, report - 1, plan.last_descriptor);
  close_descriptors_between(report + 1, INT_MAX, plan.last_descriptor);
  if (!plan.working_folder.empty() && ::chdir(plan.working_folder.c_str()) != 0) {
    fail(ForkStage::working_folder, errno);
  }
  if (plan.new_group && ::setpgid(0, 0) != 0) fail(ForkStage::setup, errno);
  sigemptyset(&signals);
  ::sigprocmask(SIG_SETMASK, &signals, nullptr);
  // As execvp: a program that is not found, or not permitted, in one folder is looked for in the next.
  bool refused = false;
  for (const char* candidate : plan.candidates) {
    ::execve(candidate, plan.argv.data(), environ);
    const int error_number = errno;
    if (error_number == EACCES) {
      refused = true;
    } else if (error_number != ENOENT && error_number != ENOTDIR && error_number != ESTALE &&
               error_number != ENODEV && error_number != ETIMEDOUT) {
      fail(ForkStage::program, error_number);
    }
  }
  fail(ForkStage::program, refused ? EACCES : ENOENT);
  ::_exit(127);
}

// Forks and runs the plan; returns the child's process id once its program runs, or fails with the
// system's error for the program or the working folder.
pid_t fork_child(const ForkPlan& plan, const std::string& program) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw_system_error(errno);
  int report_read = -1;
  int report_write = -1;
  try {
    report_read = above_standard_streams(ends[0]);
  } catch (...) {
    ::close(ends[1]);
    throw;
  }
  try {
    report_write = above_standard_streams(ends[1]);
  } catch (...) {
    close_descriptor(report_read);
    throw;
  }
  const pid_t pid = ::fork();
  if (pid == 0) become_program(plan, report_write);
  const int fork_error = errno;
  close_descriptor(report_write);
  if (pid < 0) {
    close_descriptor(report_read);
    throw_system_error(fork_error);
  }
  // The report pipe closes at the exec: an empty read means the program runs.
  ForkFailure failure;
  std::size_t taken = 0;
  while (taken < sizeof failure) {
    const ssize_t count = ::read(report_read, reinterpret_cast<char*>(&failure) + taken, sizeof failure - taken);
    if (count > 0) {
      taken += static_cast<std::size_t>(count);
    } else if (count == 0 || errno != EINTR) {
      break;
    }
  }
  close_descriptor(report_read);
  if (taken == 0) return pid;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (taken < sizeof failure) throw_other_failure("The child process ended before it ran " + program);
  if (failure.stage == ForkStage::working_folder) throw_system_error(failure.error_number, plan.working_folder);
  if (failure.stage == ForkStage::program) throw_system_error(failure.error_number, program);
  throw_system_error(failure.error_number);
}

// The kernel sends the parent-death signal when the *thread* that forked the child ends, not the
// process: the connection threads that launch tests end long before their engines. So such children
// are forked by one thread that lives as long as the process.
class ForkingThread {
 public:
  // The process's forking thread, made at first use; a child of fork has none of its own yet.
  static ForkingThread& instance() {
    static std::mutex made_mutex;
    static ForkingThread* made = nullptr;
    static pid_t made_in = 0;
    std::lock_guard hold(made_mutex);
    if (made == nullptr || made_in != ::getpid()) {
      // Never destroyed: its thread serves until the process ends.
      made = new ForkingThread();
      made_in = ::getpid();
    }
    return *made;
  }

  pid_t run(std::function<pid_t()> job) {
    std::packaged_task<pid_t()> task(std::move(job));
    std::future<pid_t> result = task.get_future();
    {
      std::lock_guard hold(mutex_);
      jobs_.push_back(&task);
    }
    wake_.notify_one();
    return result.get();
  }

 private:
  ForkingThread() {
    std::thread([this] { serve(); }).detach();
  }

  void serve() {
    // Signals meant for the process are taken by the other threads.
    sigset_t signals;
    sigfillset(&signals);
    ::pthread_sigmask(SIG_SETMASK, &signals, nullptr);
    name_current_thread("child-forker");
    while (true) {
      std::packaged_task<pid_t()>* task = nullptr;
      {
        std::unique_lock hold(mutex_);
        wake_.wait(hold, [this] { return !jobs_.empty(); });
        task = jobs_.front();
        jobs_.pop_front();
      }
      (*task)();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<pid_t()>*> jobs_;
};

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
    const ForkPlan plan = fork_plan(arguments, group, working_folder, output.write, output.write);
    pid = ForkingThread::instance().run([&plan, &arguments] { return fork_child(plan, arguments[0]); });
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
