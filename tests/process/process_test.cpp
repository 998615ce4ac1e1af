// Child processes on POSIX systems, driven through the system's own small
// programs (sh, printf, true). child_test.cpp covers what every system
// shares, with a child program of our own.
#include "platform/process/process.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.hpp"

namespace velmora::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string SH = "/bin/sh";

Options capture_both(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  Options o;
  o.out = Output::capture;
  o.err = Output::capture;
  o.time_limit = limit;
  return o;
}

using test_support::TempDir;

TEST(Process, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  const std::vector<std::string> args = {"a b", "$HOME", "; echo no", "'q'", "\"dq\"", "", "*", "line\nfeed"};
  std::vector<std::string> argv = {"/usr/bin/printf", "[%s]\n"};
  argv.insert(argv.end(), args.begin(), args.end());
  const Result r = run(argv, capture_both());
  std::string expected;
  for (const std::string& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.timed_out);
}

TEST(Process, ExitStatusAndSignalAreReported) {
  EXPECT_EQ(run({SH, "-c", "exit 3"}, {}).exit_code, 3);
  EXPECT_EQ(run({SH, "-c", "kill -TERM $$"}, {}).exit_code, -SIGTERM);
}

TEST(Process, StandardInputIsTheNullDevice) {
  // cat ends at once on the null device; with an inherited terminal or pipe
  // it would wait for input.
  const Result r = run({SH, "-c", "readlink /proc/self/fd/0; cat"}, capture_both(10s));
  EXPECT_EQ(r.out, "/dev/null\n");
  EXPECT_FALSE(r.timed_out);
}

TEST(Process, BothOutputsAreDrainedWithoutDeadlock) {
  // Far more than a pipe buffer on standard error before anything on standard
  // output: reading one stream to its end first would stall the child.
  const std::string script =
      "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2000000 /dev/zero | tr '\\0' o; "
      "printf tail >&2";
  const Result r = run({SH, "-c", script}, capture_both(60s));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.err.size(), 3000004u);
  EXPECT_EQ(r.err.substr(r.err.size() - 5), "etail");
  EXPECT_EQ(r.out, std::string(2000000, 'o'));
}

TEST(Process, CapturedBytesAreKeptExactly) {
  const Result r = run({"/usr/bin/printf", "a\\000b\\377\\r\\n"}, capture_both());
  EXPECT_EQ(r.out, std::string("a\0b\xff\r\n", 6));
}

TEST(Process, DiscardedOutputNeitherStallsNorIsKept) {
  Options o;
  o.time_limit = 60s;
  const Result r = run({SH, "-c", "head -c 5000000 /dev/zero; head -c 5000000 /dev/zero >&2"}, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.empty());
  EXPECT_TRUE(r.err.empty());
}

TEST(Process, CaptureStopsGrowingAtTheLimitButTheChildRunsToItsEnd) {
  const Result r = run({SH, "-c", "head -c 20000000 /dev/zero; echo done >&2"}, capture_both(60s));
  EXPECT_EQ(r.out.size(), CAPTURE_LIMIT);
  EXPECT_EQ(r.err, "done\n");
}

// Each check below holds however busy the machine is: what the child had
// done when the limit struck is read from what it left, never assumed from
// the time that passed.
TEST(Process, TimeLimitKillsAndReapsTheChild) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  const auto t0 = Clock::now();
  const Result r = run({SH, "-c", "echo started; echo $$ > \"$0.part\" && mv \"$0.part\" \"$0\"; exec sleep 30",
                        pid_file.string()},
                       capture_both(300ms));
  const auto elapsed = Clock::now() - t0;
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -SIGKILL);
  EXPECT_GE(elapsed, 300ms);
  // Ended by the limit, not by the child's own end.
  EXPECT_LT(elapsed, 30s);
  int pid = 0;
  std::ifstream(pid_file) >> pid;
  if (pid > 0) {
    // The child got as far as its id, so its line was written before.
    EXPECT_EQ(r.out, "started\n");
    // Reaped: the id no longer names a child of ours.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  } else {
    // Struck before the child wrote its id (a very busy machine).
    EXPECT_TRUE(r.out.empty() || r.out == "started\n") << r.out;
  }
}

TEST(Process, AGrandchildHoldingThePipesDoesNotHoldTheWait) {
  // The shell is killed at the limit; the sleep it left behind still holds
  // both pipes open, but the wait ends with the child itself: the sleep is
  // still there when it has.
  TempDir dir;
  const fs::path pid_file = dir.path() / "grandchild";
  const Result r = run({SH, "-c", "sleep 30 & echo $! > \"$0.part\" && mv \"$0.part\" \"$0\"; echo x; exec sleep 30",
                        pid_file.string()},
                       capture_both(200ms));
  EXPECT_TRUE(r.timed_out);
  int grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  if (grandchild > 0) {
    EXPECT_EQ(::kill(grandchild, 0), 0) << "the wait lasted as long as the grandchild";
    ::kill(grandchild, SIGKILL);
  }
  EXPECT_TRUE(r.out.empty() || r.out == "x\n") << r.out;
}

// The wait ends by the signal (the child would otherwise sleep 30 seconds
// and exit with 0).
TEST(Process, TerminateFromAnotherThreadEndsTheWait) {
  auto p = Process::start({SH, "-c", "exec sleep 30"}, capture_both());
  EXPECT_TRUE(p->running());
  std::thread canceller([&] { EXPECT_TRUE(p->terminate()); });
  const Result r = p->wait();
  canceller.join();
  EXPECT_EQ(r.exit_code, -SIGTERM);
  EXPECT_FALSE(r.timed_out);
  EXPECT_FALSE(p->running());
}

TEST(Process, KillEndsAChildThatIgnoresTerminate) {
  // The child ignores SIGTERM, as ffmpeg does while its input blocks; it
  // says so by a file once the signal is ignored.
  TempDir dir;
  const fs::path ready = dir.path() / "ready";
  auto p = Process::start({SH, "-c", "trap '' TERM; : > \"$0\"; exec sleep 30", ready.string()}, capture_both());
  std::error_code ec;
  while (!fs::exists(ready, ec)) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(p->terminate());
  EXPECT_TRUE(p->running());
  std::thread killer([&] { EXPECT_TRUE(p->kill()); });
  const Result r = p->wait();
  killer.join();
  EXPECT_EQ(r.exit_code, -SIGKILL);
  EXPECT_FALSE(p->kill());
}

TEST(Process, NoSignalAfterTheChildWasReaped) {
  auto p = Process::start({"/bin/true"}, {});
  EXPECT_EQ(p->wait().exit_code, 0);
  EXPECT_FALSE(p->running());
  EXPECT_FALSE(p->terminate());
  // A second wait gives the same result without touching the process again.
  EXPECT_EQ(p->wait().exit_code, 0);
}

TEST(Process, TerminateRacingTheEndIsHarmless) {
  // A terminate request from another thread may land before, during or after
  // the child's end; none of them may fail or signal a stranger.
  for (int i = 0; i < 50; ++i) {
    auto p = Process::start({"/bin/true"}, capture_both(10s));
    std::atomic<bool> go{false};
    std::thread other([&] {
      while (!go.load()) {
      }
      for (int k = 0; k < 20; ++k) p->terminate();
    });
    go = true;
    const Result r = p->wait();
    other.join();
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == -SIGTERM) << r.exit_code;
    EXPECT_FALSE(p->terminate());
  }
}

TEST(Process, DroppingAnUnwaitedProcessKillsIt) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  {
    auto p = Process::start({SH, "-c", "echo $$ > \"$0\"; exec sleep 30", pid_file.string()}, {});
    std::error_code ec;
    while (!(fs::exists(pid_file, ec) && fs::file_size(pid_file, ec) > 1)) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(p->running());
  }
  int pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
}

TEST(Process, ProgramsThatCannotStartThrow) {
  TempDir dir;
  const fs::path plain = dir.path() / "plain";
  std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  for (const std::string& program : {(dir.path() / "missing").string(), plain.string(), dir.path().string()}) {
    EXPECT_THROW(run({program}, {}), Error) << program;
  }
  EXPECT_THROW(run({}, {}), Error);
  // No search-path lookup: a bare name is not found.
  EXPECT_THROW(run({"true"}, {}), Error);
}

TEST(ExecutablePath, IsThisTestProgram) {
  const auto exe = executable_path();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "test_process");
  EXPECT_TRUE(fs::equivalent(*exe, fs::path(VELMORA_BIN_DIR) / "test_process"));
}

class SearchPath : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* p = std::getenv("PATH")) saved_ = p;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  static void put(const fs::path& file, bool executable) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
    fs::permissions(file, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  }
  std::optional<std::string> saved_;
  TempDir dir_;
};

TEST_F(SearchPath, FirstExecutableInOrderWins) {
  const fs::path a = dir_.path() / "a", b = dir_.path() / "b", c = dir_.path() / "c";
  put(a / "tool", false);              // not executable: passed over
  fs::create_directories(b / "tool");  // a folder: passed over
  put(c / "tool", true);
  ::setenv("PATH", (a.string() + ":" + b.string() + ":" + c.string()).c_str(), 1);
  EXPECT_EQ(find_in_search_path("tool"), c / "tool");
  EXPECT_EQ(find_in_search_path("other"), std::nullopt);
  EXPECT_EQ(find_in_search_path(""), std::nullopt);
}

TEST_F(SearchPath, RelativeEntriesNeverFindTheCurrentFolder) {
  put(dir_.path() / "tool", true);
  const test_support::CurrentFolder here(dir_.path());
  for (const char* search : {"", ":", ".", "./", "::/nonexistent", "sub/.."}) {
    ::setenv("PATH", search, 1);
    EXPECT_EQ(find_in_search_path("tool"), std::nullopt) << '"' << search << '"';
  }
}

// Unset, set to nothing and set to a value are three answers: a switch
// such as VELMORA_DEV_PASSTHROUGH counts only a value.
TEST(EnvironmentVariable, UnsetEmptyAndSetAreTold) {
  const char* name = "VELMORA_TEST_ENVIRONMENT_VARIABLE";
  ::unsetenv(name);
  EXPECT_EQ(environment_variable(name), std::nullopt);
  ::setenv(name, "", 1);
  EXPECT_EQ(environment_variable(name), std::optional<std::string>(""));
  ::setenv(name, "caf\xC3\xA9 1", 1);
  EXPECT_EQ(environment_variable(name), std::optional<std::string>("caf\xC3\xA9 1"));
  ::unsetenv(name);
}

TEST(IsExecutableFile, OnlyExecutableRegularFiles) {
  TempDir dir;
  EXPECT_TRUE(is_executable_file("/bin/sh"));
  EXPECT_FALSE(is_executable_file(dir.path()));
  EXPECT_FALSE(is_executable_file(dir.path() / "missing"));
  EXPECT_FALSE(is_executable_file(""));
}

}  // namespace
}  // namespace velmora::process

#endif  // _WIN32
