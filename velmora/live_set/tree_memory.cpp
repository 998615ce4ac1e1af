// Memory for the element trees of the sets being read. A set's tree takes
// several times the size of its text, hundreds of megabytes for a large
// session, all of it touched once while parsing. From the C heap that is
// one page fault per 4 KiB, and on a virtual machine a fault costs more
// than the parsing of the bytes it holds; from blocks aligned to 2 MiB the
// kernel may back with huge pages it is one fault per 2 MiB.
//
// pugixml takes its memory from one process-wide pair of functions, so the
// pair installed here serves every document: outside a TreeMemoryScope it
// hands on to the functions it replaced (the C heap), and a piece is given
// back to whichever side it came from, whenever and on whichever thread the
// document that holds it ends. pugixml's setter is not thread-safe: another
// thread building or ending a document while the pair changes reads it half
// changed. So the pair is installed as this library is loaded, before the
// program's main and any thread it starts, and never changed afterwards.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include <pugixml.hpp>

#include "platform/memory/memory.hpp"
#include "platform/process/process.hpp"
#include "velmora/live_set/internal.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora::live_set_internal {

// Under AddressSanitizer the trees stay on the heap, where the sanitizer
// sees every piece on its own.
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_TREES_ON_THE_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_TREES_ON_THE_HEAP 1
#endif
#endif

#ifndef VELMORA_TREES_ON_THE_HEAP
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = std::size_t{4} << 10;
// A small set's tree stays in ordinary pages; a block doubles up to huge
// page sizes as the tree grows.
constexpr std::size_t kFirstBlock = std::size_t{256} << 10;
constexpr std::size_t kLargestBlock = std::size_t{64} << 20;
// Pieces this large (the set's text, a long value) get a block of their
// own, given back as soon as they are; every smaller one fits a block.
constexpr std::size_t kOwnBlockFrom = kFirstBlock / 2;
constexpr std::size_t kAlignment = 16;  // what malloc gives, and pugixml expects

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

struct Block {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  std::size_t live = 0;  // pieces handed out and not yet given back
  bool open = false;     // still carved from by a scope: kept while empty
};

// The blocks of every thread, ordered by address, so that a piece given
// back is found among them or known to be from the heap.
struct Registry {
  std::mutex mutex;
  std::vector<Block> blocks;
  pugi::allocation_function heap_allocate = nullptr;
  pugi::deallocation_function heap_deallocate = nullptr;

  std::vector<Block>::iterator holding(std::uintptr_t at) {
    auto it = std::upper_bound(blocks.begin(), blocks.end(), at,
                               [](std::uintptr_t a, const Block& b) { return a < b.begin; });
    if (it == blocks.begin()) return blocks.end();
    --it;
    return at < it->end ? it : blocks.end();
  }
  void add(const Block& block) {
    const auto at = std::upper_bound(blocks.begin(), blocks.end(), block.begin,
                                     [](std::uintptr_t a, const Block& b) { return a < b.begin; });
    blocks.insert(at, block);
  }
};

// Never destroyed: a document kept in a static may end after this file's
// statics have.
Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

// `bytes` of fresh memory (a multiple of the page size); from 2 MiB on,
// aligned to 2 MiB and offered huge pages. Null when the system has none.
void* map_block(std::size_t bytes) {
  try {
    return bytes < kHugePage ? memory::map(bytes) : memory::map_huge_aligned(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void unmap(const Block& block) { memory::unmap(reinterpret_cast<void*>(block.begin), block.end - block.begin); }

// What a scope carves from on its thread.
struct Carving {
  int depth = 0;
  std::uintptr_t block = 0;  // the open block's start, 0 for none
  std::uintptr_t next = 0;
  std::uintptr_t end = 0;
  std::size_t block_bytes = 0;
};
thread_local Carving carving;

// Lets go of the scope's open block; it goes back to the system once its
// last piece does, and the pages past its last piece (a room's backed tail)
// at once. Called with the registry locked.
void close_block(Registry& r) {
  if (!carving.block) return;
  const auto it = r.holding(carving.block);
  if (it != r.blocks.end()) {
    it->open = false;
    if (it->live == 0) {
      unmap(*it);
      r.blocks.erase(it);
    } else if (const std::uintptr_t tail = round_up(carving.next, kPage); tail < it->end) {
      memory::release_pages(reinterpret_cast<void*>(tail), it->end - tail);
    }
  }
  carving.block = carving.next = carving.end = 0;
}

void* allocate(std::size_t bytes) {
  Registry& r = registry();
  if (carving.depth == 0) return r.heap_allocate(bytes);
  bytes = round_up(std::max<std::size_t>(bytes, 1), kAlignment);
  const std::lock_guard lock(r.mutex);
  if (bytes >= kOwnBlockFrom) {
    const std::size_t size = round_up(bytes, bytes < kHugePage ? kPage : kHugePage);
    void* p = map_block(size);
    if (!p) return r.heap_allocate(bytes);
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    r.add(Block{begin, begin + size, 1, false});
    return p;
  }
  if (carving.next + bytes > carving.end) {
    close_block(r);
    carving.block_bytes = carving.block_bytes == 0 ? kFirstBlock : std::min(carving.block_bytes * 2, kLargestBlock);
    void* p = map_block(carving.block_bytes);
    if (!p) return r.heap_allocate(bytes);
    carving.block = carving.next = reinterpret_cast<std::uintptr_t>(p);
    carving.end = carving.block + carving.block_bytes;
    r.add(Block{carving.block, carving.end, 0, true});
  }
  const auto it = r.holding(carving.block);
  ++it->live;
  const std::uintptr_t at = carving.next;
  carving.next += bytes;
  return reinterpret_cast<void*>(at);
}

void deallocate(void* p) {
  if (!p) return;
  Registry& r = registry();
  {
    const std::lock_guard lock(r.mutex);
    const auto it = r.holding(reinterpret_cast<std::uintptr_t>(p));
    if (it != r.blocks.end()) {
      if (--it->live == 0 && !it->open) {
        unmap(*it);
        r.blocks.erase(it);
      }
      return;
    }
  }
  r.heap_deallocate(p);
}

// Run once, while the library is loaded (see above).
struct Installed {
  Installed() {
    // The benchmarks' switch, to measure what the mapped blocks gain: with it
    // every tree stays on the C heap.
    if (process::environment_flag("VELMORA_BENCH_TREES_ON_HEAP")) return;
    Registry& r = registry();
    r.heap_allocate = pugi::get_memory_allocation_function();
    r.heap_deallocate = pugi::get_memory_deallocation_function();
    pugi::set_memory_management_functions(allocate, deallocate);
  }
} const installed;

}  // namespace
#endif

TreeRoom::TreeRoom(std::size_t bytes) {
#ifndef VELMORA_TREES_ON_THE_HEAP
  if (carving.depth == 0 || registry().heap_allocate == nullptr) return;
  const std::size_t size = round_up(std::max<std::size_t>(bytes, 1), kHugePage);
  void* p = map_block(size);
  if (!p) return;
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  close_block(r);
  carving.block = carving.next = reinterpret_cast<std::uintptr_t>(p);
  carving.end = carving.block + size;
  // Blocks after the room are as large as blocks get.
  carving.block_bytes = kLargestBlock;
  r.add(Block{carving.block, carving.end, 0, true});
  begin_ = static_cast<char*>(p);
  size_ = size;
#else
  (void)bytes;
#endif
}

void TreeRoom::back(std::size_t bytes) {
  // A step at a time, so that the parser, once it runs, finds the room
  // backed up to where it is (pages it reached first are left as they are).
  constexpr std::size_t kStep = std::size_t{4} << 20;
  constexpr std::size_t kPageBytes = std::size_t{4} << 10;
  const std::size_t until = std::min((bytes + kPageBytes - 1) / kPageBytes * kPageBytes, size_);
  while (backed_ < until) {
    const std::size_t n = std::min(kStep, until - backed_);
    if (!memory::back_pages(begin_ + backed_, n)) {
      size_ = backed_;  // nothing more can be backed ahead
      return;
    }
    backed_ += n;
  }
}

TreeMemoryScope::TreeMemoryScope() { enter(); }
TreeMemoryScope::~TreeMemoryScope() { leave(); }

void TreeMemoryScope::enter() {
#ifndef VELMORA_TREES_ON_THE_HEAP
  ++carving.depth;
#endif
}

void TreeMemoryScope::leave() {
#ifndef VELMORA_TREES_ON_THE_HEAP
  if (--carving.depth > 0) return;
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  close_block(r);
  carving.block_bytes = 0;
#endif
}

}  // namespace velmora::live_set_internal

namespace velmora {

LargeDocumentMemory::LargeDocumentMemory() { live_set_internal::TreeMemoryScope::enter(); }
LargeDocumentMemory::~LargeDocumentMemory() { live_set_internal::TreeMemoryScope::leave(); }

}  // namespace velmora

namespace velmora::live_set_internal {

void release_unused_tail(void* piece, std::size_t used) {
#ifndef VELMORA_TREES_ON_THE_HEAP
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  const auto at = reinterpret_cast<std::uintptr_t>(piece);
  const auto it = r.holding(at);
  // Only a piece with a block of its own: a shared block's tail is another
  // piece's.
  if (it == r.blocks.end() || it->begin != at || it->open) return;
  const std::uintptr_t from = round_up(at + used, kPage);
  if (from < it->end) memory::release_pages(reinterpret_cast<void*>(from), it->end - from);
#else
  (void)piece;
  (void)used;
#endif
}

}  // namespace velmora::live_set_internal
