// The planning half of the XML export: settings, the set, the picture track,
// which tracks and clips are delivered with which gain, and the crossfades
// in the form each format carries them.
#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "velmora/finalcut_xml/finalcut_xml.hpp"
#include "velmora/premiere_xml/premiere_xml.hpp"
#include "velmora/set_export/set_export.hpp"
#include "velmora/timeline/timeline.hpp"
#include "velmora/xml_export/internal.hpp"

namespace velmora::xml_export_internal {

namespace {

// The product of the volumes of the groups around a track, without its own.
double group_volume(pugi::xml_node track, const TrackIndex& gidx) {
  double volume = 1.0;
  for (pugi::xml_node group : group_ancestors(track, gidx)) volume *= read_track_volume(group);
  return volume;
}

// Gain of every remaining clip of a delivered track, and the FCPXML volume
// keyframes where the track's volume is automated.
void rewrite_gains(XmlPlanning& p, pugi::xml_node track, const std::vector<DeliveredClip*>& clips,
                   const Features& features) {
  std::optional<std::vector<EnvelopePoint>> envelope;
  if (!p.premiere && features.volume_automation) envelope = read_volume_envelope(track);
  const TrackIndex& gidx = p.set->gidx;
  const double fader = effective_track_volume(track, gidx);
  const auto beats_at = [&](std::int64_t samples) {
    const double seconds = static_cast<double>(samples) / static_cast<double>(SR);
    return p.tempo.constant() ? seconds * p.bpm / 60.0 : p.tempo.beats_at(seconds);
  };
  for (DeliveredClip* c : clips) {
    const double base = features.clip_gain ? c->gain : 1.0;
    if (envelope) {
      const double b0 = beats_at(c->off);
      const double b1 = beats_at(c->off + c->dur);
      // The envelope stands in for the track's own fader; the groups around
      // the track still play at their volumes, so theirs stay in the curve.
      if (auto keys = clip_volume_keyframes(*envelope, b0, b1, base * group_volume(track, gidx), p.tempo)) {
        c->gain_points = std::move(*keys);
        c->gain = base;
        continue;
      }
    }
    c->gain = base * fader;
  }
}

// Plans one delivered track and appends it.
void plan_sound_track(XmlPlanning& p, const std::string& name, pugi::xml_node track,
                      const std::vector<DeliveredClip*>& clips, const Features& features, bool muted) {
  const GroupUncomposed uncomposed = group_uncomposed(track, p.set->gidx);
  if (uncomposed.group_pan) ++p.n.n_group_pan;
  if (uncomposed.group_automation) ++p.n.n_group_auto;
  rewrite_gains(p, track, clips, features);
  TrackPlan plan = plan_counting_overlaps(clips, features, p.n.n_overlap);
  if (features.crossfades) {
    Features plain = features;
    plain.crossfades = false;
    settle_fade_pairs(plan, plan_track(clips, plain));
  }
  p.plans.push_back(PlannedTrack{name, std::move(plan), muted});
}

}  // namespace

bool known_target(std::string_view fmt) {
  return std::find(XML_TARGETS.begin(), XML_TARGETS.end(), fmt) != XML_TARGETS.end();
}

TimecodeRate rate_in_force(bool premiere, const std::optional<TimecodeRate>& asked, Report& report) {
  const std::string key = asked ? fps_key(*asked) : std::string(FPS_NONE);
  if (premiere) {
    if (asked) return *asked;
    report("NOTE: frame rate '" + key +
           "' is not supported for Premiere XML \u2014 using 24 fps (audio stays sample-accurate).");
    return DEFAULT_FRAME_RATE.rate;
  }
  if (asked == TimecodeRate{120, false, false}) {
    report(
        "NOTE: 120 fps is not a Final Cut sequence preset \u2014 sequence set to 60 fps (audio stays "
        "sample-accurate).");
    return TimecodeRate{60, false, false};
  }
  if (asked && fcp_format(*asked)) return *asked;
  report("NOTE: frame rate '" + key + "' is not supported for FCPXML \u2014 using 24 fps (audio stays sample-accurate).");
  return DEFAULT_FRAME_RATE.rate;
}

void settle_chosen_rate(XmlPlanning& p, const FrameRateChoice& choice, Report& report) {
  if (choice.as_imported()) return;
  const FrameRate* chosen = choice.chosen_row();
  p.rate = rate_in_force(p.premiere, chosen ? std::optional(chosen->rate) : std::nullopt, report);
}

void settle_timecode(XmlPlanning& p, const SetOrigin& set, Report& report) {
  const std::optional<TimelineOrigin>& origin = set.origin;
  if (!p.rate) {
    // Premiere XML carries every timebase, NTSC or not, either counting;
    // Final Cut the rates of its formats.
    if (origin && (p.premiere || fcp_format(origin->rate))) {
      p.rate = origin->rate;
    } else if (origin) {
      p.rate = rate_in_force(p.premiere, origin->rate, report);
    } else {
      p.rate = DEFAULT_FRAME_RATE.rate;
    }
  }
  p.timecode = export_timecode(origin, *p.rate);
  if (const std::optional<std::string> note = start_note(set, p.timecode)) report(*note);
}

void settle_fade_pairs(TrackPlan& plan, const TrackPlan& unpaired) {
  if (plan.size() != unpaired.size()) throw Error("Internal error: the track plans differ in length.");
  for (std::size_t i = 0; i + 1 < plan.size(); ++i) {
    if (!plan[i].x_after || plan[i].x_after->post <= 0) continue;
    plan[i].fade_out = unpaired[i].fade_out;
    plan[i + 1].fade_in = plan[i].x_after->post;
  }
}

std::int64_t to_frames(std::int64_t samples, const Rational& frame_rate) {
  return velmora::samples_to_frames(samples, frame_rate);
}

void pair_crossfades(std::vector<PlannedTrack>& plans, bool premiere, const Rational& frame_rate, Counters& n) {
  for (PlannedTrack& track : plans) {
    TrackPlan& plan = track.plan;
    for (std::size_t i = 0; i + 1 < plan.size(); ++i) {
      PlanEntry& earlier = plan[i];
      PlanEntry& later = plan[i + 1];
      if (!earlier.x_after) continue;
      const auto [a, b] = *earlier.x_after;
      if (a <= 0 && b <= 0) continue;
      if (b > 0) {
        // A fade pair was settled when the track was planned.
        continue;
      }
      if (premiere && to_frames(a, frame_rate) == 0) {
        ++n.n_xf_dropped;
        continue;
      }
      ++n.n_xf;
      if (premiere) {
        later.xfade = *earlier.x_after;
        continue;
      }
      const std::int64_t zone = unfold_zone(a).zone;
      earlier.fade_out = zone;
      later.src_before_move = later.src;
      later.dur_before_move = later.dur;
      later.off -= zone;
      later.dur += zone;
      later.src -= zone;
      later.fade_in = zone;
    }
  }
}

void plan_set_for_xml(XmlPlanning& p, const std::filesystem::path& als_path, std::optional<double> bpm,
                      const Features& features, Report& report) {
  // A tempo of 0 is none given: the set's own, else 120.
  const bool given = bpm && *bpm != 0.0;
  const std::optional<TimecodeRate> rate_chosen = p.rate;
  const std::size_t lines_before = report.lines.size();
  // The planning reads the set's tree, perhaps while the check of its XML
  // goes on, and may run again from the start: it begins from what the
  // caller set.
  p.set.emplace(als_path, given ? bpm : std::nullopt, [&](ExportedSet& set) {
    p.rate = rate_chosen;
    report.lines.resize(lines_before);
    p.view.clear();
    p.clips.clear();
    p.picture.reset();
    p.video_items.clear();
    p.picture_sound.clear();
    p.plans.clear();
    p.media = {};
    p.n = {};
    const pugi::xml_node root = set.root;
    settle_timecode(p, read_set_origin(root), report);
    p.tempo = set.tempo.value_or(TempoMap(120.0));
    p.bpm = p.tempo.initial_bpm();
    // A tempo given for the export stands for the whole set; without one the
    // positions follow the set's tempo changes.
    if (set.tempo_settings.automated && given) {
      report(tempo_automation_warning(p.bpm));
    }
    emit_progress({"Planning tracks"});
    MediaLocator media(als_path);
    p.view = collect_session_clips(root, p.tempo, SR, false, media);
    p.clips.reserve(p.view.size());
    for (const SessionTrack& track : p.view) p.clips.push_back(delivered_clips_of(track));

    // The clips each track delivers, and the tracks whose plan is all movie
    // clips: the picture track is one of them.
    std::vector<std::vector<DeliveredClip*>> delivered(p.view.size());
    std::vector<PictureCandidate> candidates;
    for (std::size_t i = 0; i < p.view.size(); ++i) {
      delivered[i] = delivered_clips(p.clips[i], features, p.n.n_disabled);
      if (std::none_of(delivered[i].begin(), delivered[i].end(),
                       [](const DeliveredClip* c) { return names_movie(*c); })) {
        continue;
      }
      const TrackPlan plan = plan_track(delivered[i], features);
      if (!all_video(plan)) continue;
      candidates.push_back({i, effective_track_active(p.view[i].track, set.gidx), plan.size()});
    }
    p.n.n_video_tracks = static_cast<std::int64_t>(candidates.size());
    if (features.video) p.picture = choose_picture_track(candidates);

    for (std::size_t i = 0; i < p.view.size(); ++i) {
      SessionTrack& st = p.view[i];
      std::vector<DeliveredClip*> remaining = std::move(delivered[i]);
      if (remaining.empty()) continue;
      const bool active = effective_track_active(st.track, set.gidx);
      if (p.picture == i) {
        p.video_items = plan_track(remaining, features);
        // A movie track that plays carries sound the mix needs; the picture
        // reference alone would silence it.
        if (!active) continue;
        p.picture_sound.reserve(remaining.size());
        for (const DeliveredClip* c : remaining) p.picture_sound.push_back(*c);
        remaining.clear();
        for (DeliveredClip& c : p.picture_sound) remaining.push_back(&c);
      }
      if (!active) {
        if (!features.muted) {
          ++p.n.n_muted;
          continue;
        }
        ++p.n.n_muted_included;
      }
      plan_sound_track(p, st.name, st.track, remaining, features, !active);
    }

    // The delivered media as they are here: each file probed once, each
    // clip ending with its file, before the crossfades take their form.
    std::vector<DeliveredPlan> plans;
    for (PlannedTrack& t : p.plans) plans.push_back({t.name, &t.plan});
    p.media = probe_delivered_media(plans, root, report);

    const Rational frame_rate = p.premiere ? p.timecode.rate.fps() : Rational(1);
    pair_crossfades(p.plans, p.premiere, frame_rate, p.n);
    if (features.crossfades && p.n.n_xf > 0) {
      report("Crossfades: " + std::to_string(p.n.n_xf) + " edit point(s) exported" +
             (p.premiere ? " as real transitions." : " as true overlapping crossfades (paired lane, no level dip)."));
    }
    if (features.crossfades && p.n.n_xf_dropped > 0) {
      report("NOTE: " + std::to_string(p.n.n_xf_dropped) +
             " very short crossfade(s) (Live's click-protection blend) were left as clean cuts \u2014 too short for "
             "the " +
             fps_key(p.timecode.rate) + " fps frame grid. Export to FCPXML or AAF to keep such micro-crossfades.");
    }
  });
}

}  // namespace velmora::xml_export_internal
