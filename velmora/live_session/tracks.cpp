// The track pass: one new audio track per timeline track, the file each clip
// plays, and the track's pan and volume automation.
#include <algorithm>
#include <set>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "platform/utf8/utf8.hpp"
#include "platform/fs/fs.hpp"
#include "velmora/live_session/internal.hpp"
#include "velmora/mixer/mixer.hpp"

namespace velmora::live_session_internal {
namespace {

namespace fs = std::filesystem;

bool exists_any(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(utf8::to_path(path), ec);
}

bool ends_with_any(const std::string& lower, const auto& exts) {
  return std::any_of(exts.begin(), exts.end(), [&](std::string_view e) { return lower.ends_with(e); });
}

bool is_pointee_tag(std::string_view tag) { return tag.ends_with("Target") || tag == "Pointee"; }

// The copy of one source file in Samples/Imported, once per source; none
// when it was not copied (missing, unreadable, not audio or video, or the
// copy could not be written).
std::optional<fs::path> collect(ImportRun& run, const std::string& src, std::size_t ti) {
  const fs::path key = fs::absolute(utf8::to_path(src)).lexically_normal();
  if (const auto hit = run.media.collect_cache.find(key); hit != run.media.collect_cache.end()) {
    return hit->second;
  }
  if (!run.media.collected_names) run.media.collected_names.emplace(run.request.out_dir / "Samples" / "Imported");
  CollectionNames& names = *run.media.collected_names;
  const fs::path& folder = names.folder();
  const fs::path name = utf8::to_path(src).filename();
  ++run.media.collected;
  const std::string shown = utf8::from_path(name);
  emit_progress({"Collecting media", "media file", run.media.collected,
                 std::max(run.media.collected, run.media.to_collect), shown});
  // The track is what the page shows again once the copy is done.
  struct BackToTrack {
    const ImportRun& run;
    std::size_t ti;
    ~BackToTrack() { run.track_progress(ti); }
  } back{run, ti};
  CollectedMedia got;
  try {
    got = collect_media_file(key, [&] { return names.next(shown); }, [&](std::uint64_t size) {
      fs::create_directories(folder);
      emit("Collecting: " + shown + " (" + fmt_f1(static_cast<double>(size) / 1000000.0) + " MB) \u2026");
    });
  } catch (const Error&) {
    // A copy that could not be written (a full disk) is no copy: the clip
    // keeps its source, and the report counts the file as not collected.
  }
  if (got.outcome != CollectedMedia::Outcome::copied) {
    if (!got.reason.empty()) {
      run.report.add("WARNING: " + printable_path(key) + " " + got.reason +
                     " \u2014 it was not collected into the project.");
    }
    return run.media.collect_cache[key] = std::nullopt;
  }
  names.keep(got.copy);
  run.made.files.push_back(got.copy);
  run.media.collect_bytes += got.bytes;
  return run.media.collect_cache[key] = got.copy;
}

}  // namespace

bool inside_folder(const fs::path& path, const fs::path& dir) {
  // A file on another drive or server is not inside, nor is a drive path
  // from Windows where there are no drives (it is no name below the folder).
  const std::string drive = drive_of(utf8::from_path(path));
  if (!drive.empty() && drive != drive_of(generic_media_path(fs::absolute(dir)))) return false;
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::absolute(path), ec);
  if (ec) return false;
  const fs::path d = fs::weakly_canonical(fs::absolute(dir), ec);
  if (ec) return false;
  // Walk up from the file's folder: the same folder by identity (which also
  // holds where the file system ignores letter case), or by resolved text.
  for (fs::path up = p.parent_path(); !up.empty(); up = up.parent_path()) {
    std::error_code eq_ec;
    if (up == d || fs::equivalent(up, d, eq_ec)) return true;
    if (up == up.root_path() || up == up.parent_path()) break;
  }
  return false;
}

const std::optional<SoundFileFacts>& MediaWork::sound_file(const std::string& path) {
  auto it = sound_facts.find(path);
  if (it == sound_facts.end()) it = sound_facts.emplace(path, sound_file_facts(utf8::to_path(path))).first;
  return it->second;
}

std::string clip_label(const TimelineClip& clip, std::size_t position, const std::string& track) {
  std::string name = clip.name.value_or("");
  if (name.empty() && clip.path && !clip.path->empty()) name = utf8::from_path(utf8::to_path(*clip.path).filename());
  if (name.empty()) name = "clip " + std::to_string(position + 1);
  return quoted_literal(name) + " (" + track + ")";
}

namespace {

// A clip curve over the part [from, to] (shares of the clip, 0 to 1) that a
// clip keeps: the positions scaled to it, the values at its ends.
void keep_curve_part(ClipKeyframes& points, double from, double to) {
  if (points.empty() || (from <= 0.0 && to >= 1.0) || to <= from) return;
  std::vector<ClipKeyframe> sorted = points.to_vector();
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ClipKeyframe& a, const ClipKeyframe& b) { return a.position < b.position; });
  const auto value_at = [&](double x) {
    if (x <= sorted.front().position) return sorted.front().value;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
      const ClipKeyframe& p = sorted[i - 1];
      const ClipKeyframe& k = sorted[i];
      if (x > k.position) continue;
      if (k.position <= p.position) return k.value;
      return p.value + (k.value - p.value) * (x - p.position) / (k.position - p.position);
    }
    return sorted.back().value;
  };
  std::vector<ClipKeyframe> out{{0.0, value_at(from)}};
  for (const ClipKeyframe& k : sorted) {
    if (k.position > from && k.position < to) out.push_back({(k.position - from) / (to - from), k.value});
  }
  out.push_back({1.0, value_at(to)});
  points = std::move(out);
}

}  // namespace

TrackOverlaps trim_overlaps(std::vector<TimelineClip>& clips) {
  TrackOverlaps out;
  // Side by side with `clips`, the marks of what the pass did.
  std::vector<bool> shortened(clips.size(), false);
  out.resumes.assign(clips.size(), std::nullopt);
  for (std::size_t i = 0; i + 1 < clips.size(); ++i) {
    TimelineClip& a = clips[i];
    TimelineClip& b = clips[i + 1];
    const Rational a_end = a.start_sec + a.dur_sec;
    const Rational b_end = b.start_sec + b.dur_sec;
    if (!(b.start_sec < a_end) || b.start_sec < a.start_sec || b.dur_sec.sign() <= 0) continue;
    // The later clip plays from its own start, the earlier one ends there.
    // Two that start together share their common stretch: the later one
    // starts in its middle (not past a clip that starts before that).
    Rational cut = b.start_sec;
    if (b.start_sec == a.start_sec) {
      cut = (a.start_sec + std::min(a_end, b_end)) / Rational(2);
      if (i + 2 < clips.size() && clips[i + 2].start_sec < cut) cut = clips[i + 2].start_sec;
      if (!(a.start_sec < cut)) continue;
    }

    // A clip that holds the next one (a connected clip over the primary
    // storyline's, both on the picture track) plays on after it: its rest
    // is a clip of its own, with the media it plays there and its fade-out.
    std::optional<TimelineClip> rest;
    if (b_end < a_end) {
      rest = a;
      const Rational skipped = b_end - a.start_sec;
      keep_curve_part(rest->gain_points, (skipped / a.dur_sec).to_double(), 1.0);
      keep_curve_part(rest->pan_points, (skipped / a.dur_sec).to_double(), 1.0);
      const Rational rate = a.speed && a.speed->ratio ? *a.speed->ratio : Rational(1);
      rest->src_off_sec += (a.xfade_pre_sec + skipped) * rate;
      rest->xfade_pre_sec = Rational(0);
      rest->start_sec = b_end;
      rest->dur_sec = a_end - b_end;
      rest->fade_in_sec = Rational(0);
      if (rest->fade_out_sec > rest->dur_sec) rest->fade_out_sec = rest->dur_sec;
    }

    const double kept = ((cut - a.start_sec) / a.dur_sec).to_double();
    keep_curve_part(a.gain_points, 0.0, kept);
    keep_curve_part(a.pan_points, 0.0, kept);
    a.dur_sec = cut - a.start_sec;
    a.xfade_post_sec = Rational(0);
    if (rest) a.fade_out_sec = Rational(0);
    if (a.fade_out_sec > a.dur_sec) a.fade_out_sec = a.dur_sec;
    if (a.fade_in_sec > a.dur_sec - a.fade_out_sec) a.fade_in_sec = a.dur_sec - a.fade_out_sec;

    if (cut > b.start_sec) {
      // b starts at the cut, with the media it plays there and no pre-roll.
      const Rational head = cut - b.start_sec;
      const double dropped = (head / b.dur_sec).to_double();
      keep_curve_part(b.gain_points, dropped, 1.0);
      keep_curve_part(b.pan_points, dropped, 1.0);
      const Rational rate = b.speed && b.speed->ratio ? *b.speed->ratio : Rational(1);
      b.src_off_sec += (b.xfade_pre_sec + head) * rate;
      b.xfade_pre_sec = Rational(0);
      b.start_sec = cut;
      b.dur_sec -= head;
      b.fade_in_sec = std::max(Rational(0), b.fade_in_sec - head);
      if (b.fade_in_sec > b.dur_sec - b.fade_out_sec) b.fade_in_sec = b.dur_sec - b.fade_out_sec;
    }
    shortened[i] = true;

    if (rest) {
      // In time order among the clips after b.
      std::size_t at = i + 2;
      while (at < clips.size() && !(rest->start_sec < clips[at].start_sec)) ++at;
      const auto offset = static_cast<std::ptrdiff_t>(at);
      clips.insert(clips.begin() + offset, std::move(*rest));
      shortened.insert(shortened.begin() + offset, false);
      out.resumes.insert(out.resumes.begin() + offset, i);
    }
  }
  for (std::size_t i = 0; i < shortened.size(); ++i) {
    if (shortened[i]) out.shortened.push_back(i);
  }
  return out;
}

namespace {

// The file a clip names before any conversion: the audio extracted for its
// source mob, else its stated path; `relinked` names the file of the same
// name beside the input that stands in for a missing stated file.
struct StatedSource {
  std::string path;
  bool extracted = false;
  const fs::path* relinked = nullptr;
};

StatedSource stated_source(const TimelineIntake& timeline, const TimelineClip& clip,
                           const std::function<bool(const std::string&)>& present) {
  StatedSource s{clip.path.value_or(""), false, nullptr};
  if (clip.media_key) {
    if (const auto hit = timeline.extracted.find(*clip.media_key); hit != timeline.extracted.end()) {
      s.path = utf8::from_path(hit->second);
      s.extracted = true;
      return s;
    }
  }
  if (!s.path.empty() && !present(s.path)) {
    const std::string key = ascii_lower(utf8::from_path(utf8::to_path(s.path).filename()));
    const std::map<std::string, fs::path>& files = timeline.local_media.files;
    if (const auto hit = files.find(key); hit != files.end()) s.relinked = &hit->second;
  }
  return s;
}

enum class Conversion { none, mxf_audio, video_audio };

// Whether the media converter makes a WAV of `src`: MXF audio always, the
// audio of a video file when asked; never for the picture reference track.
// `present` tells whether a file is there.
Conversion conversion_for(const Features& features, const std::string& src, bool is_video_ref,
                          const std::function<bool(const std::string&)>& present) {
  if (src.empty() || is_video_ref) return Conversion::none;
  const std::string lower = ascii_lower(src);
  if (lower.ends_with(".mxf")) return present(src) ? Conversion::mxf_audio : Conversion::none;
  if (features.extract_video_audio && ends_with_any(lower, VIDEO_EXTS) && present(src)) {
    return Conversion::video_audio;
  }
  return Conversion::none;
}

fs::path source_key(const std::string& src) { return fs::absolute(utf8::to_path(src)).lexically_normal(); }

// Whether a clip that plays channel `channel` of `src` makes extract_channel
// write a file, or at least start the converter to look: a file the
// sound-file library reads tells its channels from its header.
bool extracts_channel(MediaWork& media, const std::string& src, int channel) {
  if (const std::optional<SoundFileFacts>& facts = media.sound_file(src)) {
    return facts->channels > 1 && channel <= facts->channels;
  }
  return true;
}

// The progress line of a conversion starting on `src`: a file is counted
// once, however many of its channels are taken out of it.
void converting_progress(MediaWork& media, const std::string& src) {
  if (media.begun.insert(source_key(src)).second) ++media.converted;
  const std::string name = utf8::from_path(utf8::to_path(src).filename());
  emit_progress(
      {"Converting media", "media file", media.converted, std::max(media.converted, media.to_convert), name});
}

}  // namespace

void ImportRun::track_progress(std::size_t ti) const {
  emit_progress({"Building tracks", "track", ti + 1, timeline.tracks.size()});
}

void count_media_work(const ImportRequest& request, const TimelineIntake& timeline, MediaWork& media) {
  std::set<fs::path> to_convert, to_collect;
  std::map<std::string, bool> present;
  const auto is_present = [&present](const std::string& path) {
    const auto [it, fresh] = present.try_emplace(path, false);
    if (fresh) it->second = exists_any(path);
    return it->second;
  };
  for (std::size_t ti = 0; ti < timeline.tracks.size(); ++ti) {
    for (const TimelineClip& clip : timeline.tracks[ti].clips) {
      const StatedSource s = stated_source(timeline, clip, is_present);
      const std::string src = s.relinked ? utf8::from_path(*s.relinked) : s.path;
      const bool is_video_ref = timeline.video_track && ti == 0;
      if (!is_video_ref && clip.source_channel > 0 && !src.empty() && is_present(src) &&
          extracts_channel(media, src, clip.source_channel)) {
        to_convert.insert(source_key(src));
      }
      if (conversion_for(request.features, src, is_video_ref, is_present) != Conversion::none) {
        to_convert.insert(source_key(src));
      } else if (request.collect_media && !src.empty()) {
        to_collect.insert(source_key(src));
      }
    }
  }
  media.to_convert = to_convert.size();
  media.to_collect = 0;
  std::error_code ec;
  for (const fs::path& src : to_collect) {
    if (fs::exists(src, ec) && !inside_folder(src, request.out_dir)) ++media.to_collect;
  }
}

std::string resolve_clip_media(ImportRun& run, const TimelineClip& clip, std::size_t ti, const std::string& track,
                               std::size_t position) {
  // Whether a file is there, asked once for the clips in a row that use it.
  const auto present = [&run](const std::string& path) {
    return run.media.file_facts(path, run.request.out_dir).present;
  };
  const StatedSource stated = stated_source(run.timeline, clip, present);
  std::string src = stated.path;
  if (stated.relinked) {
    const std::string key = ascii_lower(utf8::from_path(utf8::to_path(src).filename()));
    src = utf8::from_path(*stated.relinked);
    ++run.counts.relinked;
    if (const auto amb = run.timeline.local_media.ambiguous.find(key);
        amb != run.timeline.local_media.ambiguous.end() && run.media.noted_ambiguous.insert(key).second) {
      std::string line = "NOTE: " + std::to_string(amb->second.size()) + " files named '" +
                         utf8::from_path(utf8::to_path(src).filename()) + "' lie beside the input (";
      for (size_t i = 0; i < amb->second.size(); ++i) line += (i ? ", " : "") + utf8::from_path(amb->second[i]);
      line += "); missing media of that name was relinked to the first one, " + src + ".";
      run.report.add(line);
    }
  }
  const bool is_video_ref = run.timeline.video_track && ti == 0;
  const LineSink progress = [](std::string_view line) { emit(line); };
  const auto convert = [&] {
    const bool fresh = !run.media.mxf_cache.contains(source_key(src));
    if (fresh) converting_progress(run.media, src);
    auto wav = convert_mxf_audio(utf8::to_path(src), run.request.out_dir / "Samples" / "Converted", run.media.mxf_cache,
                                 progress, run.request.token);
    if (fresh) run.track_progress(ti);
    return wav;
  };
  // Live has no channel selector: a clip that plays one channel of a
  // multichannel file gets a file of that channel alone.
  if (!is_video_ref && clip.source_channel > 0 && !src.empty()) {
    const int channel = clip.source_channel;
    // Worded only for a clip some line names.
    const auto label = [&] {
      return clip_label(clip, position, track) + " channel " + std::to_string(channel) + " of " +
             quoted_literal(utf8::from_path(utf8::to_path(src).filename()));
    };
    const bool needs_one = channel > 1 || clip.media_channels > 1;
    if (!present(src)) {
      if (needs_one) run.counts.channel_offline.add(label);
    } else {
      const bool fresh = !run.media.channel_cache.contains({source_key(src), channel}) &&
                         extracts_channel(run.media, src, channel);
      if (fresh) converting_progress(run.media, src);
      const ChannelExtraction got =
          extract_channel(utf8::to_path(src), channel, run.request.out_dir / "Samples" / "Converted",
                          run.media.channel_cache, progress, run.request.token);
      if (fresh) run.track_progress(ti);
      if (got.wav) {
        if (ascii_lower(src).ends_with(".mxf")) ++run.counts.mxf;
        src = got.wav->string();
        ++run.counts.channels;
      } else if (got.channels && *got.channels > 1) {
        run.counts.channel_missing.add([&] { return label() + " (" + std::to_string(*got.channels) + " channels)"; });
      } else if (!got.channels && needs_one) {
        run.counts.channel_failed.add(label);
      }
    }
  }
  switch (conversion_for(run.request.features, src, is_video_ref, present)) {
    case Conversion::mxf_audio:
      if (const auto wav = convert()) {
        src = utf8::from_path(*wav);
        ++run.counts.mxf;
      } else {
        ++run.counts.mxf_failed;
      }
      break;
    case Conversion::video_audio:
      if (const auto wav = convert()) {
        src = utf8::from_path(*wav);
        ++run.counts.video_extracted;
      }
      break;
    case Conversion::none:
      break;
  }
  std::error_code ec;
  // Whatever is there is offered to the collection, which names what it
  // does not copy (a folder, a FIFO, a device).
  if (run.request.collect_media && !src.empty() && fs::exists(utf8::to_path(src), ec) &&
      !inside_folder(utf8::to_path(src), run.request.out_dir)) {
    if (const auto copy = collect(run, src, ti)) src = utf8::from_path(*copy);
  }
  const std::string lower = ascii_lower(src);
  if (!src.empty() && !is_video_ref && ends_with_any(lower, VIDEO_EXTS) && !lower.ends_with(".mxf")) {
    ++run.counts.video_audio;
    if (inside_folder(utf8::to_path(src), run.request.out_dir)) ++run.counts.video_audio_local;
  }
  return src;
}

void build_track(ImportRun& run, std::size_t ti, TimelineTrack& timeline_track) {
  if (run.request.token && run.request.token->cancelled()) throw ConversionCancelled();

  // Built beside the set's root and moved in when finished, so that no
  // half-built track is ever part of the set.
  pugi::xml_node track = run.set.doc.append_copy(run.set.donor_track);
  track.attribute("Id").set_value(std::to_string(run.set.track_id).c_str());
  ++run.set.track_id;

  const std::vector<std::string>* track_colors = nullptr;
  const long color_index = run.timeline.video_track ? static_cast<long>(ti) - 1 : static_cast<long>(ti);
  if (run.timeline.color_data && color_index >= 0) {
    const auto idx = static_cast<size_t>(color_index);
    if (idx < run.timeline.color_data->tracks.size()) {
      const std::string& color = run.timeline.color_data->tracks[idx];
      // "0" marks a track without colour in the record; Live's palette
      // colour 0 would paint it.
      if (color != "0" && apply_track_color(track, color)) ++run.counts.colored;
      if (idx < run.timeline.color_data->clips.size()) track_colors = &run.timeline.color_data->clips[idx];
    }
  }

  const std::string display_name =
      timeline_track.name.empty() ? "Track " + std::to_string(run.set.track_id) : timeline_track.name;
  for (const char* tag : {"EffectiveName", "UserName"}) {
    if (pugi::xml_node name = find_path(track, std::string(".//Name/") + tag)) {
      pugi::xml_attribute value = name.attribute("Value");
      if (!value) value = name.append_attribute("Value");
      value.set_value(display_name.c_str());
    }
  }
  if (pugi::xml_node speaker = find_path(track, ".//DeviceChain/Mixer/Speaker/Manual")) {
    pugi::xml_attribute value = speaker.attribute("Value");
    if (!value) value = speaker.append_attribute("Value");
    value.set_value((run.timeline.video_track && ti == 0) || timeline_track.muted ? "false" : "true");
  }
  for_each_element(track, [&](pugi::xml_node el) {
    pugi::xml_attribute id = el.attribute("Id");
    if (!id || !*id.value() || !is_pointee_tag(el.name())) return;
    id.set_value(std::to_string(run.set.next_id++).c_str());
  });

  pugi::xml_node events = find_path(track, ".//MainSequencer/Sample/ArrangerAutomation/Events");
  if (!events) throw Error("The session template's audio track has no arrangement clip list.");
  const bool picture = run.timeline.video_track && ti == 0;
  std::vector<TimelineClip>& timeline_clips = timeline_track.clips;
  // The readers leave such clips out; whatever hands clips in, no set gets a
  // clip before the start, without length or beyond any timeline.
  run.counts.impossible +=
      std::erase_if(timeline_clips, [](const TimelineClip& clip) { return !clip_times_possible(clip); });
  if (picture) {
    // The picture can come from several layers (FCPXML lanes): Live keeps a
    // track's clips in time order.
    std::stable_sort(timeline_clips.begin(), timeline_clips.end(),
                     [](const TimelineClip& x, const TimelineClip& y) { return x.start_sec < y.start_sec; });
  } else {
    for (std::size_t position = 0; position < timeline_clips.size(); ++position) {
      TimelineClip& clip = timeline_clips[position];
      const LevelFit fit = fit_clip_level(clip, run.set.levels, run.request.features);
      if (fit.curve_dropped) {
        run.counts.curves_dropped.add([&] { return clip_label(clip, position, display_name); });
      }
      if (fit.lost_db >= 0.005) {
        run.counts.level_clamped.add(
            [&] { return fmt::format("{} {:.1f} dB", clip_label(clip, position, display_name), fit.lost_db); });
      }
    }
  }
  const TrackOverlaps overlaps = trim_overlaps(timeline_clips);
  // Each clip of the timeline is named once, however many pieces it left.
  std::set<std::size_t> named;
  for (std::size_t position : overlaps.shortened) {
    while (const std::optional<std::size_t> whole = overlaps.resumes[position]) position = *whole;
    if (named.insert(position).second) {
      run.counts.overlaps_trimmed.add([&] { return clip_label(timeline_clips[position], position, display_name); });
    }
  }
  ElementCopies& clips = run.set.clip_lists.emplace_back(events, run.set.clip_pattern->sibling()).second;
  std::size_t cid = 0;
  std::vector<std::string> sources;  // by position
  // The clips whose levels came from level keyframes, with what they hold.
  std::vector<std::pair<const TimelineClip*, ClipLevelsWritten>> keyframed;
  for (std::size_t position = 0; position < timeline_clips.size(); ++position) {
    const TimelineClip& clip = timeline_clips[position];
    const std::optional<std::size_t> resumed = overlaps.resumes[position];
    const std::string src =
        resumed ? sources[*resumed] : resolve_clip_media(run, clip, ti, display_name, position);
    sources.push_back(src);
    if (resumed) {
      // The rest of a clip after the clip it holds is the same clip of the
      // timeline: counted (offline, gain, fades, speed) once, but a clip of
      // the set of its own, and so counted among the set's clips.
      ImportCounts& c = run.counts;
      auto counts = std::tie(c.gain, c.fades, c.xfades, c.warped, c.offline, c.offline_picture);
      const std::tuple<std::size_t, std::size_t, std::size_t, std::size_t, std::size_t, std::size_t> before = counts;
      build_clip(run, clips, cid, clip, src, position, track_colors,
                 fades_out_into_crossfade(timeline_clips, position), picture);
      counts = before;
      continue;
    }
    const ClipLevelsWritten written = build_clip(run, clips, cid, clip, src, position, track_colors,
                                                 fades_out_into_crossfade(timeline_clips, position), picture);
    if (clip.level_keyframes.count > 0) keyframed.emplace_back(&clip, written);
    if (!picture && clip.speed && !clip.speed->ratio) {
      run.counts.speed_cut.add([&] { return clip_label(clip, position, display_name); });
    }
    if (!picture && !src.empty()) {
      const auto& facts = run.media.sound_file(src);
      if (facts && facts->channels > 2) {
        run.counts.multichannel.add([&] {
          return clip_label(clip, position, display_name) + ", " + std::to_string(facts->channels) + " channels";
        });
      }
    }
  }

  const bool envelope = apply_track_automation(run.request, run.counts, track, timeline_track, display_name);
  // What the set holds of the keyframes: the gain and fades they gave a
  // clip as it was written, the curve in the track's envelope (and its
  // part above the envelope's top in the clip's gain).
  for (const auto& [clip, written] : keyframed) {
    const LevelKeyframes& from = clip->level_keyframes;
    const bool gain = written.gain && (from.gain || from.curve);
    const bool fades = written.fades && from.fades;
    const bool envelopes = envelope && from.curve && !clip->gain_points.empty();
    if (!gain && !fades && !envelopes) continue;
    auto& kept = run.counts.keyframes;
    kept.count += from.count;
    kept.gain |= gain;
    kept.fades |= fades;
    kept.envelopes |= envelopes;
  }

  pugi::xml_node before = run.set.tracks_el.child("ReturnTrack");
  if (before) {
    run.set.tracks_el.insert_move_before(track, before);
  } else {
    run.set.tracks_el.append_move(track);
  }
}

std::vector<std::pair<double, double>> automation_points(const std::vector<TimelineClip>& clips, const Rational& tempo,
                                                         bool pan) {
  struct Range {
    double start;
    double end;
    std::vector<std::pair<double, double>> points;
  };
  const Rational b_per_s = tempo / Rational(60);
  std::vector<Range> ranges;
  for (const TimelineClip& clip : clips) {
    const auto& keys = pan ? clip.pan_points : clip.gain_points;
    if (keys.empty()) continue;
    const double start_b = (clip.start_sec * b_per_s).to_double();
    const double end_b = ((clip.start_sec + clip.dur_sec) * b_per_s).to_double();
    Range range{start_b, end_b, {}};
    for (const ClipKeyframe& k : keys) {
      range.points.emplace_back(start_b + k.position * (end_b - start_b), pan ? aaf_pan_to_als(k.value) : k.value);
    }
    ranges.push_back(std::move(range));
  }
  std::vector<std::pair<double, double>> points;
  if (ranges.empty()) return points;
  std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
    return a.start < b.start || (a.start == b.start && a.end < b.end);
  });
  std::vector<Range> merged{std::move(ranges.front())};
  for (size_t i = 1; i < ranges.size(); ++i) {
    Range& last = merged.back();
    if (ranges[i].start - last.end < 0.002) {
      last.end = std::max(last.end, ranges[i].end);
      last.points.insert(last.points.end(), ranges[i].points.begin(), ranges[i].points.end());
    } else {
      merged.push_back(std::move(ranges[i]));
    }
  }
  const double rest = pan ? 0.0 : 1.0;
  for (const Range& r : merged) {
    points.emplace_back(r.start - 0.001, rest);
    points.insert(points.end(), r.points.begin(), r.points.end());
    points.emplace_back(r.end + 0.001, rest);
  }
  return points;
}

bool apply_track_automation(const ImportRequest& request, ImportCounts& counts, pugi::xml_node track,
                            const TimelineTrack& timeline_track, const std::string& display_name) {
  const auto& clips = timeline_track.clips;
  if (request.features.pan) {
    const auto points = automation_points(clips, request.tempo, true);
    if (!points.empty()) {
      if (write_pan_envelope(track, points) != 0) ++counts.pan;
    } else {
      std::vector<double> pans;
      for (const TimelineClip& clip : clips) {
        if (clip.pan) pans.push_back(*clip.pan);
      }
      if (!pans.empty()) {
        const auto [lo, hi] = std::minmax_element(pans.begin(), pans.end());
        if (*hi - *lo > 0.01) counts.pan_conflicts.push_back(display_name);
        if (set_track_pan(track, aaf_pan_to_als(pans.front()))) ++counts.pan;
      }
    }
  }
  if (request.features.volume_automation) {
    const auto points = automation_points(clips, request.tempo, false);
    if (!points.empty() && write_volume_envelope(track, points) != 0) {
      ++counts.env;
      return true;
    }
  }
  return false;
}

}  // namespace velmora::live_session_internal
