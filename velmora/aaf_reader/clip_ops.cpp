// Clip gain and pan: the operation groups wrapped around a clip. Producers
// name the same definitions differently (Premiere "Mono Audio Gain", Media
// Composer and Resolve "Audio Gain", Pro Tools no name at all), so the
// definition's AUID decides first and its name only as a fallback.
//
// Within a group, a parameter counts by its own definition, never by its
// place: Media Composer's gain group also carries an integer flag
// (PanVol_IsTrimGainEffect = 0) and its pan group an integer default pan
// (AvidDefaultPan, 0..32768) and LFE and surround curves, none of which is
// the clip's gain or pan.

#include <algorithm>

#include "velmora/aaf_reader/internal.hpp"

namespace velmora::aaf_reader_internal {

// Media Composer's clip-gain ratio ("AvidControlClipRatio"): the rubber-band
// level of a clip, a linear factor like Amplitude, on top of it.
const Auid& avid_clip_gain_ratio() {
  static const Auid id = Auid::parse("47c00f7d-fb55-11d3-9ff7-0004ac969f50");
  return id;
}

namespace {


bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

enum class GroupKind { other, gain, pan };

GroupKind classify(const Node& group) {
  const std::optional<Auid> op_auid = lenient([&] { return group.operation_id(); });
  // The gain definition is a gain whatever its name.
  if (op_auid == OP_MONO_GAIN) return GroupKind::gain;
  const std::string op_name = ascii_lower(lenient([&] { return group.operation_name(); }).value_or(""));
  if (op_auid == OP_MONO_GAIN || (contains(op_name, "gain") && !contains(op_name, "pan"))) return GroupKind::gain;
  if (op_auid == OP_MONO_PAN || ends_with(op_name, "audio pan")) return GroupKind::pan;
  return GroupKind::other;
}

// Reads one parameter into a constant or a curve. Two constant gain factors
// of one group (Amplitude and the clip-gain ratio) multiply; of two curves
// the first stands.
void read_parameter(const Node& parameter, bool multiply, std::optional<double>& constant,
                    std::vector<ClipKeyframe>& points) {
  const auto cls = parameter.class_name();
  if (cls == "ConstantValue") {
    const double value = parameter.constant_value();
    if (!constant) {
      constant = value;
    } else if (multiply) {
      *constant *= value;
    }
  } else if (cls == "VaryingValue") {
    auto list = parameter.control_points();
    if (!list.empty() && points.empty()) points = std::move(list);
  }
}

}  // namespace

ClipOps group_ops(const Node& group) {
  ClipOps out;
  const GroupKind kind = classify(group);
  if (kind == GroupKind::other) return out;
  for (const auto& parameter : group.parameters()) {
    if (!parameter) continue;
    // An unreadable value passes over its parameter only.
    lenient([&] {
      const auto id = parameter->parameter_id();
      if (!id) return;
      if (kind == GroupKind::gain && (*id == P_AMPLITUDE || *id == avid_clip_gain_ratio())) {
        read_parameter(*parameter, true, out.gain, out.gain_points);
      } else if (kind == GroupKind::pan && *id == P_PAN) {
        read_parameter(*parameter, false, out.pan, out.pan_points);
      }
    });
  }
  return out;
}

void combine_ops(ClipOps& outer, ClipOps inner) {
  // Gain stages in series multiply; the outer pan and the outer curves stand.
  outer.gain = gain_product(outer.gain, inner.gain);
  if (outer.gain_points.empty()) outer.gain_points = std::move(inner.gain_points);
  if (!outer.pan) outer.pan = inner.pan;
  if (outer.pan_points.empty()) outer.pan_points = std::move(inner.pan_points);
}

namespace {

void extract(const NodePtr& component, ClipOps& out, int depth) {
  if (!component || depth > MAX_DEPTH) return;
  if (component->class_name() != "OperationGroup") return;
  combine_ops(out, group_ops(*component));
  // The inputs of a group play side by side (a channel combiner's channels):
  // each value comes from the first input that has one.
  ClipOps inner;
  for (const auto& input : elements(component->input_segments())) {
    ClipOps branch;
    extract(input, branch, depth + 1);
    if (!inner.gain) inner.gain = branch.gain;
    if (inner.gain_points.empty()) inner.gain_points = std::move(branch.gain_points);
    if (!inner.pan) inner.pan = branch.pan;
    if (inner.pan_points.empty()) inner.pan_points = std::move(branch.pan_points);
  }
  combine_ops(out, std::move(inner));
}

}  // namespace

ClipOps extract_ops(const NodePtr& component) {
  ClipOps out;
  extract(component, out, 0);
  return out;
}

}  // namespace velmora::aaf_reader_internal
