// Feeds bytes, as an AAF file, to essence counting: how many essence data
// objects a file holds, read without touching any essence. Failures must be
// the AAF layer's typed errors or our own.
#include <cstdint>

#include "fuzz/memory_file.hpp"
#include "velmora/essences/essences.hpp"

namespace {

const fuzz_support::MemoryFile& input() {
  static const fuzz_support::MemoryFile file("fuzz-essences");
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input().set(data, size);
  try {
    (void)velmora::count_embedded_essences(input().path());
  } catch (const velmora::aaf::Error&) {
  } catch (const velmora::Error&) {
  }
  return 0;
}
