// POSIX: anonymous mmap(2), with madvise(2) for huge pages on Linux.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "platform/memory/memory.hpp"

namespace velmora::memory {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

void* map(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void* map_huge_aligned(std::size_t bytes) {
  // Mapped one huge page longer, so that an aligned run can be cut out of it.
  const std::size_t span = bytes + kHugePage;
  void* raw = map(span);
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = round_up(start, kHugePage);
  if (aligned > start) ::munmap(raw, aligned - start);
  if (const std::size_t tail = start + span - (aligned + bytes); tail > 0)
    ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  // Only a hint: without huge pages the memory is still ordinary memory.
  ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
}

void unmap(void* p, std::size_t bytes) noexcept {
  if (p) ::munmap(p, bytes);
}

void release_pages(void* p, std::size_t bytes) noexcept {
  if (p && bytes) ::madvise(p, bytes, MADV_DONTNEED);
}

bool back_pages(void* p, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
  return p && bytes && ::madvise(p, bytes, MADV_POPULATE_WRITE) == 0;
#else
  (void)p;
  (void)bytes;
  return false;
#endif
}

}  // namespace velmora::memory
