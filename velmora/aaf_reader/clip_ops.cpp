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
#include <cmath>

#include "velmora/aaf_reader/internal.hpp"

namespace velmora::aaf_reader_internal {

// Media Composer's clip-gain ratio ("AvidControlClipRatio"): the rubber-band
// level of a clip, a linear factor like Amplitude, on top of it.
const Auid& avid_clip_gain_ratio() {
  static const Auid id = Auid::parse("47c00f7d-fb55-11d3-9ff7-0004ac969f50");
  return id;
}

// ---------------------------------------------------------------------------
// Varying values.
//
// Before its first control point a varying value holds that point's value,
// from its last point on the last point's value, and at a point's own time
// it has that point's value (the AAF SDK's reference interpolator and
// pyaaf2 read it so). Between points a and b, with u = (t - ta) / (tb - ta)
// the share of the way from a to b, by the interpolation definition:
//   ConstantInterp  va: the value steps at b;
//   LinearInterp    va + (vb - va) u;
//   LogInterp       va (vb / va)^u: the level moves evenly in decibels;
//   PowerInterp     sqrt(va^2 + (vb^2 - va^2) u): the power, the square of
//                   the level, moves evenly.
// The published AAF object reference defines Constant ("a constant value ...
// until the next control point is reached") and Linear ("varies in a
// straight line between two values"); of Log and Power it says only that a
// logarithmic and a power function give the output, and the forms above
// are the readings in which those functions of a level are exact: the
// level's logarithm (decibels) and its power move in a straight line. Log
// needs two values above 0 and Power two of 0 or more; a pair without them
// is linear. Any other interpolation (Media Composer's Bezier and Cubic,
// BSpline, None) is read as linear, and the reader says so.

namespace {

enum class Interpolation { constant, linear, log, power, unknown };

const Auid& interpolation_log() {
  static const Auid id = Auid::parse("15829ec3-1f24-458a-960d-c65bb23c2aa1");
  return id;
}
const Auid& interpolation_power() {
  static const Auid id = Auid::parse("c09153f7-bd18-4e5a-ad09-cbdd654fa001");
  return id;
}

double between(Interpolation kind, const ClipKeyframe& a, const ClipKeyframe& b, double u) {
  const double va = a.value, vb = b.value;
  if (kind == Interpolation::constant) return va;
  if (kind == Interpolation::log && va > 0.0 && vb > 0.0) return va * std::pow(vb / va, u);
  if (kind == Interpolation::power && va >= 0.0 && vb >= 0.0) return std::sqrt(va * va + (vb * vb - va * va) * u);
  return va + (vb - va) * u;
}

bool earlier(const ClipKeyframe& a, const ClipKeyframe& b) { return a.position < b.position; }

// The stretch between two points of a log or power value is drawn as 16
// straight lines (a log stretch over 40 dB keeps within 0.1 dB of its
// curve).
constexpr int CURVE_STEPS = 16;
// A constant value's step, as straight lines: the value before it holds up
// to a millionth of the group before the point.
constexpr double STEP_WIDTH = 1e-6;

// The interpolation a definition's identifier names; none is linear.
Interpolation interpolation_of(const std::optional<Auid>& id) {
  if (!id || *id == INTERP_LINEAR) return Interpolation::linear;
  if (*id == INTERP_CONSTANT) return Interpolation::constant;
  if (*id == interpolation_log()) return Interpolation::log;
  if (*id == interpolation_power()) return Interpolation::power;
  return Interpolation::unknown;
}

// The value at `t` of control points sorted by time.
double varying_value_at(const std::vector<ClipKeyframe>& points, Interpolation kind, double t) {
  // The first point after `t`; the one before it is at or before `t`.
  const auto after = std::upper_bound(points.begin(), points.end(), ClipKeyframe{t, 0.0}, earlier);
  if (after == points.begin()) return points.front().value;
  const ClipKeyframe& a = *std::prev(after);
  if (after == points.end()) return a.value;
  return between(kind, a, *after, (t - a.position) / (after->position - a.position));
}

// A varying value as the points of straight lines from 0 to 1: its value at
// 0 and at 1, each control point in between, a step just before each point
// of a constant one, and 16 points along each stretch of a log or power one.
std::vector<ClipKeyframe> varying_curve(std::vector<ClipKeyframe> points, Interpolation kind) {
  if (points.empty()) return points;
  std::stable_sort(points.begin(), points.end(), earlier);
  std::vector<double> at{0.0, 1.0};
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double t = points[i].position;
    if (t > 0.0 && t < 1.0) at.push_back(t);
    if (i == 0 || !(points[i - 1].position < t)) continue;
    const double lo = std::max(points[i - 1].position, 0.0);
    const double hi = std::min(t, 1.0);
    if (!(lo < hi)) continue;
    if (kind == Interpolation::constant && t <= 1.0 && t - STEP_WIDTH > lo) {
      at.push_back(t - STEP_WIDTH);
    } else if (kind == Interpolation::log || kind == Interpolation::power) {
      for (int j = 1; j < CURVE_STEPS; ++j) at.push_back(lo + (hi - lo) * j / CURVE_STEPS);
    }
  }
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  std::vector<ClipKeyframe> out;
  out.reserve(at.size() + 2);
  for (const double x : at) {
    // Points of one time inside the group: the value jumps there, from the
    // first one's to the last one's. At the group's end the first one's is
    // the value reached there (Pro Tools ends a curve with two points at 1).
    const auto [first, last] = std::equal_range(points.begin(), points.end(), ClipKeyframe{x, 0.0}, earlier);
    if (kind != Interpolation::constant && last - first > 1 && x > 0.0 && x < 1.0) {
      out.push_back({x, first->value});
      out.push_back({x, std::prev(last)->value});
    } else if (kind != Interpolation::constant && first != last && x == 1.0) {
      out.push_back({x, first->value});
    } else {
      out.push_back({x, varying_value_at(points, kind, x)});
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Gain and pan groups.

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
    if (list.empty() || !points.empty()) return;
    const std::optional<Auid> id = lenient([&] { return parameter.interpolation_id(); });
    const Interpolation kind = interpolation_of(id);
    points = varying_curve(std::move(list), kind);
    if (kind == Interpolation::unknown) {
      if (SourceMemo* memo = parameter.memo()) {
        std::string name = lenient([&] { return parameter.interpolation_name(); }).value_or("");
        memo->unknown_interpolations.insert(name.empty() ? id->str() : std::move(name));
      }
    }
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
