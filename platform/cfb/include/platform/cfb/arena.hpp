// Memory for the large structures a file is built from: a million directory
// entries, or the objects of a composition being written. Taken from the
// system (platform/memory) in blocks aligned to 2 MiB that the kernel may
// back with huge pages, so that first touching a few hundred megabytes costs
// one page fault per 2 MiB instead of one per 4 KiB (on a virtual machine a
// fault costs tens of microseconds). Freed pieces are kept for reuse by size;
// the blocks go back when the arena ends.
// Shared with the AAF layer; not for use from several threads at once.
#pragma once

#include "velmora_cfb_export.h"

#include <array>
#include <cstddef>
#include <memory_resource>
#include <vector>

namespace velmora::cfb {

class VELMORA_CFB_EXPORT Arena final : public std::pmr::memory_resource {
 public:
  Arena() = default;
  ~Arena() override;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  struct Mapping {
    void* base;
    std::size_t size;
  };
  void* carve(std::size_t bytes, std::size_t alignment);
  std::vector<Mapping> blocks_;  // carved from
  std::vector<Mapping> large_;   // one piece each, unmapped when freed
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  std::size_t block_bytes_ = 0;
  // Freed pieces by size class, each linked through its first word.
  static constexpr std::size_t kClasses = 64 + 11;
  std::array<void*, kClasses> free_{};
};

}  // namespace velmora::cfb
