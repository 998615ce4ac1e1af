// The crossfade folding engine. A crossfade on an AAF, XML or FCPXML timeline
// is a zone in which two overlapping clips both play. A Live Set has no
// overlapping clips: Live plays a crossfade wholly before the later clip's
// start, as the earlier clip's fade-out (its length is the crossfade's) over
// which the later clip plays the media just before its start (its pre-roll,
// marked by its crossfade-in state). Folding therefore puts the edit at the
// zone's end, so that Live plays the same media over the same stretch of
// timeline as the editor did.

#include "velmora/aaf_reader/aaf_reader.hpp"

namespace velmora {
namespace {

// Zones the engine folds: a positive length with the editor's cut point
// inside it. The cut point itself does not move the edit (see above).
bool foldable(const Rational& zone, const Rational& cut) {
  return zone.sign() > 0 && cut.sign() >= 0 && cut < zone;
}

}  // namespace

bool fold_xfade_a(AafClip& outgoing, const Rational& zone, const Rational& cut) {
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

bool fold_xfade_b(AafClip& incoming, const Rational& zone, const Rational& cut) {
  if (!foldable(zone, cut) || incoming.dur_sec <= zone) return false;
  // The material still begins where the zone begins: src_off_sec stays, and
  // the media heard at the new start is src_off_sec + xfade_pre_sec. The
  // crossfade replaces any fade-in of the clip's own.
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
