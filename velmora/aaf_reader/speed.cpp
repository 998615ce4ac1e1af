// Speed changes. Media Composer wraps a clip whose speed the editor changed
// in a "Motion Control" group (picture) or an "Audio Warp" group (sound).
// Both carry a constant SpeedRatio: the group's length on the timeline over
// the length of media it plays. A SpeedRatio of 4/3 shows 3 frames of media
// in 4 frames of timeline (a 24 fps clip played at 18 fps).
//
// Media Composer also writes "Audio Warp" for media linked at a frame rate
// that is not the project's: the sequence inside the group then counts its
// lengths and its clip's start in the media's own rate, which it states in
// the attributes "_MIXMATCH_RATE_NUM" and "_MIXMATCH_RATE_DENOM" (30 fps
// media in a 25 fps project: rate 30, SpeedRatio 5/6). The media then plays
// at its normal speed; only the unit differs. The sequence is one frame
// longer than the media the group plays, a frame Media Composer keeps for
// interpolation.

#include <cmath>

#include "velmora/aaf_reader/internal.hpp"

namespace velmora::aaf_reader_internal {
namespace {

const Auid& speed_ratio_parameter() {
  static const Auid id = Auid::parse("72559a80-24d7-11d3-8a50-0050040ef7d2");
  return id;
}
// The standard "Motion Control" (video speed control) definition.
const Auid& motion_control() {
  static const Auid id = Auid::parse("9d2ea890-0968-11d3-8a38-0050040ef7d2");
  return id;
}
// Media Composer's "Audio Warp".
const Auid& audio_warp() {
  static const Auid id = Auid::parse("f1db0f27-8d64-11d3-80df-006008143e6f");
  return id;
}

bool is_speed_ratio(const Node& parameter) {
  return lenient([&] { return parameter.parameter_id(); }) == speed_ratio_parameter();
}

// The group's constant SpeedRatio, exact (stored values are rationals of
// small terms: 5/6, 4/3, 1000/1001); none when it has none, it varies or
// it cannot be read.
std::optional<Rational> speed_ratio(const Node& group) {
  for (const auto& parameter : lenient([&] { return group.parameters(); })) {
    if (!parameter || !is_speed_ratio(*parameter) || parameter->class_name() != "ConstantValue") continue;
    const auto value = lenient([&] { return std::optional<double>(parameter->constant_value()); });
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return Rational::from_double(*value).limit_denominator(std::int64_t{1000000});
  }
  return std::nullopt;
}

}  // namespace

bool is_speed_group(const Node& group) {
  if (group.class_name() != "OperationGroup") return false;
  const auto id = lenient([&] { return group.operation_id(); });
  if (id == motion_control() || id == audio_warp()) return true;
  for (const auto& parameter : lenient([&] { return group.parameters(); })) {
    if (parameter && is_speed_ratio(*parameter)) return true;
  }
  return false;
}

Retime retime_of(const NodePtr& component, const Rational& edit_rate) {
  Retime out{edit_rate, std::nullopt};
  // The speed group is the component itself or lies inside the groups of
  // one input wrapped around it (a clip gain around a motion effect).
  const Node* group = component.get();
  for (int depth = 0; group && depth <= MAX_DEPTH; ++depth) {
    if (group->class_name() != "OperationGroup") return out;
    if (is_speed_group(*group)) break;
    const auto& inputs = lenient_list(*group, &Node::input_segments);
    if (!inputs || inputs->size() != 1) return out;
    group = inputs->front().get();
  }
  if (!group || !is_speed_group(*group)) return out;

  const auto& inputs = lenient_list(*group, &Node::input_segments);
  const NodePtr input = inputs && !inputs->empty() ? inputs->front() : nullptr;
  if (input) {
    if (const auto rate = lenient([&] { return input->mixmatch_rate(); })) out.source_rate = *rate;
  }
  const std::optional<Rational> ratio = speed_ratio(*group);
  if (!ratio || ratio->sign() <= 0) {
    // A reversed or varying retime: no rate Live could play.
    out.speed = ClipSpeed{};
    return out;
  }
  // Seconds of media per second of timeline: a timeline unit (1/edit_rate s)
  // plays 1/ratio units of the input's rate.
  const Rational speed = edit_rate / (*ratio * out.source_rate);
  if (speed != Rational(1)) out.speed = ClipSpeed{.ratio = speed, .keeps_pitch = false};
  return out;
}

}  // namespace velmora::aaf_reader_internal
