// Feeds arbitrary bytes to the AAF object layer: opens them as an AAF file
// and walks every object, value, reference and data stream. Any error must
// be one of the layer's own typed errors; a crash, a hang or another
// exception is a fault.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/memory_file.hpp"
#include "platform/aaf/aaf.hpp"
#include "tests/aaf/walk.hpp"

namespace {

using namespace velmora;

const fuzz_support::MemoryFile& input() {
  static const fuzz_support::MemoryFile file("fuzz-aaf");
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input().set(data, size);
  try {
    const aaf::File file = aaf::File::open(input().path());
    aaf_walk::walk(file);
    for (const aaf::Object& mob : file.mobs()) {
      if (const auto id = mob.get<aaf::MobId>("MobID")) (void)file.mob(*id);
      for (const aaf::Object& slot : mob.objects("Slots"))
        if (const aaf::Object segment = slot.object("Segment")) (void)segment.media_kind();
    }
  } catch (const aaf::Error&) {
  }
  return 0;
}
