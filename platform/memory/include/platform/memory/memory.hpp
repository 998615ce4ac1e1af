// Memory taken straight from the system in whole pages, for the large
// structures that are filled once (compound-file tables, element trees).
#pragma once

#include "velmora_memory_export.h"

#include <cstddef>

namespace velmora::memory {

// The size of a page of memory.
VELMORA_MEMORY_EXPORT std::size_t page_size();

// `bytes` (a multiple of the page size) of fresh memory, zeroed and aligned
// at least to a page; std::bad_alloc when the system has none. Given back
// whole with unmap(p, bytes).
VELMORA_MEMORY_EXPORT void* map(std::size_t bytes);

// As map(), for runs of 2 MiB and more: where the system has huge pages
// (Linux) the run is aligned to 2 MiB and offered them, so that first
// touching it costs one page fault per 2 MiB; elsewhere it is plain memory
// with the system's alignment for such runs (64 KiB on Windows).
VELMORA_MEMORY_EXPORT void* map_huge_aligned(std::size_t bytes);

// Gives back a run that map() or map_huge_aligned() returned, whole.
VELMORA_MEMORY_EXPORT void unmap(void* p, std::size_t bytes) noexcept;

// Hands the pages of `bytes` at `p` (page-aligned, inside a run from map())
// back to the system while the run stays mapped: what they held is lost.
// For the tail of a run that will not be used again.
VELMORA_MEMORY_EXPORT void release_pages(void* p, std::size_t bytes) noexcept;

// Backs `bytes` at `p` (page-aligned, inside a run from map()) with pages
// now, leaving what they hold as it is, so that touching them later costs no
// page fault; other threads may use the run meanwhile. False where the
// system cannot (the pages are then backed as they are first touched).
VELMORA_MEMORY_EXPORT bool back_pages(void* p, std::size_t bytes) noexcept;

}  // namespace velmora::memory
