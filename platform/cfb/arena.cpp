#include "platform/cfb/arena.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>

#include "platform/memory/memory.hpp"

namespace velmora::cfb {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Small files stay small: blocks start at 256 KiB of ordinary pages and
// double up to huge-page sizes.
constexpr std::size_t kFirstBlock = std::size_t{256} << 10;
constexpr std::size_t kLargestBlock = std::size_t{64} << 20;
// Pieces up to 1 KiB come in steps of 16 bytes, larger ones up to 1 MiB in
// powers of two; larger still have a mapping of their own.
constexpr std::size_t kSmallStep = 16, kSmallLimit = 1024, kPooledLimit = std::size_t{1} << 20;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// The class a piece of `bytes` belongs to, and that class's size.
std::size_t class_of(std::size_t bytes) {
  if (bytes <= kSmallLimit) return (std::max<std::size_t>(bytes, 1) - 1) / kSmallStep;
  return kSmallLimit / kSmallStep + static_cast<std::size_t>(std::bit_width(bytes - 1)) - 11;
}
std::size_t class_size(std::size_t bytes) {
  return bytes <= kSmallLimit ? round_up(std::max<std::size_t>(bytes, 1), kSmallStep) : std::bit_ceil(bytes);
}

// `bytes` of fresh memory; from 2 MiB aligned to 2 MiB and offered huge pages.
void* map_aligned(std::size_t bytes) {
  return bytes < kHugePage ? memory::map(bytes) : memory::map_huge_aligned(bytes);
}

}  // namespace

Arena::~Arena() {
  for (const Mapping& m : blocks_) memory::unmap(m.base, m.size);
  for (const Mapping& m : large_) memory::unmap(m.base, m.size);
}

void* Arena::carve(std::size_t bytes, std::size_t alignment) {
  auto at = reinterpret_cast<std::uintptr_t>(next_);
  std::uintptr_t aligned = round_up(at, alignment);
  if (!next_ || aligned + bytes > reinterpret_cast<std::uintptr_t>(end_)) {
    blocks_.reserve(blocks_.size() + 1);
    block_bytes_ = block_bytes_ == 0 ? kFirstBlock : std::min(block_bytes_ * 2, kLargestBlock);
    std::size_t size = std::max(block_bytes_, bytes + alignment);
    size = round_up(size, size < kHugePage ? kFirstBlock : kHugePage);
    void* block = map_aligned(size);
    blocks_.push_back({block, size});
    next_ = static_cast<std::byte*>(block);
    end_ = next_ + size;
    at = reinterpret_cast<std::uintptr_t>(next_);
    aligned = round_up(at, alignment);
  }
  next_ += (aligned - at) + bytes;
  return reinterpret_cast<void*>(aligned);
}

void* Arena::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (bytes > kPooledLimit) {
    const std::size_t size = round_up(bytes, kHugePage);
    large_.reserve(large_.size() + 1);
    void* p = map_aligned(size);
    large_.push_back({p, size});
    return p;
  }
  // Pieces of a class are 16-byte aligned; stricter alignment is carved
  // afresh and, being of its class's size, may still be reused.
  if (alignment > kSmallStep) return carve(class_size(bytes), alignment);
  void*& head = free_[class_of(bytes)];
  if (head) {
    void* p = head;
    head = *static_cast<void**>(p);
    return p;
  }
  return carve(class_size(bytes), kSmallStep);
}

void Arena::do_deallocate(void* p, std::size_t bytes, std::size_t) {
  if (!p) return;
  if (bytes > kPooledLimit) {
    const auto it = std::find_if(large_.begin(), large_.end(), [&](const Mapping& m) { return m.base == p; });
    if (it != large_.end()) {
      memory::unmap(it->base, it->size);
      *it = large_.back();
      large_.pop_back();
    }
    return;
  }
  void*& head = free_[class_of(bytes)];
  *static_cast<void**>(p) = head;
  head = p;
}

}  // namespace velmora::cfb
