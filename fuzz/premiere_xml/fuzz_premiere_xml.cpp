// Feeds arbitrary bytes to the three Premiere XML readers. Every failure must
// be one of Velmora's own errors (a fatal input error with its sentence); a
// crash, a hang or any other exception is a fault. A timeline that reads
// must hold only clips of positive length at non-negative offsets.
#include <cstdint>
#include <cstdlib>

#include "fuzz/memory_file.hpp"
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
    for (const TimelineTrack& track : timeline.tracks) {
      if (track.clips.empty()) std::abort();
      for (const TimelineClip& clip : track.clips) {
        if (clip.dur_sec.sign() <= 0 || clip.src_off_sec.sign() < 0) std::abort();
      }
    }
  } catch (const Error&) {
  }
  try {
    (void)read_fcp7_video(input().path());
  } catch (const Error&) {
  }
  try {
    (void)read_fcp7_markers(input().path());
  } catch (const Error&) {
  }
  return 0;
}
