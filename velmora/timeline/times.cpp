// Which times an imported timeline can hold.
#include <algorithm>

#include "velmora/timeline/timeline.hpp"

namespace velmora {

bool time_possible(const Rational& seconds) { return seconds.sign() >= 0 && seconds <= Rational(MAX_TIMELINE_SECONDS); }

bool clip_times_possible(const TimelineClip& clip) {
  if (clip.dur_sec.sign() <= 0) return false;
  for (const Rational* t : {&clip.start_sec, &clip.src_off_sec, &clip.fade_in_sec, &clip.fade_out_sec,
                            &clip.xfade_pre_sec, &clip.xfade_post_sec}) {
    if (!time_possible(*t)) return false;
  }
  // A clip at another speed plays `ratio` seconds of its media per second
  // of timeline, its crossfade rolls included.
  Rational rate(1);
  if (clip.speed && clip.speed->ratio) {
    rate = *clip.speed->ratio;
    if (rate.sign() <= 0) return false;
  }
  return time_possible(clip.start_sec + clip.dur_sec) &&
         time_possible(clip.src_off_sec + (clip.xfade_pre_sec + clip.dur_sec + clip.xfade_post_sec) * rate);
}

std::size_t drop_impossible_clips(std::vector<TimelineTrack>& tracks) {
  std::size_t dropped = 0;
  for (TimelineTrack& track : tracks) {
    dropped += std::erase_if(track.clips, [](const TimelineClip& clip) { return !clip_times_possible(clip); });
  }
  std::erase_if(tracks, [](const TimelineTrack& track) { return track.clips.empty(); });
  return dropped;
}

std::string impossible_clips_note(std::size_t dropped, const std::filesystem::path& path) {
  return "WARNING: " + std::to_string(dropped) + " clip(s) of " + printable_path(path) +
         " lie at impossible times (before the start, without length, or beyond " +
         std::to_string(MAX_TIMELINE_SECONDS) + " seconds) and were left out.";
}

}  // namespace velmora
