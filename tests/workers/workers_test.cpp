// The worker group: every thread joined before the group ends, whatever way
// it ends; what a task throws reaching the owner; the work done on the
// owner's thread when the system has no thread to give; how many threads the
// work asks for.
#include "platform/workers/workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/workers/internal.hpp"

namespace velmora::workers {
namespace {

// Puts a test hook back as it was.
class Pinned {
 public:
  Pinned(unsigned cores, int threads_left) {
    workers_internal::cores_for_tests = cores;
    workers_internal::threads_left_for_tests = threads_left;
  }
  ~Pinned() {
    workers_internal::cores_for_tests = 0;
    workers_internal::threads_left_for_tests = -1;
  }
  Pinned(const Pinned&) = delete;
  Pinned& operator=(const Pinned&) = delete;
};

// A gate the tasks wait at until the owner opens it.
class Gate {
 public:
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Work that takes a while after the gate opens, so that a group that did
// not wait for its threads would be seen ending before them.
void work_after(Gate& gate, std::atomic<int>& done) {
  gate.pass();
  volatile unsigned sink = 0;
  for (unsigned i = 0; i < 2'000'000; ++i) sink = sink + i;
  ++done;
}

TEST(WorkerGroup, EveryThreadIsJoinedWhenTheGroupGoesOutOfScope) {
  Gate gate;
  std::atomic<int> done = 0;
  {
    Group group;
    EXPECT_EQ(group.start(4, [&] { work_after(gate, done); }), 4u);
    EXPECT_TRUE(group.running());
    gate.open();
  }
  EXPECT_EQ(done, 4);
}

TEST(WorkerGroup, EveryThreadIsJoinedWhenAnExceptionLeavesTheScope) {
  Gate gate;
  std::atomic<int> done = 0;
  try {
    Group group;
    group.start(3, [&] { work_after(gate, done); });
    gate.open();
    throw std::runtime_error("the owner's own failure");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the owner's own failure");
  }
  EXPECT_EQ(done, 3);
}

TEST(WorkerGroup, JoinWaitsForEveryThreadAndTheGroupCanBeUsedAgain) {
  Group group;
  Gate gate;
  std::atomic<int> done = 0;
  group.start(2, [&] { work_after(gate, done); });
  gate.open();
  group.join();
  EXPECT_EQ(done, 2);
  EXPECT_FALSE(group.running());
  EXPECT_TRUE(group.start([&] { ++done; }));
  group.join();
  EXPECT_EQ(done, 3);
}

TEST(WorkerGroup, WhatATaskThrowsReachesTheOwnerOnceAfterTheJoin) {
  Group group;
  Gate gate;
  std::atomic<int> done = 0;
  group.start([] { throw std::runtime_error("a block could not be compressed"); });
  group.start(2, [&] { work_after(gate, done); });
  gate.open();
  try {
    group.join();
    ADD_FAILURE() << "join() did not rethrow";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "a block could not be compressed");
  }
  // The other threads were joined before it was rethrown.
  EXPECT_EQ(done, 2);
  EXPECT_NO_THROW(group.join());
}

TEST(WorkerGroup, OfSeveralFailuresOneReachesTheOwner) {
  Group group;
  group.start(4, [] { throw std::logic_error("failed"); });
  EXPECT_THROW(group.join(), std::logic_error);
  EXPECT_NO_THROW(group.join());
}

TEST(WorkerGroup, AFailureNotAskedForEndsWithTheGroupUnseen) {
  std::atomic<bool> ran = false;
  EXPECT_NO_THROW({
    Group group;
    group.start([&] {
      ran = true;
      throw std::runtime_error("nobody asks");
    });
  });
  EXPECT_TRUE(ran);
}

TEST(WorkerGroup, WithoutThreadsNothingStartsAndRunWorksOnTheCallingThread) {
  const Pinned none(0, 0);
  Group group;
  std::atomic<int> calls = 0;
  EXPECT_FALSE(group.start([&] { ++calls; }));
  EXPECT_EQ(group.start(4, [&] { ++calls; }), 0u);
  EXPECT_FALSE(group.running());
  EXPECT_EQ(calls, 0);

  std::thread::id ran_on;
  group.run(4, [&] {
    ran_on = std::this_thread::get_id();
    ++calls;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // Run here, a failure reaches the caller at once.
  EXPECT_THROW(group.run(2, [] { throw std::runtime_error("at once"); }), std::runtime_error);
}

TEST(WorkerGroup, WithFewerThreadsThanAskedForAsManyStartAsThereAre) {
  const Pinned two(0, 2);
  Group group;
  std::atomic<int> calls = 0;
  EXPECT_EQ(group.start(4, [&] { ++calls; }), 2u);
  group.join();
  EXPECT_EQ(calls, 2);
  // Run with some threads: the calling thread does not work as well.
  workers_internal::threads_left_for_tests = 1;
  group.run(3, [&] { ++calls; });
  group.join();
  EXPECT_EQ(calls, 3);
}

TEST(WorkerGroup, RunWithNoThreadsAskedForWorksOnTheCallingThread) {
  Group group;
  std::thread::id ran_on;
  group.run(0, [&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_FALSE(group.running());
}

TEST(WorkerCores, TheMachinesCoresAreAtLeastOne) {
  const unsigned reported = std::thread::hardware_concurrency();
  EXPECT_EQ(cores(), reported > 0 ? reported : 1u);
}

TEST(WorkerCores, ThreadsForWorkLeaveTheCoresKeptFreeAndStayWithinTheBound) {
  struct Case {
    unsigned cores;
    unsigned at_most;
    unsigned kept_free;
    unsigned threads;
  };
  for (const Case& c : {Case{1, 4, 0, 1}, Case{2, 4, 0, 2}, Case{4, 4, 0, 4}, Case{16, 4, 0, 4},
                        Case{1, 4, 2, 1}, Case{2, 4, 2, 1}, Case{3, 4, 2, 1}, Case{5, 4, 2, 3},
                        Case{6, 4, 2, 4}, Case{64, 4, 2, 4}, Case{8, 1, 0, 1}, Case{8, 0, 0, 1}}) {
    const Pinned pinned(c.cores, -1);
    EXPECT_EQ(cores(), c.cores);
    EXPECT_EQ(threads_for(c.at_most, c.kept_free), c.threads)
        << c.cores << " cores, at most " << c.at_most << ", " << c.kept_free << " kept free";
  }
}

}  // namespace
}  // namespace velmora::workers
