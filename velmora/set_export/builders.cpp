// The AAF objects a sound track is made of: gain and pan operations around a
// clip, the clip itself and the dissolve of fades and crossfades.
#include <string_view>

#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/set_export/internal.hpp"

namespace velmora::set_export_internal {

// Answers from known_ when this kind and name were resolved before; otherwise asks the file and
// remembers the result only if it has an Identification, so a name with no definition is looked up
// again on each request.
aaf::Value SegmentBuilder::definition(aaf::DefinitionKind kind, std::string_view name) {
  for (const Known& k : known_)
    if (k.kind == kind && k.name == name) return k.ref;
  // Looked up when first referred to, as a reference by name would be: a
  // standard definition joins the dictionary at the same point.
  const aaf::Object def = f_.find_definition(kind, name);
  // An empty result and a definition without an Identification both end here as no id.
  const std::optional<aaf::Auid> id = def ? def.get<aaf::Auid>("Identification") : std::nullopt;
  // The name itself, as a string value, stands in for the reference; parameter() checks for an
  // Auid to tell the two results apart.
  if (!id) return std::string(name);
  // Names are the library's constants, so views of them stay valid.
  return known_.emplace_back(Known{kind, name, aaf::Value(*id)}).ref;
}

// The data definition shared by every operation group, source clip and transition built here.
aaf::Value SegmentBuilder::sound() { return definition(aaf::DefinitionKind::data, "Sound"); }

// Each distinct double is converted once and then served from rationals_, so a gain or keyframe
// value repeated across clips costs one conversion; the key is the exact double, so 0.5 and
// 0.5000001 are separate entries.
aaf::StoredRational SegmentBuilder::rational(double value) {
  const auto [it, added] = rationals_.try_emplace(value);
  if (added) it->second = to_aaf_rational(value);
  return it->second;
}

// When the definition resolved only to its name, aaf::make_parameter builds the parameter instead;
// otherwise the named class gets the Auid as its Definition.
aaf::Object SegmentBuilder::parameter(std::string_view class_name, std::string_view definition_name) {
  const aaf::Value id = definition(aaf::DefinitionKind::parameter, definition_name);
  if (!id.get_if<aaf::Auid>()) return aaf::make_parameter(f_, class_name, definition_name);  // says what is missing
  aaf::Object parameter = f_.make(class_name);
  parameter.set("Definition", id);
  return parameter;
}

// The group gets its data definition, operation and length here; callers append Parameters and
// InputSegments afterwards.
aaf::Object SegmentBuilder::operation_group(std::string_view operation, std::int64_t length) {
  aaf::Object group = f_.make("OperationGroup");
  group.set("DataDefinition", sound());
  group.set("Operation", definition(aaf::DefinitionKind::operation, operation));
  group.set("Length", length);
  return group;
}

// The segment becomes the group's input, with one constant parameter whose value is stored as a
// rational, for example gain 0.5 wrapped over the clip's length.
aaf::Object SegmentBuilder::wrap_constant(const aaf::Object& segment, std::string_view operation,
                                          std::string_view parameter_name, double value, std::int64_t length) {
  aaf::Object group = operation_group(operation, length);
  aaf::Object constant = parameter("ConstantValue", parameter_name);
  constant.set("Value", rational(value));
  group.append("Parameters", constant);
  group.append("InputSegments", segment);
  return group;
}

// Control points keep the keyframes' order, each Time and Value passing through the rational
// cache, under linear interpolation.
aaf::Object SegmentBuilder::wrap_curve(const aaf::Object& segment, std::string_view operation,
                                       std::string_view parameter_name, const std::vector<ClipKeyframe>& keyframes,
                                       std::int64_t length) {
  aaf::Object group = operation_group(operation, length);
  aaf::Object varying = parameter("VaryingValue", parameter_name);
  varying.set("Interpolation", definition(aaf::DefinitionKind::interpolation, LINEAR_NAME));
  for (const ClipKeyframe& key : keyframes) {
    aaf::Object point = f_.make("ControlPoint");
    point.set("Time", rational(key.position));
    point.set("Value", rational(key.value));
    varying.append("PointList", point);
  }
  group.append("Parameters", varying);
  group.append("InputSegments", segment);
  return group;
}

// Gain and pan differ only in operation and parameter names; the constant and curve forms share
// wrap_constant and wrap_curve.
aaf::Object SegmentBuilder::wrap_gain(const aaf::Object& segment, double gain, std::int64_t length) {
  return wrap_constant(segment, GAIN_OP_NAME, AMPLITUDE_NAME, gain, length);
}

aaf::Object SegmentBuilder::wrap_gain_curve(const aaf::Object& segment, const std::vector<ClipKeyframe>& keyframes,
                                            std::int64_t length) {
  return wrap_curve(segment, GAIN_OP_NAME, AMPLITUDE_NAME, keyframes, length);
}

aaf::Object SegmentBuilder::wrap_pan(const aaf::Object& segment, double pan01, std::int64_t length) {
  return wrap_constant(segment, PAN_OP_NAME, PAN_PARAM_NAME, pan01, length);
}

aaf::Object SegmentBuilder::wrap_pan_curve(const aaf::Object& segment, const std::vector<ClipKeyframe>& keyframes,
                                           std::int64_t length) {
  return wrap_curve(segment, PAN_OP_NAME, PAN_PARAM_NAME, keyframes, length);
}

// Reads the master's MobID and dereferences it, so the master must carry one.
aaf::Object SegmentBuilder::stereo_clip(const aaf::Object& master, const std::vector<std::uint32_t>& slot_ids,
                                        std::int64_t length, std::int64_t start) {
  return stereo_clip(*master.get<aaf::MobId>("MobID"), slot_ids, length, start);
}

// The MobID is read once per SourceChain address and reused for later clips from the same chain.
aaf::Object SegmentBuilder::stereo_clip(const SourceChain& chain, std::int64_t length, std::int64_t start) {
  auto [it, added] = master_ids_.try_emplace(&chain);
  if (added) it->second = *chain.master_mob.get<aaf::MobId>("MobID");
  return stereo_clip(it->second, chain.slot_ids, length, start);
}

// One SourceClip per slot id, all with the same length, start and master; a single slot returns
// its clip bare, two or more, such as a stereo pair of slots 1 and 2, become inputs of a combiner
// group of that length.
aaf::Object SegmentBuilder::stereo_clip(const aaf::MobId& master_id, const std::vector<std::uint32_t>& slot_ids,
                                        std::int64_t length, std::int64_t start) {
  std::vector<aaf::Object> clips;
  clips.reserve(slot_ids.size());
  for (const std::uint32_t slot_id : slot_ids) {
    aaf::Object clip = f_.make("SourceClip");
    clip.set("DataDefinition", sound());
    clip.set("Length", length);
    clip.set("StartTime", start);
    clip.set("SourceID", master_id);
    clip.set("SourceMobSlotID", slot_id);
    clips.push_back(std::move(clip));
  }
  if (clips.size() == 1) return clips.front();
  aaf::Object group = operation_group(COMBINER_OP_NAME, length);
  for (const aaf::Object& clip : clips) group.append("InputSegments", clip);
  return group;
}

// The transition and its dissolve share one length; cut_point is stored as given.
aaf::Object SegmentBuilder::transition(std::int64_t length, std::int64_t cut_point) {
  aaf::Object transition = f_.make("Transition");
  transition.set("DataDefinition", sound());
  transition.set("Length", length);
  aaf::Object dissolve = operation_group(DISSOLVE_OP_NAME, length);
  aaf::Object level = parameter("VaryingValue", LEVEL_NAME);
  level.set("Interpolation", definition(aaf::DefinitionKind::interpolation, LINEAR_NAME));
  // Times 0 and 1 are the transition's start and end as proportions, with the level rising
  // linearly from 0 to 100.
  for (const auto& [time, value] : {std::pair{0, 0}, std::pair{1, 100}}) {
    aaf::Object point = f_.make("ControlPoint");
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

// Each free function builds a fresh SegmentBuilder, so no cached definition, rational or master id
// carries over between calls.
aaf::Object _wrap_gain(aaf::File& f, const aaf::Object& segment, double gain, std::int64_t length) {
  return SegmentBuilder(f).wrap_gain(segment, gain, length);
}

aaf::Object _wrap_gain_curve(aaf::File& f, const aaf::Object& segment, const std::vector<ClipKeyframe>& keyframes,
                             std::int64_t length) {
  return SegmentBuilder(f).wrap_gain_curve(segment, keyframes, length);
}

aaf::Object _wrap_pan(aaf::File& f, const aaf::Object& segment, double pan01, std::int64_t length) {
  return SegmentBuilder(f).wrap_pan(segment, pan01, length);
}

aaf::Object _wrap_pan_curve(aaf::File& f, const aaf::Object& segment, const std::vector<ClipKeyframe>& keyframes,
                            std::int64_t length) {
  return SegmentBuilder(f).wrap_pan_curve(segment, keyframes, length);
}

aaf::Object _make_stereo_clip(aaf::File& f, const aaf::Object& master, const std::vector<std::uint32_t>& slot_ids,
                              std::int64_t length, std::int64_t start) {
  return SegmentBuilder(f).stereo_clip(master, slot_ids, length, start);
}

aaf::Object _make_transition(aaf::File& f, std::int64_t length, std::int64_t cut_point) {
  return SegmentBuilder(f).transition(length, cut_point);
}

}  // namespace velmora::set_export_internal
