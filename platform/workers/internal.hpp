// What the tests of the worker group, and of the work that uses it, change
// to see it on other machines.
#pragma once

#include <atomic>

namespace velmora::workers_internal {

// The number of cores cores() reports; 0: the system's own count.
extern std::atomic<unsigned> cores_for_tests;

// How many more threads start before the system is taken to have none to
// give (starting one then fails as std::thread fails); negative: no limit.
extern std::atomic<int> threads_left_for_tests;

}  // namespace velmora::workers_internal
