// Validates one Live Set with the address space capped a little above what
// this freshly started program already maps, so that the validator runs out
// of memory at the same point whatever ran before it.
//   velmora-test-validate-memory-limited <extra MiB> <set.als>
// Prints the error's sentence on standard output. Exit status: 0 the
// validator's read error, 2 a bare bad_alloc, 3 another error, 4 no error.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <new>
#include <string>

#include "velmora/live_set/live_set.hpp"
#include "velmora/validate/validate.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <extra MiB> <set.als>\n", argv[0]);
    return 64;
  }
  const rlim_t extra = static_cast<rlim_t>(std::stoul(argv[1])) << 20;
  const std::string set = argv[2];
  unsigned long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + extra;
  const struct rlimit rl = {limit, limit};
  if (pages == 0 || ::setrlimit(RLIMIT_AS, &rl) != 0) {
    std::fprintf(stderr, "the address space cannot be limited\n");
    return 65;
  }
  try {
    velmora::validate_als(set);
  } catch (const velmora::LiveSetReadError& e) {
    std::fputs(e.what(), stdout);
    return 0;
  } catch (const std::bad_alloc&) {
    return 2;
  } catch (const std::exception& e) {
    std::fputs(e.what(), stdout);
    return 3;
  }
  return 4;
}
