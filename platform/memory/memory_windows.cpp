// Windows: VirtualAlloc and VirtualFree. Large pages need a privilege that
// ordinary users lack, so runs of every size are plain pages.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <new>

#include "platform/memory/memory.hpp"

namespace velmora::memory {

std::size_t page_size() {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwPageSize;
}

void* map(std::size_t bytes) {
  void* p = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!p) throw std::bad_alloc();
  return p;
}

void* map_huge_aligned(std::size_t bytes) { return map(bytes); }

void unmap(void* p, std::size_t) noexcept {
  if (p) ::VirtualFree(p, 0, MEM_RELEASE);
}

void release_pages(void* p, std::size_t bytes) noexcept {
  // The pages' contents are of no more interest: the system may reuse them
  // without writing them out.
  if (p && bytes) ::VirtualAlloc(p, bytes, MEM_RESET, PAGE_READWRITE);
}

bool back_pages(void*, std::size_t) noexcept {
  // Not done ahead here: the pages are backed as they are first touched.
  return false;
}

}  // namespace velmora::memory
