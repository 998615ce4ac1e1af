// Timeline intake: the tracks and the reader's notes, the multi-channel
// warning, flat gain curves, the picture reference track, the colour table,
// the embedded audio and the relink index.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <system_error>

#include "platform/utf8/utf8.hpp"
#include "velmora/live_session/internal.hpp"

namespace velmora::live_session_internal {

std::size_t count_multi_mono(const std::vector<TimelineTrack>& tracks) {
  std::size_t count = 0;
  for (const TimelineTrack& track : tracks) {
    for (const TimelineClip& clip : track.clips) count += clip.channel_files > 1 ? 1 : 0;
  }
  return count;
}

void fold_flat_gains(std::vector<TimelineTrack>& tracks) {
  for (TimelineTrack& track : tracks) {
    for (TimelineClip& clip : track.clips) {
      if (clip.gain_points.empty()) continue;
      const auto [lo, hi] = std::minmax_element(
          clip.gain_points.begin(), clip.gain_points.end(),
          [](const ClipKeyframe& a, const ClipKeyframe& b) { return a.value < b.value; });
      if (hi->value - lo->value < 0.000001) {
        clip.gain = clip.gain.value_or(1.0) * clip.gain_points.front().value;
        clip.gain_points.clear();
      }
    }
  }
}

bool same_clips(const std::vector<TimelineClip>& clips, const std::vector<TimelineClip>& video) {
  if (clips.size() != video.size()) return false;
  auto sorted = [](const std::vector<TimelineClip>& list) {
    std::vector<const TimelineClip*> out;
    for (const TimelineClip& c : list) out.push_back(&c);
    std::stable_sort(out.begin(), out.end(),
                     [](const TimelineClip* a, const TimelineClip* b) { return a->start_sec < b->start_sec; });
    return out;
  };
  const auto a = sorted(clips);
  const auto b = sorted(video);
  auto close = [](const Rational& x, const Rational& y) {
    return std::fabs((x - y).to_double()) <= PICTURE_TOL;
  };
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i]->path != b[i]->path) return false;
    if (!close(a[i]->start_sec, b[i]->start_sec) || !close(a[i]->dur_sec, b[i]->dur_sec)) return false;
  }
  return true;
}

RelinkIndex build_relink_index(const std::filesystem::path& input) {
  namespace fs = std::filesystem;
  RelinkIndex index;
  std::error_code ec;
  fs::path absolute_input = fs::absolute(input, ec);
  if (ec) return index;
  // A bundle chosen with a trailing separator still names the bundle.
  while (!absolute_input.has_filename() && absolute_input.has_parent_path() &&
         absolute_input != absolute_input.root_path()) {
    absolute_input = absolute_input.parent_path();
  }
  const fs::path top = absolute_input.parent_path();

  // Only the input's folder and its direct subfolders: media two levels
  // down (a project's Samples/Imported) belongs to something else.
  std::vector<fs::path> folders{top};
  for (size_t f = 0; f < folders.size(); ++f) {
    fs::directory_iterator it(folders[f], ec);
    if (ec) {
      if (f == 0) return index;
      continue;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return index;
      const fs::directory_entry& entry = *it;
      std::error_code kind_ec;
      if (entry.is_directory(kind_ec)) {
        if (f == 0 && !entry.is_symlink(kind_ec)) folders.push_back(entry.path());
        continue;
      }
      if (!entry.is_regular_file(kind_ec)) continue;
      const std::string key = ascii_lower(utf8::from_path(entry.path().filename()));
      const auto [pos, fresh] = index.files.try_emplace(key, folders[f] / entry.path().filename());
      if (!fresh) {
        auto& same_name = index.ambiguous[key];
        if (same_name.empty()) same_name.push_back(pos->second);
        same_name.push_back(folders[f] / entry.path().filename());
      }
    }
    if (ec) return index;
  }
  return index;
}

std::string megabytes_half_even(std::uint64_t bytes) {
  // Tenths of a megabyte, rounded exactly.
  const Rational tenths = Rational(mpz_class(std::to_string(bytes)), mpz_class(100000));
  const mpz_class r = tenths.round_half_even();
  const mpz_class whole = r / 10;
  const mpz_class frac = r % 10;
  return whole.get_str() + "." + frac.get_str();
}

void set_aside_switched_off_tracks(std::vector<TimelineTrack>& tracks, const Features& features,
                                   ImportReport& report) {
  std::size_t off_tracks = 0, off_clips = 0;
  for (const TimelineTrack& track : tracks) {
    if (!track.muted) continue;
    ++off_tracks;
    off_clips += track.clips.size();
  }
  if (off_tracks == 0) return;
  const std::string counted = std::to_string(off_clips) + " clip(s) on " + std::to_string(off_tracks) +
                              " track(s) switched off in the timeline";
  if (features.muted) {
    report.add("Muted: " + counted + " came in on muted tracks (you asked for muted tracks).");
    return;
  }
  std::erase_if(tracks, [](const TimelineTrack& track) { return track.muted; });
  const std::string left_out = counted +
                               " were left out \u2014 they are silent there. The command line's --muted brings them "
                               "in on muted tracks.";
  if (tracks.empty()) throw FatalInputError("The timeline's audio lies only on tracks switched off: " + left_out);
  report.add("NOTE: " + left_out);
}

TimelineIntake take_in_timeline(const ImportRequest& request, ImportReport& report, MadeOnDisk& made) {
  namespace fs = std::filesystem;
  const fs::path media_dir = request.out_dir / "Samples" / "Imported";
  emit_progress({"Reading the timeline"});
  const Features& f = request.features;
  ImportedInput in = request.readers->read_import(request.input, media_dir, f.video, f.colors, f.markers);
  // The embedded audio is on disk now: a timeline refused below takes it
  // back with it.
  EmbeddedEssences& essences = in.embedded;
  made.files.insert(made.files.end(), essences.files.begin(), essences.files.end());
  TimelineIntake timeline;
  timeline.tracks = std::move(in.timeline.tracks);
  timeline.markers = std::move(in.markers);
  timeline.origin = in.timeline.origin;
  timeline.producer = std::move(in.producer);
  timeline.muted_clips = in.muted_clips;
  for (const std::string& note : in.timeline.notes) report.add(note);
  if (timeline.muted_clips > 0) {
    report.add("NOTE: " + std::to_string(timeline.muted_clips) +
               " clip(s) are muted in the editor (a selector that plays nothing in their place) and were not "
               "imported.");
  }
  set_aside_switched_off_tracks(timeline.tracks, f, report);
  const bool no_audio = std::all_of(timeline.tracks.begin(), timeline.tracks.end(),
                                    [](const TimelineTrack& t) { return t.clips.empty(); });
  if (no_audio) {
    report.add(std::string("NOTE: The timeline has no audio clip to import") +
               (timeline.muted_clips > 0 ? ""
                : request.src_ext == ".aaf" ? " (its composition holds only picture, timecode or markers)"
                                            : "") +
               "; the new set has no audio tracks.");
  }

  if (const std::size_t multi = count_multi_mono(timeline.tracks); multi >= 1) {
    report.add("WARNING: " + std::to_string(multi) +
               " clip(s) reference separate per-channel files (multi-mono, e.g. Avid A1/A2) \u2014 only the "
               "first channel was imported. Bounce/interleave the audio to a single multichannel file before "
               "exporting the AAF to keep all channels.");
  }

  fold_flat_gains(timeline.tracks);

  if (f.video) {
    std::vector<TimelineClip> vclips = std::move(in.video);
    if (!vclips.empty()) {
      // An audio track that plays the movie file itself, clip for clip,
      // already shows the picture in Live's video window. One whose clips
      // take a single channel of it, or whose movie audio is decoded to WAV
      // files, ends up playing other files, and shows no picture.
      const auto plays_movie = [](const TimelineClip& clip) {
        return !(clip.source_channel > 1 || (clip.source_channel > 0 && clip.media_channels > 1));
      };
      const auto shows_picture = [&](const TimelineTrack& t) {
        return !f.extract_video_audio && same_clips(t.clips, vclips) &&
               std::all_of(t.clips.begin(), t.clips.end(), plays_movie);
      };
      if (std::any_of(timeline.tracks.begin(), timeline.tracks.end(), shows_picture)) {
        report.add(
            "Video: no picture reference track \u2014 an audio track plays the movie file itself, clip for clip, "
            "and Live shows its picture in the video window.");
      } else {
        std::vector<TimelineTrack> with_picture;
        with_picture.reserve(timeline.tracks.size() + 1);
        with_picture.push_back(TimelineTrack{"Video", std::move(vclips)});
        std::move(timeline.tracks.begin(), timeline.tracks.end(), std::back_inserter(with_picture));
        timeline.tracks = std::move(with_picture);
        timeline.video_track = true;
      }
    }
  }

  timeline.color_data = std::move(in.colors);

  for (auto& [mob, file] : essences.extracted) timeline.extracted.emplace(media_key(mob), std::move(file));
  if (!timeline.extracted.empty()) {
    report.add("Essences: " + std::to_string(timeline.extracted.size()) + " embedded audio file(s) (" +
               megabytes_half_even(essences.total) + " MB) extracted to " + utf8::from_path(media_dir));
  }

  timeline.local_media = build_relink_index(request.input);
  return timeline;
}

}  // namespace velmora::live_session_internal
