/*
 * Runs tasks on threads that a Group owns and joins, and reports how many cores and threads to
 * use. A Group keeps its started threads in one vector under one mutex. Each thread's body catches
 * whatever its task throws and keeps only the first exception in failure_. join_all takes the
 * vector out under the lock and joins its threads outside it, repeating until none are left.
 * join() then takes the kept exception and rethrows it, while the destructor only joins. Every
 * thread is created through new_thread, so the test counter can make creation fail with the same
 * system_error std::thread throws.
 */
#include "platform/workers/workers.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/workers/internal.hpp"

namespace velmora::workers_internal {

std::atomic<unsigned> cores_for_tests = 0;
std::atomic<int> threads_left_for_tests = -1;

}  // namespace velmora::workers_internal

namespace velmora::workers {

namespace {

// A thread as std::thread starts it, unless a test has taken the system's
// threads away: then it fails as std::thread does when there are none.
std::thread new_thread(std::function<void()> body) {
  int left = workers_internal::threads_left_for_tests.load();
  // compare_exchange_weak reloads `left` when it fails, so two racing starts with one thread left
  // end with one taking it and the other seeing 0 and throwing; a spurious failure just loops
  // again.
  while (left >= 0) {
    if (left == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    if (workers_internal::threads_left_for_tests.compare_exchange_weak(left, left - 1)) break;
  }
  return std::thread(std::move(body));
}

}  // namespace

unsigned cores() {
  if (const unsigned pinned = workers_internal::cores_for_tests.load()) return pinned;
  // Zero where the system does not tell.
  const unsigned reported = std::thread::hardware_concurrency();
  return reported > 0 ? reported : 1;
}

unsigned threads_for(unsigned at_most, unsigned kept_free) {
  const unsigned have = cores();
  // With 8 cores, threads_for(4, 2) gives spare 6 and returns 4; with 2 cores and kept_free 4,
  // spare falls back to 1; at_most 0 still yields 1 through the outer max.
  const unsigned spare = have > kept_free ? have - kept_free : 1;
  return std::max(1u, std::min(spare, at_most));
}

Group::~Group() { join_all(); }

bool Group::start(std::function<void()> task) {
  const std::lock_guard lock(mutex_);
  try {
    // The body reaches failure_ and mutex_ through `this`, which stays valid because the
    // destructor joins every thread first.
    threads_.push_back(new_thread([this, task = std::move(task)] {
      try {
        task();
      } catch (...) {
        const std::lock_guard held(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
    }));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

unsigned Group::start(unsigned count, const std::function<void()>& task) {
  unsigned started = 0;
  while (started < count && start(task)) ++started;
  return started;
}

void Group::run(unsigned count, const std::function<void()>& task) {
  // The task runs here only when no thread at all was started; a partial start leaves the work to
  // the threads that did start.
  if (start(count, task) == 0) task();
}

bool Group::running() const {
  const std::lock_guard lock(mutex_);
  return !threads_.empty();
}

void Group::join() {
  join_all();
  std::exception_ptr failure;
  {
    const std::lock_guard lock(mutex_);
    failure = std::exchange(failure_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

void Group::join_all() noexcept {
  // Threads started while others are joined are joined too.
  for (;;) {
    std::vector<std::thread> joining;
    {
      const std::lock_guard lock(mutex_);
      // Joining happens outside the lock, so a task that calls start() or running() on this group
      // does not block on a mutex held across join().
      joining.swap(threads_);
    }
    if (joining.empty()) return;
    for (std::thread& t : joining) t.join();
  }
}

}  // namespace velmora::workers
