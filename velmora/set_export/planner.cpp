// The track planner: a Live track's clips become one linear list of entries.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "velmora/set_export/internal.hpp"
#include "velmora/set_export/set_export.hpp"
#include "velmora/timeline/timeline.hpp"

namespace velmora {

namespace set_export_internal {

std::int64_t seconds_to_samples(double seconds) {
  // The product is taken as a double first: seconds that stand for a whole
  // or half sample (2.5 / 48000) land on it, where the exact value of the
  // double would lie a hair beside it. Its exact value is then rounded, an
  // exact half to the even neighbour (484.8 -> 485, 2.5 -> 2).
  const double product = seconds * static_cast<double>(SR);
  constexpr double kTwo63 = 9223372036854775808.0;
  if (std::isnan(product) || product >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (product < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  // In doubles, without a bignum: from 1 in magnitude up the distance to
  // the floor is exact, and from 2^53 a double is whole already; between -1
  // and 0 it may round, but never across the half, which is exact.
  const double floor = std::floor(product);
  const double above = product - floor;
  auto samples = static_cast<std::int64_t>(floor);
  if (above > 0.5 || (above == 0.5 && (samples & 1) != 0)) ++samples;
  return samples;
}

}  // namespace set_export_internal

namespace {

using set_export_internal::seconds_to_samples;

bool has_media(const DeliveredClip& clip) { return clip.path && !clip.path->empty(); }

std::int64_t fade_samples(double seconds, std::int64_t dur) {
  if (!(seconds > MIN_FADE_SEC)) return 0;
  return std::min(seconds_to_samples(seconds), dur);
}

// A Live crossfade's length: the earlier clip's fade-out, however short
// (Live's own click-protection crossfades included; the frame grid of a
// target may drop them later).
std::int64_t crossfade_samples(double fade_out_sec) {
  if (!(fade_out_sec > 0)) return 0;
  return seconds_to_samples(fade_out_sec);
}

// Crossfades between neighbours, the later side of one crossfade possibly
// the earlier side of the next.
void plan_crossfades(TrackPlan& plan) {
  // What of an entry's segment already belongs to a transition at its start:
  // its fade-in, or the post-roll of a fade-pair crossfade it receives.
  auto head_taken = [](const PlanEntry& e, std::int64_t incoming_post) { return std::max(e.fade_in, incoming_post); };
  std::int64_t incoming_post = 0;  // post of the crossfade into plan[i]
  for (std::size_t i = 0; i + 1 < plan.size(); ++i) {
    PlanEntry& a = plan[i];
    PlanEntry& b = plan[i + 1];
    const std::int64_t a_incoming_post = incoming_post;
    incoming_post = 0;
    if (a.off + a.dur != b.off) continue;
    if (a.overlap_trimmed) continue;
    if (a.clip->stretched || b.clip->stretched) continue;
    if (!has_media(*a.clip) || !has_media(*b.clip)) continue;
    const std::int64_t pre = seconds_to_samples(b.clip->xfade_pre_sec);
    if (pre > 0) {
      // Live plays the crossfade over the last n samples before the cut: n
      // is the earlier clip's fade-out, b plays its media from n samples
      // before its start (within its pre-roll and its file). The zone must
      // leave room for what already stands at the start of a's segment, or
      // two transitions would overlap.
      const std::int64_t room = a.dur - head_taken(a, a_incoming_post);
      const std::int64_t n = std::min({crossfade_samples(a.clip->fade_out_sec), pre, b.src, room});
      if (n <= 0) continue;
      a.x_after = CrossfadeSplit{n, 0};
      b.x_before = n;
      b.x_wide = true;
      a.fade_out = 0;
      b.fade_in = 0;
      continue;
    }
    if (a.fade_out <= 0 || b.fade_in <= 0) continue;
    const std::int64_t p = std::min(a.fade_out, b.src);
    const std::int64_t q = b.fade_in;
    if (p <= 0 || q <= 0) continue;
    a.x_after = CrossfadeSplit{p, q};
    b.x_before = p;
    a.fade_out = 0;
    b.fade_in = 0;
    incoming_post = q;
  }
}

}  // namespace

TrackPlan plan_track(const std::vector<DeliveredClip*>& clips, const Features& features) {
  TrackPlan plan;
  plan.reserve(clips.size());
  for (DeliveredClip* clip : clips) {
    // Live plays the later of two overlapping clips: the earlier one is cut
    // where it starts, or leaves when nothing of it remains.
    while (!plan.empty() && clip->off < plan.back().off + plan.back().dur) {
      PlanEntry& last = plan.back();
      const std::int64_t new_len = clip->off - last.off;
      if (new_len <= 0) {
        plan.pop_back();
        continue;
      }
      last.dur = new_len;
      last.fade_out = 0;
      last.fade_in = std::min(last.fade_in, new_len);
      last.overlap_trimmed = true;
      break;
    }
    PlanEntry entry;
    entry.clip = clip;
    entry.off = clip->off;
    entry.dur = clip->dur;
    if (features.fades) {
      entry.fade_in = fade_samples(clip->fade_in_sec, clip->dur);
      entry.fade_out = fade_samples(clip->fade_out_sec, clip->dur);
      if (entry.fade_in + entry.fade_out > clip->dur) {
        entry.fade_out = std::max<std::int64_t>(0, clip->dur - entry.fade_in);
        entry.fades_clamped = true;
      }
    }
    // A time-stretched clip too starts at the media its warp markers pin to
    // its first beat; only its speed is not delivered.
    entry.src = std::max<std::int64_t>(0, seconds_to_samples(clip->src_off_sec));
    plan.push_back(entry);
  }
  if (features.crossfades) plan_crossfades(plan);
  return plan;
}

TrackPlan plan_track(std::vector<DeliveredClip>& clips, const Features& features) {
  std::vector<DeliveredClip*> pointers;
  pointers.reserve(clips.size());
  for (DeliveredClip& clip : clips) pointers.push_back(&clip);
  return plan_track(pointers, features);
}

std::optional<std::vector<ClipKeyframe>> clip_volume_keyframes(const std::vector<EnvelopePoint>& env, double b0,
                                                                double b1, double clip_gain) {
  return set_export_internal::clip_keyframes(env, b0, b1, [clip_gain](double v) { return v * clip_gain; });
}

std::optional<std::vector<ClipKeyframe>> clip_pan_keyframes(const std::vector<EnvelopePoint>& env, double b0,
                                                             double b1) {
  return set_export_internal::clip_keyframes(env, b0, b1, [](double v) { return als_pan_to_aaf(v); });
}

std::optional<std::vector<ClipKeyframe>> clip_volume_keyframes(const std::vector<EnvelopePoint>& env, double b0,
                                                                double b1, double clip_gain, const TempoMap& tempo) {
  return set_export_internal::clip_keyframes(
      env, b0, b1, [clip_gain](double v) { return v * clip_gain; }, &tempo);
}

std::optional<std::vector<ClipKeyframe>> clip_pan_keyframes(const std::vector<EnvelopePoint>& env, double b0,
                                                             double b1, const TempoMap& tempo) {
  return set_export_internal::clip_keyframes(env, b0, b1, [](double v) { return als_pan_to_aaf(v); }, &tempo);
}

namespace set_export_internal {

std::optional<std::vector<ClipKeyframe>> clip_keyframes(const std::vector<EnvelopePoint>& env, double b0, double b1,
                                                        const std::function<double(double)>& map_value,
                                                        const TempoMap* tempo) {
  if (!(b1 > b0)) return std::nullopt;
  // Keyframes sit at their share of the clip's time; where the tempo
  // changes under the clip that is not their share of its beats.
  const bool in_time = tempo && !tempo->constant_between(b0, b1);
  const double t0 = in_time ? tempo->seconds_at(b0) : 0.0;
  const double span = in_time ? tempo->seconds_at(b1) - t0 : 0.0;
  std::vector<ClipKeyframe> keys;
  keys.push_back({0.0, map_value(sample_envelope(env, b0, "right"))});
  for (const EnvelopePoint& point : envelope_points_in_range(env, b0, b1)) {
    const double position = in_time ? (tempo->seconds_at(*point.beats) - t0) / span : (*point.beats - b0) / (b1 - b0);
    if (position > 0.0 && position < 1.0) keys.push_back({position, map_value(point.value)});
  }
  keys.push_back({1.0, map_value(sample_envelope(env, b1, "left"))});
  return keys;
}

}  // namespace set_export_internal

std::string count_text(std::int64_t count, std::string_view word) {
  std::string text = std::to_string(count) + " " + std::string(word);
  if (count != 1) text += "s";
  return text;
}

}  // namespace velmora
