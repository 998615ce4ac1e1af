// The planning pass over a set's tracks, the picture-track choice and the
// layout of a plan in the sound tracks' units.
#include <algorithm>
#include <cctype>
#include <string>

#include "velmora/set_export/internal.hpp"
#include "velmora/set_export/set_export.hpp"
#include "velmora/timeline/timeline.hpp"

namespace velmora::set_export_internal {

namespace {

// Products of a sample position and a rate fit 128 bits with room to spare.
__extension__ typedef __int128 Wide;

// num / den for den > 0, the nearest whole number, halves to even.
std::int64_t round_half_even_ratio(Wide num, Wide den) {
  Wide quot = num / den;
  Wide rem = num % den;
  if (rem < 0) {
    quot -= 1;
    rem += den;
  }
  if (2 * rem > den || (2 * rem == den && (quot % 2 != 0))) quot += 1;
  return static_cast<std::int64_t>(quot);
}

}  // namespace

std::int64_t Quantiser::operator()(std::int64_t samples) const {
  if (!premiere) return samples;
  // Exact: samples x rate / 48000 in 128 bits, so no double ever rounds a
  // position to the wrong frame.
  return round_half_even_ratio(static_cast<Wide>(samples) * rate_num, static_cast<Wide>(rate_den) * SR);
}

bool delivers_audio(const PlanningPass& pass, std::size_t index, const Features& features, const TrackIndex& gidx) {
  if (pass.picture_idx && *pass.picture_idx == index) return false;
  return features.muted || effective_track_active(pass.plans[index].track, gidx);
}

PlanningPass plan_set(std::vector<SessionTrack>& tracks, const Features& features, bool write_tc,
                      const TrackIndex& gidx, ExportCounters& counters) {
  PlanningPass pass;
  for (const SessionTrack& track : tracks) {
    std::vector<DeliveredClip> all = delivered_clips_of(track);
    const std::vector<DeliveredClip*> clips = delivered_clips(all, features, counters.n_disabled);
    // A track whose clips are all switched off is not there for the editor:
    // no sound track, not even an empty one.
    if (clips.empty() && !track.clips.empty()) continue;
    TrackPlan plan = plan_counting_overlaps(clips, features, counters.n_overlap);
    // The entries point into `all`'s storage, which moves with it.
    pass.plans.push_back({track.name, track.track, std::move(all), &track, std::move(plan)});
  }

  for (const SetTrackPlan& p : pass.plans) {
    for (const PlanEntry& e : p.plan) {
      if (features.fades) {
        if (e.clip->fade_in_sec > 0 && e.clip->fade_in_sec <= MIN_FADE_SEC) ++counters.n_autofade;
        if (e.clip->fade_out_sec > 0 && e.clip->fade_out_sec <= MIN_FADE_SEC) ++counters.n_autofade;
      }
      pass.timeline_end = std::max(pass.timeline_end, e.off + e.dur);
    }
  }

  std::vector<PictureCandidate> candidates;
  for (std::size_t i = 0; i < pass.plans.size(); ++i) {
    if (!all_video(pass.plans[i].plan)) continue;
    pass.video_idxs.push_back(i);
    candidates.push_back({i, effective_track_active(pass.plans[i].track, gidx), pass.plans[i].plan.size()});
  }
  counters.n_video_tracks = static_cast<std::int64_t>(pass.video_idxs.size());
  if (write_tc && features.video) pass.picture_idx = choose_picture_track(candidates);
  return pass;
}

std::vector<LaidEntry> lay_out(const TrackPlan& plan, const Quantiser& q) {
  std::vector<LaidEntry> out;
  std::vector<std::size_t> plan_index;
  out.reserve(plan.size());
  plan_index.reserve(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const PlanEntry& e = plan[i];
    const std::int64_t t_off = q(e.off);
    const std::int64_t t_end = q(e.off + e.dur);
    if (q.premiere && t_end <= t_off) continue;
    LaidEntry l;
    l.entry = &e;
    l.t_off = t_off;
    l.t_dur = std::max<std::int64_t>(t_end - t_off, 1);
    l.t_src = q(e.src);
    l.fin = std::min(l.t_dur, q(e.fade_in));
    l.fout = std::min(l.t_dur, q(e.fade_out));
    out.push_back(l);
    plan_index.push_back(i);
  }

  std::int64_t incoming_post = 0;
  for (std::size_t k = 0; k < out.size(); ++k) {
    LaidEntry& a = out[k];
    // What stands at the start of the segment: its fade-in or the part of a
    // received crossfade after the cut. Nothing at its end may reach into it.
    const std::int64_t head = a.crossfade_in ? incoming_post : a.fin;
    const std::int64_t room = std::max<std::int64_t>(0, a.t_dur - head);
    a.fout = std::min(a.fout, room);
    incoming_post = 0;
    const PlanEntry& e = *a.entry;
    if (k + 1 >= out.size() || plan_index[k + 1] != plan_index[k] + 1 || !e.x_after) continue;
    LaidEntry& b = out[k + 1];
    if (e.x_after->post == 0) {
      // A Live crossfade: a zone of its length ending at the cut.
      const std::int64_t n = std::min({q(e.x_after->pre), room, b.t_src});
      if (n <= 0) continue;
      const CrossfadeZone zone = unfold_zone(n);
      if (zone.zone <= 0) continue;
      a.xfade_length = zone.zone;
      a.xfade_cut = zone.cut;
      b.lead = zone.zone;
    } else {
      std::int64_t pre = q(e.x_after->pre);
      std::int64_t post = q(e.x_after->post);
      if (pre == 0 && post == 0) continue;
      pre = std::min({std::max<std::int64_t>(pre, 1), b.t_src, room});
      post = std::min(post, b.t_dur);
      if (pre + post <= 0) continue;
      a.post = post;
      a.xfade_length = pre + post;
      a.xfade_cut = pre;
      b.lead = pre;
      incoming_post = post;
    }
    a.fout = 0;
    b.fin = 0;
    b.crossfade_in = true;
  }
  return out;
}

}  // namespace velmora::set_export_internal

namespace velmora {

std::int64_t samples_to_frames(std::int64_t samples, const Rational& rate) {
  const mpz_class frames = (Rational(samples) * rate / Rational(SR)).round_half_even();
  const auto fits = to_int64(frames);
  if (!fits) throw Error("A position of " + std::to_string(samples) + " samples is too far for the frame rate.");
  return *fits;
}

}  // namespace velmora
