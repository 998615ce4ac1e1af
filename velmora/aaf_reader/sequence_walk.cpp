// The sequence walk: the components of an AAF sequence follow one another,
// each as long as its length; a Transition takes no time of its own but
// overlaps its neighbours, so the component after it starts that much
// earlier. Between two clips a transition is a crossfade, after a gap a
// fade-in, before one a fade-out.

#include <fmt/format.h>

#include <algorithm>

#include "velmora/aaf_reader/internal.hpp"

namespace velmora::aaf_reader_internal {

bool is_clip_type(const Node& component) {
  const auto cls = component.class_name();
  return std::find(CLIP_TYPES.begin(), CLIP_TYPES.end(), cls) != CLIP_TYPES.end();
}

std::int64_t component_length(const Node& component) {
  const auto length = component.length();
  if (!length) return 0;
  if (*length < 0) {
    throw FatalInputError(fmt::format("Negative length ({}) on a {} in the AAF.", *length, component.class_name()));
  }
  return *length;
}

Rational slot_edit_rate(const Node& slot) {
  const auto rate = slot.edit_rate();
  const Rational value = (!rate || rate->sign() == 0) ? Rational(25) : *rate;
  return value.limit_denominator(1000000);
}

ClipFades clip_fades(const NodePtr& component, const Rational& edit_rate) {
  std::int64_t fade_in = 0;
  std::int64_t fade_out = 0;
  if (const NodePtr clip = find_source_clip(component)) {
    fade_in = lenient([&] { return clip->fade_in_length(); }).value_or(0);
    fade_out = lenient([&] { return clip->fade_out_length(); }).value_or(0);
  }
  return {Rational(fade_in) / edit_rate, Rational(fade_out) / edit_rate};
}

namespace {

// A clip of a sequence or slot, with its media, gain, pan and own fades.
AafClip build_clip(const NodePtr& component, const Rational& start, std::int64_t length,
                   std::int64_t source_start, const Rational& edit_rate, bool with_ops_and_fades) {
  ClipMedia media = resolve_clip_media(component);
  AafClip clip{
      .start_sec = start / edit_rate,
      .dur_sec = Rational(length) / edit_rate,
      .name = std::move(media.name),
      .path = std::move(media.path),
      .src_off_sec = Rational(source_start) / edit_rate,
      .mob_id = media.file_mob_id,
      .channel_files = media.n_channels,
  };
  if (with_ops_and_fades) {
    ClipOps ops = extract_ops(component);
    clip.gain = ops.gain;
    clip.gain_points = std::move(ops.gain_points);
    clip.pan = ops.pan;
    clip.pan_points = std::move(ops.pan_points);
    const ClipFades fades = clip_fades(component, edit_rate);
    clip.fade_in_sec = fades.fade_in;
    clip.fade_out_sec = fades.fade_out;
  }
  return clip;
}

// A crossfade whose outgoing clip is folded and whose incoming clip is not
// built yet, with the outgoing clip as it was before its fold.
struct PendingCrossfade {
  std::int64_t zone = 0;
  std::int64_t cut = 0;
  std::size_t outgoing = 0;
  AafClip unfolded;
};

}  // namespace

std::vector<AafClip> walk_sequence(const Node& sequence, const Rational& edit_rate) {
  const NodeList components = sequence.components().value_or(NodeList{});
  std::vector<bool> is_clip(components.size());
  for (std::size_t i = 0; i < components.size(); ++i) is_clip[i] = components[i] && is_clip_type(*components[i]);

  std::vector<AafClip> clips;
  clips.reserve(static_cast<std::size_t>(std::count(is_clip.begin(), is_clip.end(), true)));
  Rational pos;  // edit units; exact, so no sum of lengths can overflow
  std::optional<PendingCrossfade> pending_xfade;
  std::int64_t pending_fadein = 0;

  // The outgoing clip of a crossfade whose incoming side was not folded gets
  // its whole length back: the two clips then overlap by the zone, and no
  // audio between the edit point and the zone's end goes missing.
  const auto drop_pending = [&] {
    if (pending_xfade) clips[pending_xfade->outgoing] = std::move(pending_xfade->unfolded);
    pending_xfade.reset();
    pending_fadein = 0;
  };

  for (std::size_t i = 0; i < components.size(); ++i) {
    if (!components[i]) continue;
    const Node& component = *components[i];
    const std::int64_t length = component_length(component);

    if (component.class_name() == "Transition") {
      pos -= Rational(length);
      const bool prev_clip = i > 0 && is_clip[i - 1];
      const bool next_clip = i + 1 < components.size() && is_clip[i + 1];
      if (length <= 0) continue;
      if (prev_clip && next_clip && !clips.empty()) {
        std::int64_t cut = lenient([&] { return component.cut_point(); }).value_or(0);
        if (cut <= 0 || cut >= length) cut = length / 2;
        AafClip unfolded = clips.back();
        if (fold_xfade_a(clips.back(), Rational(length) / edit_rate, Rational(cut) / edit_rate)) {
          pending_xfade = PendingCrossfade{length, cut, clips.size() - 1, std::move(unfolded)};
        }
      } else if (next_clip) {
        pending_fadein = length;
      } else if (prev_clip && !clips.empty()) {
        const Rational fade_out = Rational(length) / edit_rate;
        if (clips.back().dur_sec >= fade_out) clips.back().fade_out_sec = fade_out;
      }
      continue;
    }

    if (is_clip[i]) {
      // Any failure reading the source start counts as 0 here.
      const NodePtr source = find_source_clip(components[i]);
      const std::int64_t source_start =
          source ? lenient([&] { return source->start_time(); }).value_or(0) : 0;
      AafClip clip = build_clip(components[i], pos, length, source_start, edit_rate, true);
      if (pending_xfade && length > 0) {
        if (fold_xfade_b(clip, Rational(pending_xfade->zone) / edit_rate, Rational(pending_xfade->cut) / edit_rate)) {
          pending_xfade.reset();
        }
      } else if (pending_fadein != 0 && length > 0) {
        const Rational fade_in = Rational(pending_fadein) / edit_rate;
        if (clip.dur_sec >= fade_in) clip.fade_in_sec = fade_in;
      }
      drop_pending();
      clips.push_back(std::move(clip));
    } else {
      drop_pending();
    }
    pos += Rational(length);
  }
  drop_pending();
  return clips;
}

AafClip lone_clip(const NodePtr& component, const Rational& edit_rate, bool with_ops_and_fades) {
  // A missing source start counts as 0; any other failure reading it ends
  // the reading of the file.
  const NodePtr source = find_source_clip(component);
  const std::int64_t source_start = source ? source->start_time().value_or(0) : 0;
  const std::int64_t length = component_length(*component);
  return build_clip(component, Rational(0), length, source_start, edit_rate, with_ops_and_fades);
}

}  // namespace velmora::aaf_reader_internal
