// Child processes through a child program of our own, so that every system
// runs the same cases: arguments reach the child verbatim (spaces, quotes,
// backslashes, non-ASCII: Windows rebuilds them from one command line), exit
// statuses, standard input from the null device, both outputs drained, the
// time limit, termination from another thread, the creation flags, and the
// search path.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/process.hpp"
#include "platform/utf8/utf8.hpp"
#include "tests/support/support.hpp"

namespace velmora::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string child() { return utf8::from_path(test_support::program_path("velmora-test-child")); }

Options capture_both(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  Options o;
  o.out = Output::capture;
  o.err = Output::capture;
  o.time_limit = limit;
  o.windows_creation_flags = CREATE_NO_WINDOW;
  return o;
}

// Output lines without the line ends: a Windows child writes "\r\n".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST(Child, ArgumentsArriveVerbatim) {
  const std::vector<std::string> args = {"plain",
                                         "two words",
                                         "",
                                         "\"quoted\"",
                                         "back\\slash",
                                         "trailing\\",
                                         "trailing quote\\\"",
                                         "C:\\Media Files\\",
                                         "tab\there",
                                         "Übersicht – 音声 ♪",
                                         "*?<>|&^%"};
  std::vector<std::string> argv = {child(), "args"};
  argv.insert(argv.end(), args.begin(), args.end());
  const Result r = run(argv, capture_both(60s));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> expected;
  for (const std::string& a : args) expected.push_back("[" + a + "]");
  EXPECT_EQ(lines_of(r.out), expected);
}

TEST(Child, ExitStatusIsReported) {
  for (const int status : {0, 1, 3, 42}) {
    const Result r = run({child(), "exit", std::to_string(status)}, capture_both(60s));
    EXPECT_EQ(r.exit_code, status);
    EXPECT_FALSE(r.timed_out);
  }
}

TEST(Child, StandardInputIsTheNullDevice) {
  const Result r = run({child(), "stdin"}, capture_both(60s));
  EXPECT_EQ(lines_of(r.out), std::vector<std::string>{"0"});
}

TEST(Child, BothOutputsAreDrainedWithoutDeadlock) {
  // Far more than a pipe holds, on both streams at once.
  const Result r = run({child(), "both", "1048576"}, capture_both(120s));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), 1048576u);
  EXPECT_EQ(r.err.size(), 1048576u);
}

TEST(Child, DiscardedOutputIsNotKept) {
  Options o;
  o.time_limit = 120s;
  const Result r = run({child(), "both", "1048576"}, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.empty());
  EXPECT_TRUE(r.err.empty());
}

TEST(Child, TimeLimitKillsTheChild) {
  const auto started = std::chrono::steady_clock::now();
  const Result r = run({child(), "wait"}, capture_both(1s));
  EXPECT_TRUE(r.timed_out);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

TEST(Child, TerminateFromAnotherThreadEndsTheWait) {
  const std::shared_ptr<Process> p = Process::start({child(), "wait"}, capture_both());
  EXPECT_TRUE(p->running());
  std::thread other([&] {
    while (!p->terminate()) std::this_thread::yield();
  });
  const Result r = p->wait();
  other.join();
  EXPECT_FALSE(r.timed_out);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_FALSE(p->running());
  EXPECT_FALSE(p->terminate());
  EXPECT_FALSE(p->kill());
}

TEST(Child, AProgramThatCannotStartThrows) {
  test_support::TempDir dir;
  EXPECT_THROW(run({utf8::from_path(dir / "missing-program")}, {}), Error);
  EXPECT_THROW(run({}, {}), Error);
}

TEST(Child, ExecutablePathIsThisProgram) {
  const auto exe = executable_path();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_TRUE(fs::equivalent(*exe, test_support::program_path("test_process")));
}

// The search path finds the child by its bare name; on Windows through the
// extensions of PATHEXT.
TEST(Child, SearchPathFindsTheChildByName) {
  const fs::path folder = test_support::program_path("velmora-test-child").parent_path();
  const char* saved = std::getenv("PATH");
  const std::string before = saved ? saved : "";
#ifdef _WIN32
  const std::string separator = ";";
#else
  const std::string separator = ":";
#endif
  const std::string path = utf8::from_path(folder) + separator + before;
#ifdef _WIN32
  ASSERT_EQ(::_putenv_s("PATH", path.c_str()), 0);
#else
  ASSERT_EQ(::setenv("PATH", path.c_str(), 1), 0);
#endif
  const std::optional<fs::path> found = find_in_search_path("velmora-test-child");
#ifdef _WIN32
  ::_putenv_s("PATH", before.c_str());
#else
  ::setenv("PATH", before.c_str(), 1);
#endif
  ASSERT_TRUE(found);
  EXPECT_TRUE(fs::equivalent(*found, test_support::program_path("velmora-test-child")));
  EXPECT_FALSE(find_in_search_path("velmora-no-such-program"));
}

}  // namespace
}  // namespace velmora::process
