// Feeds arbitrary bytes to the FCPXML readers as a document. Every failure
// must be one of Velmora's typed errors; a crash, a hang or another
// exception is a fault. What is read must be usable: clips of a track in
// timeline order without overlaps, markers sorted, and only times a timeline
// can hold (nothing before the start, no length of nothing, nothing beyond
// the longest timeline).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/memory_file.hpp"
#include "fuzz/timeline_checks.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"

namespace {

using namespace velmora;

const fuzz_support::MemoryFile& input() {
  static const fuzz_support::MemoryFile file("fuzz-fcpxml");
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input().set(data, size);
  try {
    std::vector<std::string> notes;
    const std::vector<TimelineTrack> tracks = read_fcpxml_timeline(input().path(), &notes);
    fuzz_support::check_track_times(tracks);
    for (const TimelineTrack& track : tracks) {
      for (std::size_t i = 1; i < track.clips.size(); ++i) {
        const TimelineClip& a = track.clips[i - 1];
        if (a.start_sec + a.dur_sec > track.clips[i].start_sec) std::abort();
      }
    }
  } catch (const Error&) {
  }
  try {
    fuzz_support::check_clip_times(read_fcpxml_video(input().path()));
    const std::vector<TimelineMarker> markers = read_fcpxml_markers(input().path());
    fuzz_support::check_marker_times(markers);
    for (std::size_t i = 1; i < markers.size(); ++i) {
      if (markers[i].sec < markers[i - 1].sec) std::abort();
    }
  } catch (const Error&) {
  }
  return 0;
}
