// Pages from the system: fresh, zeroed, writable runs of the sizes asked for,
// aligned as promised, and given back whole.
#include "platform/memory/memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace velmora::memory {
namespace {

// True when each of the n bytes from p is zero; n of 0 gives true, since all_of holds on an empty
// range.
bool all_zero(const unsigned char* p, std::size_t n) { return std::all_of(p, p + n, [](unsigned char c) { return c == 0; }); }

// Both checks must hold: at least 4096 bytes and exactly one bit set, so 4096, 16384 and 65536
// pass while 12288 fails.
TEST(Memory, PageSizeIsAPowerOfTwo) {
  EXPECT_GE(page_size(), 4096u);
  EXPECT_TRUE(std::has_single_bit(page_size()));
}

TEST(Memory, RunsAreFreshZeroedWritableAndAligned) {
  const std::size_t page = page_size();
  struct Case {
    std::size_t bytes;
    bool huge;
    std::size_t alignment;
  };
#ifdef __linux__
  constexpr std::size_t kHugeAlignment = std::size_t{2} << 20;
#elif defined(_WIN32)
  constexpr std::size_t kHugeAlignment = std::size_t{64} << 10;  // VirtualAlloc's granularity
#else
  // Platforms with neither macro hold huge runs only to page alignment.
  const std::size_t kHugeAlignment = page;
#endif
  // Two plain runs of one page and 256 pages, and two huge runs of 2 MiB and 6 MiB; each is
  // checked for alignment, zero fill and writability.
  for (const Case& c : {Case{page, false, page}, Case{256 * page, false, page},
                        Case{std::size_t{2} << 20, true, kHugeAlignment}, Case{std::size_t{6} << 20, true, kHugeAlignment}}) {
    auto* p = static_cast<unsigned char*>(c.huge ? map_huge_aligned(c.bytes) : map(c.bytes));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % c.alignment, 0u) << c.bytes;
    EXPECT_TRUE(all_zero(p, c.bytes)) << c.bytes;
    // Filling every byte and reading back the last one shows that the whole run, up to its end,
    // can be written.
    std::memset(p, 0xA5, c.bytes);
    EXPECT_EQ(p[c.bytes - 1], 0xA5);
    // Each run is given back with the same byte count it was mapped with.
    unmap(p, c.bytes);
  }
  unmap(nullptr, 0);  // harmless
}

TEST(Memory, MoreThanTheSystemHasIsBadAlloc) {
  // A request of 2^62 bytes must raise std::bad_alloc from both calls rather than return null.
  EXPECT_THROW(map(std::size_t{1} << 62), std::bad_alloc);
  EXPECT_THROW(map_huge_aligned(std::size_t{1} << 62), std::bad_alloc);
}

}  // namespace
}  // namespace velmora::memory
