// libFuzzer target for the AAF object layer: any bytes are written to a
// file, opened as AAF and walked object by object. Only the library's typed
// errors may come out; anything else (a crash, a hang, another exception)
// is a fault.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/aaf/aaf.hpp"
#include "tests/aaf/walk.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("velmora_fuzz_aaf_" + std::to_string(::getpid()) + ".aaf");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    const aaf::File file = aaf::File::open(path);
    aaf_walk::walk(file);
    for (const aaf::Object& mob : file.mobs()) {
      (void)mob.media_kind();
      if (const auto id = mob.get<aaf::MobId>("MobID")) (void)file.mob(*id);
    }
  } catch (const aaf::Error&) {
  }
  return 0;
}
