// Feeds arbitrary bytes to the AAF object layer: opens them as an AAF file
// and walks every object, value, reference and data stream. Any error must
// be one of the layer's own typed errors; a crash, a hang or another
// exception is a fault.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/aaf/aaf.hpp"
#include "tests/aaf/walk.hpp"

namespace {

using namespace velmora;

// The layer opens paths; an in-memory file spares the disk.
const std::string& input_path() {
  static const std::string path = [] {
    const int fd = ::memfd_create("fuzz-aaf", 0);
    if (fd < 0) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

void set_input(const std::uint8_t* data, std::size_t size) {
  const int fd = std::stoi(input_path().substr(input_path().rfind('/') + 1));
  if (::ftruncate(fd, 0) != 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  set_input(data, size);
  try {
    const aaf::File file = aaf::File::open(input_path());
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
