// The session clip view: every arrangement audio clip of a Live Set as a
// record with its timeline position in frames, the media position it starts
// at, its flags, gain and fades.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>

#include "platform/workers/workers.hpp"
#include "velmora/live_set/internal.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora {

using live_set_internal::first_children;
using live_set_internal::value_of;

namespace {

// A clip's `Loop` settings: seconds of the media for an unwarped clip, beats
// of the clip for a warped one.
struct LoopSettings {
  double start = 0.0;
  double relative_start = 0.0;
  std::optional<double> end;
  bool on = false;
};

bool value_is(pugi::xml_node el, const char* text) {
  const pugi::xml_attribute a = el.attribute("Value");
  return a && std::strcmp(a.value(), text) == 0;
}

// The element's `Value` as a finite number; nullopt when it is missing, does
// not read, or is "nan" / "inf" (which would carry into media offsets).
std::optional<double> finite_value(pugi::xml_node el) {
  const pugi::xml_attribute a = el.attribute("Value");
  if (!a) return std::nullopt;
  const std::optional<double> value = parse_real(a.value());
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

LoopSettings read_loop(pugi::xml_node el) {
  LoopSettings loop;
  if (!el) return loop;
  const auto [start, relative_start, end, on] =
      first_children<4>(el, {"LoopStart", "StartRelative", "LoopEnd", "LoopOn"});
  if (const auto value = finite_value(start)) loop.start = *value;
  if (const auto value = finite_value(relative_start)) loop.relative_start = *value;
  loop.end = finite_value(end);
  loop.on = value_is(on, "true");
  return loop;
}

// Names a clip in an error sentence: the clip "Kick" on track "Drums".
std::string describe_clip(pugi::xml_node clip, const std::string& track) {
  std::string name = clip_name(clip);
  if (name.empty()) name = "clip";
  return "The clip \"" + name + "\" on track \"" + track + "\"";
}

// A clip's arrangement start or end in beats. Unlike the lenient readers,
// an unreadable position ends the whole view: the clip cannot be placed, and
// leaving it out would lose it from the delivered timeline.
double clip_position(const std::string& text, pugi::xml_node clip, const std::string& track, const char* which) {
  const std::optional<double> value = parse_real(text);
  if (!value || !std::isfinite(*value)) {
    throw FatalInputError(describe_clip(clip, track) + " has " + which + " position \"" + text +
                          "\" that is not a finite number.");
  }
  return *value;
}

// Media offsets stay within the double range unless a set holds absurd loop
// values; such a clip cannot be delivered and is named instead.
double finite_seconds(double seconds, pugi::xml_node clip, const std::string& track) {
  if (!std::isfinite(seconds)) {
    throw FatalInputError(describe_clip(clip, track) + " starts at a media position too large to represent.");
  }
  return seconds;
}

// The media position (seconds) that a warped clip's markers pin to a beat
// of the clip: between two markers on the line through them, before the
// first and after the last at the speed of the nearest stretch; with fewer
// than two markers at the tempo `bpm` from the one there is (or from 0).
double warped_media_seconds(const std::vector<WarpMarker>& markers, double beats, double bpm) {
  if (markers.size() < 2) {
    const WarpMarker anchor = markers.empty() ? WarpMarker{} : markers.front();
    return anchor.seconds + (beats - anchor.beats) * 60.0 / bpm;
  }
  // Markers come sorted by seconds; their beats rise with them in every set
  // Live writes. The stretch that holds the beat, else the first or last.
  std::size_t i = 1;
  while (i + 1 < markers.size() && beats > markers[i].beats) ++i;
  const WarpMarker& a = markers[i - 1];
  const WarpMarker& b = markers[i];
  if (b.beats == a.beats) return a.seconds;
  return a.seconds + (beats - a.beats) * (b.seconds - a.seconds) / (b.beats - a.beats);
}

// The name Live shows for an audio track. Live 8 keeps no effective name,
// and shows a track that has no name of the user's by its place among all
// tracks and its kind.
std::string shown_track_name(pugi::xml_node track, int audio_index) {
  const pugi::xml_node name = track.child("Name");
  if (!name || name.child("EffectiveName")) return track_name(track, "Track" + std::to_string(audio_index));
  int place = 1;
  for (pugi::xml_node t = track.previous_sibling(); t; t = t.previous_sibling()) {
    if (t.type() == pugi::node_element) ++place;
  }
  return track_name(track, std::to_string(place) + " Audio");
}

// One track's clips as the view holds them, each with the FileRef element
// its `path` is found from (the lookup is left to the caller: it keeps a
// cache of the files found, read by one thread).
struct TrackClips {
  std::string name;
  std::vector<AlsClip> clips;
  std::vector<pugi::xml_node> file_refs;
};

TrackClips read_track_clips(pugi::xml_node track, int index, const TempoMap& tempo, std::int64_t fps) {
  TrackClips read;
  read.name = shown_track_name(track, index);
  const std::string& name = read.name;
  const std::vector<pugi::xml_node> clip_elements = iter_audio_clips(track);
  std::vector<AlsClip>& clips = read.clips;
  clips.reserve(clip_elements.size());
  read.file_refs.reserve(clip_elements.size());
  for (const pugi::xml_node clip : clip_elements) {
    const auto [start_el, end_el, warped_el, loop_el, fades, disabled_el, name_el, volume_el] = first_children<8>(
        clip, {"CurrentStart", "CurrentEnd", "IsWarped", "Loop", "Fades", "Disabled", "Name", "SampleVolume"});
    const std::optional<std::string> start_text = value_of(start_el);
    const std::optional<std::string> end_text = value_of(end_el);
    if (!start_text || !end_text) continue;  // not placed in the arrangement
    const live_set_internal::SampleRefDetails media_facts = live_set_internal::sample_ref_details(clip, 48000);

    const double start_beat = clip_position(*start_text, clip, name, "a start");
    const double end_beat = clip_position(*end_text, clip, name, "an end");
    const std::int64_t off = tempo.frames_at(start_beat, fps);
    const std::int64_t end_frame = tempo.frames_at(end_beat, fps);
    std::int64_t dur = 0;
    if (__builtin_sub_overflow(end_frame, off, &dur)) {
      throw FatalInputError(describe_clip(clip, name) + " is too long to place on the timeline.");
    }
    dur = std::max<std::int64_t>(dur, 1);
    // Over a stretch of one tempo every conversion is the plain product
    // at that tempo, as exact as a set without tempo changes gives it.
    const bool one_tempo = tempo.constant_between(start_beat, end_beat);
    const double bpm = tempo.bpm_at(start_beat);

    const bool warped = value_is(warped_el, "true");
    const LoopSettings loop = read_loop(loop_el);
    // Live plays StartRelative of media before the loop start as the
    // crossfade's material when the clip begins with a crossfade.
    const bool crossfade_in = fades && value_is(fades.child("CrossfadeInState"), "1") && loop.relative_start > 0.0;

    double src_off_sec = 0.0;
    double xfade_pre_sec = 0.0;
    bool stretched = false;
    if (!warped) {
      src_off_sec = std::max(loop.start + loop.relative_start, 0.0);
      if (crossfade_in) xfade_pre_sec = loop.relative_start;
    } else if (const std::optional<WarpMarker> anchor =
                   one_tempo ? neutral_warp_anchor(clip, bpm) : std::optional<WarpMarker>()) {
      // The media plays at normal speed: the anchor ties one media second
      // to one beat, and every other beat follows at the set's tempo.
      src_off_sec = std::max(anchor->seconds + (loop.start + loop.relative_start - anchor->beats) * 60.0 / bpm, 0.0);
      if (crossfade_in) xfade_pre_sec = loop.relative_start * 60.0 / bpm;
    } else {
      // Time-stretched: what plays first is still the media its markers
      // pin to the clip's first beat; only the speed cannot be delivered.
      stretched = true;
      src_off_sec = std::max(warped_media_seconds(warp_markers(clip), loop.start + loop.relative_start, bpm), 0.0);
    }
    src_off_sec = finite_seconds(src_off_sec, clip, name);
    xfade_pre_sec = finite_seconds(xfade_pre_sec, clip, name);

    ClipFades clip_fade;
    if (one_tempo || !warped) {
      clip_fade = live_set_internal::fades_setting(fades, bpm, warped);
    } else {
      // Fade lengths in beats from the clip's start and up to its end,
      // through the tempo changes under them.
      clip_fade = live_set_internal::fades_setting(fades, 60.0, true);
      // A length the conversion carries past the double range is none.
      const auto seconds = [](double length) { return std::isfinite(length) && length > 0.0 ? length : 0.0; };
      if (clip_fade.fade_in_sec > 0.0) {
        clip_fade.fade_in_sec =
            seconds(tempo.seconds_at(start_beat + clip_fade.fade_in_sec) - tempo.seconds_at(start_beat));
      }
      if (clip_fade.fade_out_sec > 0.0) {
        clip_fade.fade_out_sec =
            seconds(tempo.seconds_at(end_beat) - tempo.seconds_at(end_beat - clip_fade.fade_out_sec));
      }
    }

    bool looped = false;
    if (loop.on && loop.end) {
      const double span = *loop.end - loop.start;
      if (span > 0.0) {
        const double extent = warped      ? end_beat - start_beat
                              : one_tempo ? (end_beat - start_beat) * 60.0 / bpm
                                          : tempo.seconds_at(end_beat) - tempo.seconds_at(start_beat);
        // A clip that overshoots its loop region by a rounding hair plays it once.
        looped = extent > span * 1.001 + 1e-6;
      }
    }

    std::string clip_label = value_of(name_el).value_or("");
    if (clip_label.empty()) clip_label = "clip";
    read.file_refs.push_back(media_facts.file_ref);
    clips.push_back(AlsClip{
        .off = off,
        .dur = dur,
        .path = std::nullopt,
        .name = std::move(clip_label),
        .el = clip,
        .src_off_sec = src_off_sec,
        .warped = warped,
        .stretched = stretched,
        .disabled = value_is(disabled_el, "true"),
        .looped = looped,
        .gain = live_set_internal::gain_setting(volume_el),
        .gain_points = {},
        .fade_in_sec = clip_fade.fade_in_sec,
        .fade_out_sec = clip_fade.fade_out_sec,
        .fade_nonlinear = clip_fade.fade_nonlinear,
        .file_sr = media_facts.file_sr,
        .file_dur = media_facts.file_dur,
        .xfade_pre_sec = xfade_pre_sec,
    });
  }
  return read;
}

// Reads every track's clips, on a few threads for a large arrangement (the
// tracks are read on their own; the tree is only read), and hands each one
// to `settle` on the calling thread, in track order, as soon as it and those
// before it are read: the lookups of its media go on while later tracks are
// still being read. What a track's reading throws is kept with it; what
// `settle` throws ends the reading.
struct TrackRead {
  TrackClips clips;
  std::exception_ptr failure;
};
void read_tracks(const std::vector<std::pair<int, pugi::xml_node>>& tracks, const TempoMap& tempo, std::int64_t fps,
                 const std::function<void(std::size_t, TrackRead&)>& settle) {
  std::vector<TrackRead> reads(tracks.size());
  std::atomic<std::size_t> next = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> read(tracks.size(), false);
  const auto work = [&] {
    for (std::size_t i = next++; i < tracks.size(); i = next++) {
      try {
        reads[i].clips = read_track_clips(tracks[i].second, tracks[i].first, tempo, fps);
      } catch (...) {
        reads[i].failure = std::current_exception();
      }
      const std::lock_guard lock(mutex);
      read[i] = true;
      changed.notify_all();
    }
  };
  // A few hundred clips take no time; threads pay off for thousands.
  constexpr std::size_t kClipsPerThread = 4096;
  std::size_t clip_count = 0;
  for (const auto& [index, track] : tracks) {
    for (pugi::xml_node e : track_events(track).children("AudioClip")) {
      (void)e;
      ++clip_count;
    }
  }
  const auto readers = static_cast<unsigned>(
      std::min<std::size_t>({clip_count / kClipsPerThread, tracks.size(), workers::threads_for(4)}));
  workers::Group threads;
  // Left early, the readers take no more tracks, and are joined.
  struct StopReading {
    std::atomic<std::size_t>& next;
    std::size_t count;
    ~StopReading() { next = count; }
  } stop_reading{next, tracks.size()};
  // One reader, or no thread to be had: the tracks are read here first.
  threads.run(readers > 1 ? readers : 0, work);
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return read[t]; });
    }
    settle(t, reads[t]);
    reads[t] = TrackRead{};
  }
}

}  // namespace

std::vector<SessionTrack> collect_session_clips(pugi::xml_node root, double bpm, std::int64_t fps,
                                                bool include_empty) {
  MediaLocator media(std::nullopt);
  return collect_session_clips(root, TempoMap(bpm), fps, include_empty, media);
}

std::vector<SessionTrack> collect_session_clips(pugi::xml_node root, const TempoMap& tempo, std::int64_t fps,
                                                bool include_empty, MediaLocator& media) {
  const std::vector<std::pair<int, pugi::xml_node>> tracks = iter_audio_tracks(root);
  std::vector<SessionTrack> result;
  read_tracks(tracks, tempo, fps, [&](std::size_t t, TrackRead& track) {
    // The first track in document order that cannot be read names its clip.
    if (track.failure) std::rethrow_exception(track.failure);
    TrackClips& read = track.clips;
    std::vector<AlsClip>& clips = read.clips;
    for (std::size_t c = 0; c < clips.size(); ++c) clips[c].path = media.locate(read_file_reference(read.file_refs[c]));
    if (clips.empty() && !include_empty) return;
    const auto by_start = [](const AlsClip& a, const AlsClip& b) { return a.off < b.off; };
    // Live keeps a track's clips in order; sorting them again only moves them.
    if (!std::is_sorted(clips.begin(), clips.end(), by_start)) std::stable_sort(clips.begin(), clips.end(), by_start);
    result.push_back(SessionTrack{std::move(read.name), tracks[t].second, std::move(clips)});
  });
  return result;
}

}  // namespace velmora
