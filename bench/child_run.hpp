// Measured runs in child processes: wall time, CPU time and peak resident
// memory of one child, which a benchmark's own process does not disturb.
// Shared by the benchmarks.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

// Runs the program `argv[0]` (a path) with its arguments as a child
// process, standard output and error sent to /dev/null, with the environment
// variables `switches` set to "1" in its environment.
inline Run run_program(const std::vector<std::string>& argv, const std::vector<std::string>& switches = {}) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    if (FILE* null = std::freopen("/dev/null", "w", stdout)) (void)null;
    if (FILE* null = std::freopen("/dev/null", "w", stderr)) (void)null;
    for (const std::string& name : switches) ::setenv(name.c_str(), "1", 1);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return finish(pid, start);
}

// Times every iteration by the run `start` gives, and reports the mean CPU
// time and the peak memory of the runs; false when one failed.
inline bool measure(benchmark::State& state, const std::function<Run()>& start) {
  std::uint64_t peak = 0;
  double cpu = 0;
  for (auto _ : state) {
    const Run r = start();
    if (!r.ok) {
      state.SkipWithError("the run failed");
      return false;
    }
    state.SetIterationTime(r.seconds);
    peak = std::max(peak, r.peak_bytes);
    cpu += r.cpu_seconds;
  }
  // CPU time as well: on a loaded machine the wall time says less.
  state.counters["child_cpu_s"] = cpu / static_cast<double>(state.iterations());
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / (1 << 20);
  return true;
}

// A folder made afresh under the temporary folder for one benchmark run,
// removed with everything in it when the run ends.
struct RunFolder {
  std::filesystem::path dir;
  explicit RunFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) std::abort();
    dir = pattern;
  }
  ~RunFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
};

}  // namespace velmora::bench
