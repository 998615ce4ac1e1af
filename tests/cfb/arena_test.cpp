// The arena behind the writers' large tables: pieces never overlap, keep
// their alignment, are reused after being freed, and pieces too large for
// its classes come and go on their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "platform/cfb/arena.hpp"

namespace velmora::cfb {
namespace {

struct Piece {
  std::uint8_t* at;
  std::size_t size;
  std::size_t alignment;
  std::uint8_t fill;
};

void expect_intact(const std::vector<Piece>& pieces) {
  for (const Piece& p : pieces) {
    for (std::size_t i = 0; i < p.size; ++i) {
      if (p.at[i] != p.fill) {
        ADD_FAILURE() << "a piece of " << p.size << " bytes was overwritten at byte " << i;
        return;
      }
    }
  }
}

TEST(Arena, PiecesOfEverySizeStayApartAndAligned) {
  Arena arena;
  std::mt19937 random(20);
  // Sizes around every class edge, from one byte past the largest class.
  const std::size_t sizes[] = {1, 8, 15, 16, 17, 56, 280, 1023, 1024, 1025, 2048, 2049, 65536, 1u << 20, (1u << 20) + 1, 3u << 20};
  std::vector<Piece> live;
  std::uint8_t fill = 1;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 400; ++i) {
      const std::size_t size = sizes[random() % std::size(sizes)];
      const std::size_t alignment = std::size_t{1} << (random() % 7);  // 1 to 64
      auto* at = static_cast<std::uint8_t*>(arena.allocate(size, alignment));
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(at) % alignment, 0u) << size << " aligned to " << alignment;
      std::memset(at, fill, size);
      live.push_back({at, size, alignment, fill});
      fill = static_cast<std::uint8_t>(fill % 250 + 1);
    }
    expect_intact(live);
    // Free every other piece; the next round reuses their room.
    std::vector<Piece> kept;
    for (std::size_t i = 0; i < live.size(); ++i) {
      if (i % 2) {
        arena.deallocate(live[i].at, live[i].size, live[i].alignment);
      } else {
        kept.push_back(live[i]);
      }
    }
    live = std::move(kept);
    expect_intact(live);
  }
}

TEST(Arena, AFreedPieceIsReusedForTheSameClass) {
  Arena arena;
  void* first = arena.allocate(280, 8);
  arena.deallocate(first, 280, 8);
  EXPECT_EQ(arena.allocate(288, 8), first);  // 280 and 288 share a class
  void* big = arena.allocate(1500, 8);
  arena.deallocate(big, 1500, 8);
  EXPECT_EQ(arena.allocate(2000, 8), big);  // both round up to 2048
}

TEST(Arena, ContainersBuiltOnItKeepTheirContent) {
  Arena arena;
  std::pmr::vector<std::uint64_t> numbers(&arena);
  std::pmr::deque<std::uint32_t> entries(&arena);
  for (std::uint64_t i = 0; i < 3'000'000; ++i) {
    numbers.push_back(i * 7);
    entries.push_back(static_cast<std::uint32_t>(i ^ 0x5A5A5A5A));
  }
  for (std::uint64_t i = 0; i < 3'000'000; i += 997) {
    ASSERT_EQ(numbers[i], i * 7);
    ASSERT_EQ(entries[i], static_cast<std::uint32_t>(i ^ 0x5A5A5A5A));
  }
}


}  // namespace
}  // namespace velmora::cfb
