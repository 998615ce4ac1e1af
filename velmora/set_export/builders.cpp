// The AAF objects a sound track is made of: gain and pan operations around a
// clip, the clip itself and the dissolve of fades and crossfades.
#include <string_view>

#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/set_export/internal.hpp"

namespace velmora::set_export_internal {

namespace {

aaf::Object operation_group(aaf::File& f, std::string_view operation, std::int64_t length) {
  aaf::Object group = f.make("OperationGroup");
  group.set("DataDefinition", "Sound");
  group.set("Operation", operation);
  group.set("Length", length);
  return group;
}

aaf::Object wrap_constant(aaf::File& f, const aaf::Object& segment, std::string_view operation,
                          std::string_view parameter, double value, std::int64_t length) {
  aaf::Object group = operation_group(f, operation, length);
  aaf::Object constant = aaf::make_parameter(f, "ConstantValue", parameter);
  constant.set("Value", to_aaf_rational(value));
  group.append("Parameters", constant);
  group.append("InputSegments", segment);
  return group;
}

aaf::Object wrap_curve(aaf::File& f, const aaf::Object& segment, std::string_view operation,
                       std::string_view parameter, const std::vector<ClipKeyframe>& keyframes, std::int64_t length) {
  aaf::Object group = operation_group(f, operation, length);
  aaf::Object varying = aaf::make_parameter(f, "VaryingValue", parameter);
  varying.set("Interpolation", LINEAR_NAME);
  for (const ClipKeyframe& key : keyframes) {
    aaf::Object point = f.make("ControlPoint");
    point.set("Time", to_aaf_rational(key.position));
    point.set("Value", to_aaf_rational(key.value));
    varying.append("PointList", point);
  }
  group.append("Parameters", varying);
  group.append("InputSegments", segment);
  return group;
}

}  // namespace

aaf::Object _wrap_gain(aaf::File& f, const aaf::Object& segment, double gain, std::int64_t length) {
  return wrap_constant(f, segment, GAIN_OP_NAME, AMPLITUDE_NAME, gain, length);
}

aaf::Object _wrap_gain_curve(aaf::File& f, const aaf::Object& segment, const std::vector<ClipKeyframe>& keyframes,
                             std::int64_t length) {
  return wrap_curve(f, segment, GAIN_OP_NAME, AMPLITUDE_NAME, keyframes, length);
}

aaf::Object _wrap_pan(aaf::File& f, const aaf::Object& segment, double pan01, std::int64_t length) {
  return wrap_constant(f, segment, PAN_OP_NAME, PAN_PARAM_NAME, pan01, length);
}

aaf::Object _wrap_pan_curve(aaf::File& f, const aaf::Object& segment, const std::vector<ClipKeyframe>& keyframes,
                            std::int64_t length) {
  return wrap_curve(f, segment, PAN_OP_NAME, PAN_PARAM_NAME, keyframes, length);
}

aaf::Object _make_stereo_clip(aaf::File& f, const aaf::Object& master, const std::vector<std::uint32_t>& slot_ids,
                              std::int64_t length, std::int64_t start) {
  const aaf::MobId master_id = *master.get<aaf::MobId>("MobID");
  std::vector<aaf::Object> clips;
  for (const std::uint32_t slot_id : slot_ids) {
    aaf::Object clip = f.make("SourceClip");
    clip.set("DataDefinition", "Sound");
    clip.set("Length", length);
    clip.set("StartTime", start);
    clip.set("SourceID", master_id);
    clip.set("SourceMobSlotID", slot_id);
    clips.push_back(clip);
  }
  if (clips.size() == 1) return clips.front();
  aaf::Object group = operation_group(f, COMBINER_OP_NAME, length);
  for (const aaf::Object& clip : clips) group.append("InputSegments", clip);
  return group;
}

aaf::Object _make_transition(aaf::File& f, std::int64_t length, std::int64_t cut_point) {
  aaf::Object transition = f.make("Transition");
  transition.set("DataDefinition", "Sound");
  transition.set("Length", length);
  aaf::Object dissolve = operation_group(f, DISSOLVE_OP_NAME, length);
  aaf::Object level = aaf::make_parameter(f, "VaryingValue", LEVEL_NAME);
  level.set("Interpolation", LINEAR_NAME);
  for (const auto& [time, value] : {std::pair{0, 0}, std::pair{1, 100}}) {
    aaf::Object point = f.make("ControlPoint");
    point.set("Time", aaf::StoredRational{time, 1});
    point.set("Value", aaf::StoredRational{value, 1});
    point.set("EditHint", "Proportional");
    level.append("PointList", point);
  }
  dissolve.append("Parameters", level);
  transition.set("OperationGroup", dissolve);
  transition.set("CutPoint", cut_point);
  return transition;
}

}  // namespace velmora::set_export_internal
