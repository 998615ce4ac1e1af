// Feeds arbitrary bytes to the three Premiere XML readers. Every failure must
// be one of Velmora's own errors (a fatal input error with its sentence); a
// crash, a hang or any other exception is a fault. What reads must hold only
// times a timeline can: clips of positive length, nothing before the start
// or beyond the longest timeline.
#include <cstdint>
#include <cstdlib>

#include "fuzz/memory_file.hpp"
#include "fuzz/timeline_checks.hpp"
#include "velmora/premiere_xml/premiere_xml.hpp"

namespace {

const fuzz_support::MemoryFile& input() {
  static const fuzz_support::MemoryFile file("fuzz-premiere-xml");
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  input().set(data, size);
  try {
    const Fcp7Timeline timeline = read_fcp7_timeline(input().path());
    fuzz_support::check_track_times(timeline.tracks);
  } catch (const Error&) {
  }
  try {
    fuzz_support::check_clip_times(read_fcp7_video(input().path()));
  } catch (const Error&) {
  }
  try {
    fuzz_support::check_marker_times(read_fcp7_markers(input().path()));
  } catch (const Error&) {
  }
  return 0;
}
