// Measured runs in child processes: wall time, CPU time and peak resident
// memory of one child, which a benchmark's own process does not disturb.
// Shared by the benchmarks.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace velmora::bench {

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of the child
  std::uint64_t peak_bytes = 0;
  bool ok = false;  // exited with status 0
};

// Waits for the child `pid` started at `start`.
inline Run finish(pid_t pid, std::chrono::steady_clock::time_point start) {
  int status = 0;
  rusage usage{};
  Run r;
  if (::wait4(pid, &status, 0, &usage) != pid) return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // KiB on Linux
  const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  r.cpu_seconds = secs(usage.ru_utime) + secs(usage.ru_stime);
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// Runs `work` in a child process; its result is the child's exit status.
inline Run in_child(const std::function<bool()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    bool ok = false;
    try {
      ok = work();
    } catch (...) {
    }
    ::_exit(ok ? 0 : 1);
  }
  return finish(pid, start);
}

}  // namespace velmora::bench
