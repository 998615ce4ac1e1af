// Threads that work beside the thread that starts them. Every thread of the
// program other than the one running main() and the window's own is started
// here, in a group that joins its threads before it ends, so that no thread
// outlives the work and the data it was started for.
#pragma once

#include "velmora_workers_export.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::workers {

// The cores this machine offers the program, at least one: the one place
// that asks the system.
VELMORA_WORKERS_EXPORT unsigned cores();

// How many threads to start for work that gains from at most `at_most` of
// them, leaving `kept_free` cores to the threads that run beside them: the
// cores less those kept free, and at least one, at most `at_most`.
VELMORA_WORKERS_EXPORT unsigned threads_for(unsigned at_most, unsigned kept_free = 0);

// A group of threads started for one piece of work. They are joined by
// join(), and when the group goes out of scope, on every way out: its owner
// sees to it first that each task comes to its end (tells it to stop, ends
// what it waits for), as it would before joining.
//
// A task that throws ends its own thread only. The first exception a task
// lets out is kept, and join() rethrows it to the owner once every thread is
// joined; a group that goes out of scope drops it.
//
// When the system has no thread to give, start() says so and starts nothing:
// the owner then does the work on its own thread, as run() does.
//
// start(), run(), running() and join() may be called from any thread; the
// tasks share nothing through the group.
class VELMORA_WORKERS_EXPORT Group {
 public:
  Group() = default;
  ~Group();
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  // Starts `task` on a thread of its own; false, with nothing started, when
  // no thread is to be had.
  bool start(std::function<void()> task);

  // Starts `task` on `count` threads, or on as many as are to be had; how
  // many were started.
  unsigned start(unsigned count, const std::function<void()>& task);

  // Runs `task` on `count` threads; on the calling thread instead, before
  // this returns, when `count` is 0 or no thread is to be had. Run here, what
  // it throws goes straight to the caller.
  void run(unsigned count, const std::function<void()>& task);

  // Whether threads were started that are not joined yet.
  bool running() const;

  // Waits for every thread started so far; then rethrows the first
  // exception a task let out, once.
  void join();

 private:
  void join_all() noexcept;

  mutable std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::exception_ptr failure_;
};

}  // namespace velmora::workers
