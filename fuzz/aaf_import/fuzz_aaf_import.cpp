// Feeds bytes, as an AAF file, to everything the import reads of one: the
// sound tracks with their crossfades folded, the picture track, the markers
// and the colour record. Failures must be the AAF layer's typed errors or
// our own; the colour reader must never throw. A crash, a hang, a sanitizer
// report or another exception is a fault, and so is a time no timeline can
// hold in what reads (before the start, a length of nothing, beyond the
// longest timeline).
#include <cstdint>

#include "fuzz/memory_file.hpp"
#include "fuzz/timeline_checks.hpp"
#include "velmora/aaf_reader/aaf_reader.hpp"
#include "velmora/colors/colors.hpp"
#include "velmora/markers/markers.hpp"

namespace {

using namespace velmora;

const fuzz_support::MemoryFile& input() {
  static const fuzz_support::MemoryFile file("fuzz-aaf-import");
  return file;
}

template <class F>
void expecting_typed_errors(F&& read) {
  try {
    read();
  } catch (const aaf::Error&) {
  } catch (const velmora::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input().set(data, size);
  const std::string& path = input().path();
  expecting_typed_errors([&] { fuzz_support::check_track_times(read_aaf_timeline(path)); });
  expecting_typed_errors([&] { fuzz_support::check_clip_times(read_aaf_video(path)); });
  expecting_typed_errors([&] { fuzz_support::check_marker_times(read_aaf_markers(path)); });
  (void)read_colors_comment(path);
  return 0;
}
