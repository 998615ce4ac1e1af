// The sequence walk: the components of an AAF sequence follow one another,
// each as long as its length; a Transition takes no time of its own but
// overlaps its neighbours, so the component after it starts that much
// earlier. Between two clips a transition is a crossfade, after a gap a
// fade-in, before one a fade-out.
//
// A sequence can hold another sequence, bare or inside operation groups:
// Media Composer and Premiere wrap a track's whole sequence in its pan or
// volume group. Its clips are placed where it starts, and the groups' gain
// and pan reach every clip under them.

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

Rational slot_edit_rate(const Node& slot) { return velmora::slot_edit_rate(slot.edit_rate()); }

ClipFades clip_fades(const NodePtr& component, const Rational& edit_rate) {
  std::int64_t fade_in = 0;
  std::int64_t fade_out = 0;
  if (const NodePtr clip = find_source_clip(component)) {
    fade_in = lenient([&] { return clip->fade_in_length(); }).value_or(0);
    fade_out = lenient([&] { return clip->fade_out_length(); }).value_or(0);
  }
  // Most clips have neither.
  const auto seconds = [&](std::int64_t units) { return units == 0 ? Rational() : Rational(units) / edit_rate; };
  return {seconds(fade_in), seconds(fade_out)};
}

namespace {

std::vector<ClipKeyframe> sorted_by_position(std::vector<ClipKeyframe> points) {
  std::stable_sort(points.begin(), points.end(),
                   [](const ClipKeyframe& a, const ClipKeyframe& b) { return a.position < b.position; });
  return points;
}

// A curve's value at `x`, with its points sorted and their positions mapped
// by `at`: linear between points, held before the first and after the last.
template <class At>
double value_at(const std::vector<ClipKeyframe>& points, At at, double x) {
  if (x <= at(points.front().position)) return points.front().value;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const double x0 = at(points[i - 1].position), x1 = at(points[i].position);
    if (x <= x1) {
      if (x1 <= x0) return points[i].value;
      return points[i - 1].value + (points[i].value - points[i - 1].value) * (x - x0) / (x1 - x0);
    }
  }
  return points.back().value;
}

}  // namespace

std::vector<ClipKeyframe> curve_under_clip(const TimelineCurve& curve, const Rational& start, const Rational& length) {
  if (length.sign() <= 0 || curve.length.sign() <= 0 || curve.points.empty()) return {};
  const std::vector<ClipKeyframe> points = sorted_by_position(curve.points);
  const double origin = curve.start.to_double();
  const double span = curve.length.to_double();
  const auto at = [&](double t) { return origin + t * span; };  // a curve position on the timeline
  const double clip_start = start.to_double();
  const double clip_end = (start + length).to_double();
  std::vector<ClipKeyframe> out{{0.0, value_at(points, at, clip_start)}};
  for (const auto& p : points) {
    const double x = at(p.position);
    if (x > clip_start && x < clip_end) out.push_back({(x - clip_start) / (clip_end - clip_start), p.value});
  }
  out.push_back({1.0, value_at(points, at, clip_end)});
  return out;
}

std::vector<ClipKeyframe> multiply_curves(const std::vector<ClipKeyframe>& a, const std::vector<ClipKeyframe>& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const auto sa = sorted_by_position(a), sb = sorted_by_position(b);
  std::vector<double> positions;
  for (const auto* list : {&sa, &sb}) {
    for (const auto& p : *list) positions.push_back(p.position);
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  const auto same = [](double t) { return t; };
  std::vector<ClipKeyframe> out;
  for (double x : positions) out.push_back({x, value_at(sa, same, x) * value_at(sb, same, x)});
  return out;
}

namespace {

// What the groups around a nested sequence give every clip under them.
struct Inherited {
  std::optional<double> gain;
  std::optional<double> pan;
  std::optional<TimelineCurve> gain_curve;
  std::optional<TimelineCurve> pan_curve;
};

Inherited inherit(Inherited outer, const NodeList& groups, const Rational& at, std::int64_t fallback_length) {
  for (const auto& group : groups) {
    ClipOps ops = group_ops(*group);
    outer.gain = gain_product(outer.gain, ops.gain);
    if (!outer.pan) outer.pan = ops.pan;
    const std::int64_t length = group->length() ? component_length(*group) : fallback_length;
    if (!outer.gain_curve && !ops.gain_points.empty()) {
      outer.gain_curve = TimelineCurve{at, Rational(length), std::move(ops.gain_points)};
    }
    if (!outer.pan_curve && !ops.pan_points.empty()) {
      outer.pan_curve = TimelineCurve{at, Rational(length), std::move(ops.pan_points)};
    }
  }
  return outer;
}

// Whether a component plays one input: not a group of several side by side
// (a channel combiner), also not inside the groups wrapped around it.
bool plays_one_input(const NodePtr& component) {
  const Node* node = component.get();
  for (int depth = 0; node && depth <= MAX_DEPTH; ++depth) {
    if (node->class_name() != "OperationGroup") return true;
    const auto& inputs = lenient_list(*node, &Node::input_segments);
    if (!inputs || inputs->size() != 1) return !inputs || inputs->empty();
    node = inputs->front().get();
  }
  return true;
}

// A clip of a sequence or slot, with its media, gain, pan and own fades.
// `length` is its place on the timeline; a speed change inside it changes
// how much media it plays, never its length.
TimelineClip build_clip(const NodePtr& component, const Rational& start, std::int64_t length,
                   std::int64_t source_start, const Rational& edit_rate, bool with_ops_and_fades,
                   const Inherited& inherited = {}) {
  ClipMedia media = resolve_clip_media(component);
  const NestedSource nested = nested_source(find_source_clip(component));
  const Retime retime = retime_of(component, edit_rate);
  TimelineClip clip{
      .start_sec = start / edit_rate,
      .dur_sec = Rational(length) / edit_rate,
      .name = std::move(media.name),
      .path = std::move(media.path),
      .src_off_sec = Rational(source_start) / retime.source_rate + nested.offset,
      .media_key = media.file_key,
      .channel_files = media.n_channels,
      .source_channel = plays_one_input(component) ? media.channel : 0,
      .media_channels = media.media_channels,
  };
  if (retime.speed) clip.speed = *retime.speed;
  if (with_ops_and_fades) {
    ClipOps ops = extract_ops(component);
    clip.gain = gain_product(ops.gain, nested.gain);
    clip.gain_points = std::move(ops.gain_points);
    // A subclip's curve, over the stretch of the subclip the clip plays.
    if (nested.gain_curve) {
      clip.gain_points = multiply_curves(
          curve_under_clip(*nested.gain_curve, Rational(source_start) / retime.source_rate, clip.dur_sec),
          clip.gain_points);
    }
    clip.pan = ops.pan;
    clip.pan_points = std::move(ops.pan_points);
    clip.gain = gain_product(clip.gain, inherited.gain);
    if (inherited.gain_curve) {
      clip.gain_points = multiply_curves(curve_under_clip(*inherited.gain_curve, start, length), clip.gain_points);
    }
    if (inherited.pan) clip.pan = inherited.pan;
    if (inherited.pan_curve) {
      auto points = curve_under_clip(*inherited.pan_curve, start, length);
      if (!points.empty()) clip.pan_points = std::move(points);
    }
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
  TimelineClip unfolded;
};

// The walk's state, shared by a sequence and the sequences nested in it: a
// transition before a nested sequence leads into its first clip, one after
// it out of its last.
struct Walk {
  Rational edit_rate;
  std::vector<TimelineClip> clips{};
  std::size_t muted = 0;  // clips of selectors that play nothing
  std::optional<PendingCrossfade> pending_xfade{};
  std::int64_t pending_fadein = 0;
  Rational last_clip_end{};  // edit units: where the last clip built ends

  // The outgoing clip of a crossfade whose incoming side was not folded is
  // put back as it was, without the crossfade's fade-out: the two clips then
  // overlap by the zone.
  void drop_pending() {
    if (pending_xfade) clips[pending_xfade->outgoing] = std::move(pending_xfade->unfolded);
    pending_xfade.reset();
    pending_fadein = 0;
  }

  // Whether the last clip built ends where a transition starts: a nested
  // sequence may end in a gap, and then no clip of it meets the transition.
  bool last_clip_ends_at(const Rational& pos) const { return !clips.empty() && last_clip_end == pos; }

  void walk(const Node& sequence, const Rational& origin, const Inherited& inherited, int depth);
};

void Walk::walk(const Node& sequence, const Rational& origin, const Inherited& inherited, int depth) {
  NodeList components = sequence.take_components().value_or(NodeList{});
  std::vector<bool> is_clip(components.size());
  for (std::size_t i = 0; i < components.size(); ++i) is_clip[i] = components[i] && is_clip_type(*components[i]);

  Rational pos = origin;  // edit units; exact, so no sum of lengths can overflow
  for (std::size_t i = 0; i < components.size(); ++i) {
    // What the walk needs of the components before this one it keeps in
    // `is_clip` and the clips built; the objects themselves can go.
    if (i > 0) components[i - 1].reset();
    if (!components[i]) continue;
    const Node& component = *components[i];
    const std::int64_t length = component_length(component);

    if (component.class_name() == "Transition") {
      const bool prev_clip = i > 0 && is_clip[i - 1] && last_clip_ends_at(pos);
      pos -= Rational(length);
      const bool next_clip = i + 1 < components.size() && is_clip[i + 1];
      if (length <= 0) continue;
      if (prev_clip && next_clip) {
        std::int64_t cut = lenient([&] { return component.cut_point(); }).value_or(0);
        if (cut <= 0 || cut >= length) cut = length / 2;
        TimelineClip unfolded = clips.back();
        if (fold_xfade_a(clips.back(), Rational(length) / edit_rate, Rational(cut) / edit_rate)) {
          pending_xfade = PendingCrossfade{length, cut, clips.size() - 1, std::move(unfolded)};
        }
      } else if (next_clip) {
        pending_fadein = length;
      } else if (prev_clip) {
        const Rational fade_out = Rational(length) / edit_rate;
        if (clips.back().dur_sec >= fade_out) clips.back().fade_out_sec = fade_out;
      }
      continue;
    }

    NodeList groups;
    const NodePtr nested = is_clip[i] && depth < MAX_DEPTH ? nested_sequence(components[i], groups) : nullptr;
    if (nested) {
      walk(*nested, pos, inherit(inherited, groups, pos, length), depth + 1);
    } else if (is_clip[i]) {
      // Any failure reading the source start counts as 0 here.
      const NodePtr source = find_source_clip(components[i]);
      const std::int64_t source_start =
          source ? lenient([&] { return source->start_time(); }).value_or(0) : 0;
      TimelineClip clip = build_clip(components[i], pos, length, source_start, edit_rate, true, inherited);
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
      last_clip_end = pos + Rational(length);
    } else {
      if (component.class_name() == "Selector") muted += muted_alternates(component);
      drop_pending();
    }
    pos += Rational(length);
  }
}

}  // namespace

NodePtr nested_sequence(const NodePtr& component, NodeList& groups) {
  // The groups are listed only once a sequence is found: most components
  // are clips, some inside groups.
  const NodePtr* node = &component;
  int group_count = 0;
  for (int depth = 0; *node && depth <= MAX_DEPTH; ++depth) {
    const auto cls = (*node)->class_name();
    if (cls == "Sequence") {
      for (const NodePtr* group = &component; group_count-- > 0;) {
        groups.push_back(*group);
        group = &lenient_list(**group, &Node::input_segments)->front();
      }
      return *node;
    }
    // A group that changes the speed is one clip, whatever it holds: the
    // sequence inside counts in the media's time, not the timeline's.
    if (cls != "OperationGroup" || is_speed_group(**node)) break;
    // A group of several inputs (a channel combiner) is one clip of them all.
    const auto& inputs = lenient_list(**node, &Node::input_segments);
    if (!inputs || inputs->size() != 1) break;
    ++group_count;
    node = &inputs->front();
  }
  groups.clear();
  return nullptr;
}

std::size_t muted_alternates(const Node& selector) {
  const NodePtr selected = lenient([&] { return selector.selected(); });
  // A selector that plays a clip is not muted (its alternates are takes in
  // reserve, not clips of the edit).
  if (selected && is_clip_type(*selected)) return 0;
  std::size_t muted = 0;
  for (const auto& alternate : elements(lenient_list(selector, &Node::alternates))) {
    if (alternate && find_source_clip(alternate)) ++muted;
  }
  return muted;
}

std::vector<TimelineClip> walk_sequence(const Node& sequence, const Rational& edit_rate, const NodeList& groups,
                                   std::size_t* muted_clips) {
  Walk walk{.edit_rate = edit_rate};
  // Nested sequences may add more; a flat sequence needs no regrowth.
  const NodeList& components = elements(sequence.components());
  walk.clips.reserve(static_cast<std::size_t>(std::count_if(
      components.begin(), components.end(), [](const NodePtr& c) { return c && is_clip_type(*c); })));
  const std::int64_t length = lenient([&] { return sequence.length(); }).value_or(0);
  walk.walk(sequence, Rational(0), inherit({}, groups, Rational(0), length), 0);
  walk.drop_pending();
  if (muted_clips) *muted_clips += walk.muted;
  return std::move(walk.clips);
}

TimelineClip lone_clip(const NodePtr& component, const Rational& edit_rate, bool with_ops_and_fades) {
  // A missing source start counts as 0; any other failure reading it ends
  // the reading of the file.
  const NodePtr source = find_source_clip(component);
  const std::int64_t source_start = source ? source->start_time().value_or(0) : 0;
  const std::int64_t length = component_length(*component);
  return build_clip(component, Rational(0), length, source_start, edit_rate, with_ops_and_fades);
}

}  // namespace velmora::aaf_reader_internal
