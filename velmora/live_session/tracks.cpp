// The track pass: one new audio track per timeline track, the file each clip
// plays, and the track's pan and volume automation.
#include <algorithm>
#include <system_error>

#include "velmora/live_session/internal.hpp"
#include "velmora/mixer/mixer.hpp"

namespace velmora::live_session_internal {
namespace {

namespace fs = std::filesystem;

bool exists_any(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(fs::path(path), ec);
}

bool ends_with_any(const std::string& lower, const auto& exts) {
  return std::any_of(exts.begin(), exts.end(), [&](std::string_view e) { return lower.ends_with(e); });
}

bool is_pointee_tag(std::string_view tag) { return tag.ends_with("Target") || tag == "Pointee"; }

// The copy of one source file in Samples/Imported, once per source; none
// when it was not copied (missing, unreadable, not audio or video, or the
// copy could not be written).
std::optional<fs::path> collect(ImportRun& run, const std::string& src) {
  const fs::path key = fs::absolute(fs::path(src)).lexically_normal();
  if (const auto hit = run.collect_cache.find(key); hit != run.collect_cache.end()) return hit->second;
  const fs::path folder = run.out_dir / "Samples" / "Imported";
  const fs::path name = fs::path(src).filename();
  const std::string stem = name.stem().string();
  const std::string ext = name.extension().string();
  int n = 1;
  const auto next_name = [&] {
    std::error_code ec;
    for (;; ++n) {
      const fs::path dst = n == 1 ? folder / name : folder / (stem + " " + std::to_string(n) + ext);
      if (!fs::exists(fs::symlink_status(dst, ec))) {
        ++n;
        return dst;
      }
    }
  };
  CollectedMedia got;
  try {
    got = collect_media_file(key, next_name, [&](std::uint64_t size) {
      fs::create_directories(folder);
      emit("Collecting: " + name.string() + " (" + fmt_f1(static_cast<double>(size) / 1000000.0) + " MB) \u2026");
    });
  } catch (const Error&) {
    // A copy that could not be written (a full disk) is no copy: the clip
    // keeps its source, and the report counts the file as not collected.
  }
  if (got.outcome == CollectedMedia::Outcome::not_media) {
    run.emit_report("WARNING: " + printable_path(key) +
                    " is not an audio or video file \u2014 it was not collected into the project.");
  }
  if (got.outcome != CollectedMedia::Outcome::copied) return run.collect_cache[key] = std::nullopt;
  run.made_files.push_back(got.copy);
  run.collect_bytes += got.bytes;
  return run.collect_cache[key] = got.copy;
}

}  // namespace

bool inside_folder(const fs::path& path, const fs::path& dir) {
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

std::string resolve_clip_media(ImportRun& run, const AafClip& clip, std::size_t ti) {
  std::string src = clip.path.value_or("");
  bool from_extracted = false;
  if (clip.mob_id) {
    if (const auto hit = run.extracted.find(*clip.mob_id); hit != run.extracted.end()) {
      src = hit->second.string();
      from_extracted = true;
    }
  }
  if (!from_extracted && !src.empty() && !run.file_facts(src).present) {
    const std::string key = ascii_lower(fs::path(src).filename().string());
    if (const auto hit = run.local_media.files.find(key); hit != run.local_media.files.end()) {
      src = hit->second.string();
      ++run.n_relinked;
      if (const auto amb = run.local_media.ambiguous.find(key);
          amb != run.local_media.ambiguous.end() && run.noted_ambiguous.insert(key).second) {
        std::string line = "NOTE: " + std::to_string(amb->second.size()) + " files named '" +
                           fs::path(src).filename().string() + "' lie beside the input (";
        for (size_t i = 0; i < amb->second.size(); ++i) line += (i ? ", " : "") + amb->second[i].string();
        line += "); missing media of that name was relinked to the first one, " + src + ".";
        run.emit_report(line);
      }
    }
  }
  const bool is_video_ref = run.video_track && ti == 0;
  const auto convert = [&] {
    const LineSink progress = [](std::string_view line) { emit(line); };
    return convert_mxf_audio(src, run.out_dir / "Samples" / "Converted", run.mxf_cache, progress, run.token);
  };
  std::string lower = ascii_lower(src);
  if (!src.empty() && !is_video_ref && lower.ends_with(".mxf") && exists_any(src)) {
    if (const auto wav = convert()) {
      src = wav->string();
      ++run.n_mxf;
    } else {
      ++run.n_mxf_failed;
    }
  } else if (run.features.extract_video_audio && !src.empty() && !is_video_ref && ends_with_any(lower, VIDEO_EXTS) &&
             !lower.ends_with(".mxf") && exists_any(src)) {
    if (const auto wav = convert()) {
      src = wav->string();
      ++run.n_video_extracted;
    }
  }
  std::error_code ec;
  if (run.collect_media && !src.empty() && fs::is_regular_file(fs::path(src), ec) &&
      !inside_folder(fs::path(src), run.out_dir)) {
    if (const auto copy = collect(run, src)) src = copy->string();
  }
  lower = ascii_lower(src);
  if (!src.empty() && !is_video_ref && ends_with_any(lower, VIDEO_EXTS) && !lower.ends_with(".mxf")) {
    ++run.n_video_audio;
    if (inside_folder(fs::path(src), run.out_dir)) ++run.n_video_audio_local;
  }
  return src;
}

void build_track(ImportRun& run, std::size_t ti, const TimelineTrack& timeline_track) {
  if (run.token && run.token->cancelled()) throw ConversionCancelled();

  // Built beside the set's root and moved in when finished, so that no
  // half-built track is ever part of the set.
  pugi::xml_node track = run.doc.append_copy(run.donor_track);
  track.attribute("Id").set_value(std::to_string(run.track_id).c_str());
  ++run.track_id;

  const std::vector<std::string>* track_colors = nullptr;
  const long color_index = run.video_track ? static_cast<long>(ti) - 1 : static_cast<long>(ti);
  if (run.color_data && color_index >= 0) {
    const auto idx = static_cast<size_t>(color_index);
    if (idx < run.color_data->tracks.size()) {
      const std::string& color = run.color_data->tracks[idx];
      // "0" marks a track without colour in the record; Live's palette
      // colour 0 would paint it.
      if (color != "0" && apply_track_color(track, color)) ++run.n_colored;
      if (idx < run.color_data->clips.size()) track_colors = &run.color_data->clips[idx];
    }
  }

  const std::string display_name =
      timeline_track.name.empty() ? "Track " + std::to_string(run.track_id) : timeline_track.name;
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
    value.set_value((run.video_track && ti == 0) || timeline_track.muted ? "false" : "true");
  }
  for_each_element(track, [&](pugi::xml_node el) {
    pugi::xml_attribute id = el.attribute("Id");
    if (!id || !*id.value() || !is_pointee_tag(el.name())) return;
    id.set_value(std::to_string(run.next_id++).c_str());
  });

  pugi::xml_node events = find_path(track, ".//MainSequencer/Sample/ArrangerAutomation/Events");
  if (!events) throw Error("The session template's audio track has no arrangement clip list.");
  ElementCopies& clips = run.clip_lists.emplace_back(events, run.clip_pattern->sibling()).second;
  std::size_t cid = 0;
  for (std::size_t position = 0; position < timeline_track.clips.size(); ++position) {
    const AafClip& clip = timeline_track.clips[position];
    // The readers leave such clips out; whatever hands clips in, no set gets
    // a clip before the start, without length or beyond any timeline.
    if (!clip_times_possible(clip)) {
      ++run.n_impossible;
      continue;
    }
    const std::string src = resolve_clip_media(run, clip, ti);
    build_clip(run, clips, cid, clip, src, position, track_colors,
               fades_out_into_crossfade(timeline_track.clips, position));
  }

  apply_track_automation(run, track, timeline_track, display_name);

  pugi::xml_node before = run.tracks_el.child("ReturnTrack");
  if (before) {
    run.tracks_el.insert_move_before(track, before);
  } else {
    run.tracks_el.append_move(track);
  }
}

std::vector<std::pair<double, double>> automation_points(const std::vector<AafClip>& clips, const Rational& tempo,
                                                         bool pan) {
  struct Range {
    double start;
    double end;
    std::vector<std::pair<double, double>> points;
  };
  const Rational b_per_s = tempo / Rational(60);
  std::vector<Range> ranges;
  for (const AafClip& clip : clips) {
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

void apply_track_automation(ImportRun& run, pugi::xml_node track, const TimelineTrack& timeline_track,
                            const std::string& display_name) {
  const auto& clips = timeline_track.clips;
  if (run.features.pan) {
    const auto points = automation_points(clips, run.tempo, true);
    if (!points.empty()) {
      if (write_pan_envelope(track, points) != 0) ++run.n_pan;
    } else {
      std::vector<double> pans;
      for (const AafClip& clip : clips) {
        if (clip.pan) pans.push_back(*clip.pan);
      }
      if (!pans.empty()) {
        const auto [lo, hi] = std::minmax_element(pans.begin(), pans.end());
        if (*hi - *lo > 0.01) run.pan_conflicts.push_back(display_name);
        if (set_track_pan(track, aaf_pan_to_als(pans.front()))) ++run.n_pan;
      }
    }
  }
  if (run.features.volume_automation) {
    const auto points = automation_points(clips, run.tempo, false);
    if (!points.empty() && write_volume_envelope(track, points) != 0) ++run.n_env;
  }
}

}  // namespace velmora::live_session_internal
