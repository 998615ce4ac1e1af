// POSIX child processes: posix_spawn with file actions, non-blocking pipes
// drained with poll(), and a pidfd (Linux) to learn of the child's end
// without a SIGCHLD handler.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/loader/loader.hpp"
#include "platform/process/process.hpp"

extern char** environ;

namespace velmora::process {
namespace {

using Clock = std::chrono::steady_clock;

// While no pidfd is at hand the child's end is looked for this often.
constexpr int POLL_TICK_MS = 10;

std::string errno_text(int err) { return std::system_category().message(err); }

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A pipe whose ends are closed on exec: the child gets only the end that the
// spawn file actions dup2 onto its standard output or error, and children
// started by other threads at the same moment get neither.
void make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
#if defined(__linux__)
  if (::pipe2(fds, O_CLOEXEC) != 0) throw Error("Could not create a pipe: " + errno_text(errno));
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
#else
  if (::pipe(fds) != 0) throw Error("Could not create a pipe: " + errno_text(errno));
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  ::fcntl(read_end.get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(write_end.get(), F_SETFD, FD_CLOEXEC);
#endif
  ::fcntl(read_end.get(), F_SETFL, ::fcntl(read_end.get(), F_GETFL) | O_NONBLOCK);
}

int open_pidfd(pid_t pid) {
#if defined(SYS_pidfd_open)
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Reads what the pipe holds now into `sink` (up to CAPTURE_LIMIT; the rest is
// dropped). Returns false at end of file or on an error other than "nothing
// to read yet".
bool read_available(int fd, std::string& sink) {
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      const std::size_t room = CAPTURE_LIMIT - std::min(CAPTURE_LIMIT, sink.size());
      sink.append(buffer.data(), std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

}  // namespace

struct Process::Impl {
  pid_t pid = -1;
  Fd pidfd;
  Fd out;  // read ends of the capture pipes
  Fd err;
  std::optional<std::chrono::milliseconds> time_limit;
  Clock::time_point started;

  // Guards `reaped`: a signal is sent only while the child has not been
  // reaped, and reaping happens only under this lock, so the id cannot be
  // handed to another process between the test and the signal.
  mutable std::mutex mutex;
  bool reaped = false;
  std::optional<int> status;  // nullopt when someone else reaped the child

  std::optional<Result> result;

  bool signal(int sig) noexcept {
    std::lock_guard lock(mutex);
    if (reaped) return false;
    return ::kill(pid, sig) == 0;
  }

  // Reaps the child when it has ended; true once it is reaped.
  bool try_reap() {
    std::lock_guard lock(mutex);
    if (reaped) return true;
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    if (r < 0) {
      // ECHILD: someone else reaped it (a SIGCHLD handler set to ignore, or a
      // waitpid(-1) elsewhere). The id is no longer ours either way.
      const int e = errno;
      reaped = true;
      if (e != ECHILD) throw Error("Could not wait for a child process: " + errno_text(e));
      return true;
    }
    reaped = true;
    status = st;
    return true;
  }

  // Blocking reap, used only where no other thread can hold this object.
  void reap_blocking() noexcept {
    std::lock_guard lock(mutex);
    if (reaped) return;
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &st, 0);
    } while (r < 0 && errno == EINTR);
    reaped = true;
    if (r > 0) status = st;
  }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Process::~Process() {
  if (impl_ && impl_->pid > 0 && !impl_->reaped) {
    impl_->signal(SIGKILL);
    impl_->reap_blocking();
  }
}

std::shared_ptr<Process> Process::start(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty() || argv[0].empty()) throw Error("No program to start.");

  auto impl = std::make_unique<Impl>();
  impl->time_limit = options.time_limit;

  Fd out_write, err_write;
  if (options.out == Output::capture) make_pipe(impl->out, out_write);
  if (options.err == Output::capture) make_pipe(impl->err, err_write);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) throw Error("Could not prepare a child process.");
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    throw Error("Could not prepare a child process.");
  }
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* t;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(t);
    }
  } cleanup{&actions, &attr};

  int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) {
    rc = out_write ? posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1)
                   : posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0) {
    rc = err_write ? posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2)
                   : posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // The child starts with no blocked signals and with SIGPIPE at its default,
  // whatever this program has set for itself (a window toolkit may ignore
  // SIGPIPE; a converter that inherits that would not stop on a closed pipe).
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) throw Error("Could not prepare a child process: " + errno_text(rc));

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));  // NOLINT: posix_spawn's signature
  args.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  if (rc != 0) throw Error("Could not start " + argv[0] + ": " + errno_text(rc));

  impl->pid = pid;
  impl->started = Clock::now();
  impl->pidfd = Fd(open_pidfd(pid));
  // The child holds its own copies of the write ends; ours must go so that
  // end of file arrives when the child (and anything it started) closes them.
  out_write.reset();
  err_write.reset();
  return std::shared_ptr<Process>(new Process(std::move(impl)));
}

Result Process::wait() {
  Impl& p = *impl_;
  if (p.result) return *p.result;

  Result result;
  // Clock::time_point::max() stands for "no limit".
  Clock::time_point deadline = p.time_limit ? p.started + *p.time_limit : Clock::time_point::max();

  for (;;) {
    // The child's end is what ends the wait, not the end of its output: a
    // grandchild that inherited a pipe may keep it open long after.
    if (p.try_reap()) break;

    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    int out_slot = -1, err_slot = -1;
    if (p.out) {
      out_slot = static_cast<int>(count);
      fds[count++] = pollfd{p.out.get(), POLLIN, 0};
    }
    if (p.err) {
      err_slot = static_cast<int>(count);
      fds[count++] = pollfd{p.err.get(), POLLIN, 0};
    }
    if (p.pidfd) fds[count++] = pollfd{p.pidfd.get(), POLLIN, 0};

    int timeout = p.pidfd ? -1 : POLL_TICK_MS;
    if (deadline != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      const int left_ms = static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
      timeout = timeout < 0 ? left_ms : std::min(timeout, left_ms);
    }

    const int ready = ::poll(fds.data(), count, timeout);
    if (ready < 0 && errno != EINTR) throw Error("Could not wait for a child process: " + errno_text(errno));
    if (ready > 0) {
      if (out_slot >= 0 && fds[static_cast<std::size_t>(out_slot)].revents != 0 &&
          !read_available(p.out.get(), result.out))
        p.out.reset();
      if (err_slot >= 0 && fds[static_cast<std::size_t>(err_slot)].revents != 0 &&
          !read_available(p.err.get(), result.err))
        p.err.reset();
    }

    if (deadline != Clock::time_point::max() && Clock::now() >= deadline) {
      p.signal(SIGKILL);
      result.timed_out = true;
      deadline = Clock::time_point::max();  // from here on wait without a limit
    }
  }

  // Everything the child wrote before it ended is in the pipes now.
  if (p.out) read_available(p.out.get(), result.out);
  if (p.err) read_available(p.err.get(), result.err);
  p.out.reset();
  p.err.reset();
  p.pidfd.reset();

  if (p.status && WIFEXITED(*p.status)) {
    result.exit_code = WEXITSTATUS(*p.status);
  } else if (p.status && WIFSIGNALED(*p.status)) {
    result.exit_code = -WTERMSIG(*p.status);
  } else {
    result.exit_code = -1;
  }
  p.result = result;
  return result;
}

bool Process::terminate() noexcept { return impl_->signal(SIGTERM); }

bool Process::kill() noexcept { return impl_->signal(SIGKILL); }

bool Process::running() const {
  std::lock_guard lock(impl_->mutex);
  return !impl_->reaped;
}

Result run(const std::vector<std::string>& argv, const Options& options) {
  return Process::start(argv, options)->wait();
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

void use_utf8_console() {}

std::optional<std::filesystem::path> executable_path() { return loader::executable_path(); }

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

bool environment_flag(const char* name) {
  const char* value = std::getenv(name);
  return value && *value && std::string_view(value) != "0";
}

std::optional<std::filesystem::path> find_in_search_path(const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::string search;
  if (const char* env = std::getenv("PATH")) {
    search = env;
  } else {
    // No PATH at all: the system's default search path.
    const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n > 0) {
      search.resize(n);
      ::confstr(_CS_PATH, search.data(), n);
      search.resize(n - 1);
    }
  }
  std::string_view rest = search;
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    const std::filesystem::path dir(entry);
    if (!entry.empty() && dir.is_absolute()) {
      std::filesystem::path candidate = dir / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace velmora::process
