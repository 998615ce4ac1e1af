// The crossfade folding engine. A crossfade on an AAF, XML or FCPXML timeline
// is a zone in which two overlapping clips both play. A Live Set has no
// overlapping clips: Live plays a crossfade wholly before the later clip's
// start, as the earlier clip's fade-out (its length is the crossfade's) over
// which the later clip plays the media just before its start (its pre-roll,
// marked by its crossfade-in state). Folding therefore puts the edit at the
// zone's end, so that Live plays the same media over the same stretch of
// timeline as the editor did.

#include <vector>

#include "velmora/timeline/timeline.hpp"

namespace velmora {
namespace {

// Zones the engine folds: a positive length with the editor's cut point
// inside it. The cut point itself does not move the edit (see above).
bool foldable(const Rational& zone, const Rational& cut) {
  return zone.sign() > 0 && cut.sign() >= 0 && cut < zone;
}

// A clip curve (positions 0 to 1 over the clip) after the clip lost the
// first `head` of its span: the value there at 0, the later points moved so
// that each keeps its place on the timeline.
void drop_curve_head(ClipKeyframes& points, double head) {
  if (points.empty()) return;
  std::vector<ClipKeyframe> out;
  double before_pos = points.front().position, before_value = points.front().value;
  bool at_head = false;
  for (const ClipKeyframe& k : points) {
    if (k.position <= head) {
      before_pos = k.position;
      before_value = k.value;
      continue;
    }
    if (!at_head) {
      double value = before_value;
      if (before_pos < head && k.position > before_pos) {
        value += (k.value - before_value) * (head - before_pos) / (k.position - before_pos);
      } else if (before_pos > head) {
        value = k.value;  // every point lies after the head
      }
      out.push_back({0.0, value});
      at_head = true;
    }
    out.push_back({(k.position - head) / (1.0 - head), k.value});
  }
  if (!at_head) out.push_back({0.0, before_value});  // the curve ends inside the head
  points = std::move(out);
}

}  // namespace

bool fold_xfade_a(TimelineClip& outgoing, const Rational& zone, const Rational& cut) {
  if (!foldable(zone, cut) || outgoing.dur_sec < zone) return false;
  // The clip already ends at the zone's end; the crossfade is its fade-out.
  // Live lets a clip's fades meet but not overlap, so its own fade-in gives
  // way to the crossfade.
  outgoing.fade_out_sec = zone;
  if (outgoing.fade_in_sec > outgoing.dur_sec - zone) outgoing.fade_in_sec = outgoing.dur_sec - zone;
  outgoing.xfade_post_sec = Rational(0);
  outgoing.from_crossfade = true;
  return true;
}

bool fold_xfade_b(TimelineClip& incoming, const Rational& zone, const Rational& cut) {
  if (!foldable(zone, cut) || incoming.dur_sec <= zone) return false;
  // The material still begins where the zone begins: src_off_sec stays, and
  // the media heard at the new start is src_off_sec + xfade_pre_sec. The
  // crossfade replaces any fade-in of the clip's own.
  const double head = (zone / incoming.dur_sec).to_double();
  drop_curve_head(incoming.gain_points, head);
  drop_curve_head(incoming.pan_points, head);
  incoming.start_sec += zone;
  incoming.dur_sec -= zone;
  incoming.xfade_pre_sec = zone;
  incoming.fade_in_sec = Rational(0);
  incoming.from_crossfade = true;
  return true;
}

CrossfadeZone unfold_zone(std::int64_t pre) {
  if (pre <= 0) return {};
  return {pre, pre / 2};
}

}  // namespace velmora
