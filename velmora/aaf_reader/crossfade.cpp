// The crossfade folding engine. A crossfade on an AAF, XML or FCPXML timeline
// is a zone in which two overlapping clips both play; a Live Set has no
// overlapping clips and keeps a crossfade as the incoming clip's pre-roll
// (media played before its start) and the outgoing clip's post-roll (media
// played after its end) around one edit point. Folding moves both clips to
// that edit point without dropping any of the media the zone plays.

#include <limits>

#include "velmora/aaf_reader/aaf_reader.hpp"

namespace velmora {
namespace {

// The edit point's offset from the zone's start, or nullopt for a zone the
// engine does not fold. An edit point at the zone's very start (what a
// one-unit zone or a missing cut point gives) would leave the incoming clip
// no pre-roll and Live no crossfade at all; the middle is used instead.
std::optional<Rational> edit_offset(const Rational& zone, const Rational& cut) {
  if (zone.sign() <= 0 || cut.sign() < 0 || cut >= zone) return std::nullopt;
  if (cut.sign() == 0) return zone / Rational(2);
  return cut;
}

}  // namespace

bool fold_xfade_a(AafClip& outgoing, const Rational& zone, const Rational& cut) {
  const auto edit = edit_offset(zone, cut);
  if (!edit) return false;
  const Rational post = zone - *edit;
  if (outgoing.dur_sec <= post) return false;
  // The incoming clip's fade-in, as long as the zone, carries the crossfade;
  // the outgoing clip keeps its own fades.
  outgoing.dur_sec -= post;
  outgoing.xfade_post_sec = post;
  outgoing.from_crossfade = true;
  return true;
}

bool fold_xfade_b(AafClip& incoming, const Rational& zone, const Rational& cut) {
  const auto edit = edit_offset(zone, cut);
  if (!edit) return false;
  if (incoming.dur_sec <= *edit) return false;
  // The material still begins where the zone begins: src_off_sec stays, and
  // the media heard at the new start is src_off_sec + xfade_pre_sec.
  incoming.start_sec += *edit;
  incoming.dur_sec -= *edit;
  incoming.xfade_pre_sec = *edit;
  incoming.fade_in_sec = zone;
  incoming.from_crossfade = true;
  return true;
}

CrossfadeZone unfold_zone(std::int64_t pre) {
  if (pre <= 0) return {};
  if (pre > std::numeric_limits<std::int64_t>::max() / 2) throw Error("Crossfade pre-roll is too long.");
  return {2 * pre, pre};
}

}  // namespace velmora
