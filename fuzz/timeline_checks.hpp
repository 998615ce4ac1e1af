// What every timeline reader must hand on, checked by the fuzz targets over
// whatever they read: times a timeline can hold. Written out field by field
// (not through the readers' own test), so that a reader that lets a time
// through is caught.
#pragma once

#include <cstdlib>
#include <vector>

#include "velmora/timeline/timeline.hpp"

namespace fuzz_support {

// Not before the start and not beyond the longest timeline.
inline bool possible(const velmora::Rational& seconds) {
  return seconds.sign() >= 0 && seconds.to_double() <= static_cast<double>(velmora::MAX_TIMELINE_SECONDS);
}

// Aborts (a finding) unless the clip's start, source offset, fades and
// crossfade rolls are possible times, its length is above 0 and it ends
// within the longest timeline, on the timeline and in its media (at its
// speed, when it has one).
inline void check_clip_times(const velmora::TimelineClip& clip) {
  if (clip.dur_sec.sign() <= 0) std::abort();
  for (const velmora::Rational* t : {&clip.start_sec, &clip.src_off_sec, &clip.fade_in_sec, &clip.fade_out_sec,
                                     &clip.xfade_pre_sec, &clip.xfade_post_sec}) {
    if (!possible(*t)) std::abort();
  }
  if (!possible(clip.start_sec + clip.dur_sec)) std::abort();
  // A retimed clip plays `ratio` seconds of media per second of timeline,
  // forward.
  velmora::Rational ratio(1);
  if (clip.speed && clip.speed->ratio) ratio = *clip.speed->ratio;
  if (ratio.sign() <= 0) std::abort();
  if (!possible(clip.src_off_sec + (clip.xfade_pre_sec + clip.dur_sec + clip.xfade_post_sec) * ratio)) std::abort();
}

inline void check_clip_times(const std::vector<velmora::TimelineClip>& clips) {
  for (const velmora::TimelineClip& clip : clips) check_clip_times(clip);
}

inline void check_track_times(const std::vector<velmora::TimelineTrack>& tracks) {
  for (const velmora::TimelineTrack& track : tracks) {
    if (track.clips.empty()) std::abort();
    check_clip_times(track.clips);
  }
}

template <class Markers>
void check_marker_times(const Markers& markers) {
  for (const auto& marker : markers) {
    if (!possible(marker.sec)) std::abort();
  }
}

}  // namespace fuzz_support
