// The standard definitions an exported file's operation groups, parameters
// and keyframes refer to by name.

#include "velmora/aaf_dictionary/aaf_dictionary.hpp"

namespace velmora {
namespace {

aaf::Object make_definition(aaf::File& f, std::string_view class_name, const aaf::Auid& id, std::string_view name,
                            std::string_view description) {
  aaf::Object def = f.make(class_name);
  def.set("Identification", id);
  def.set("Name", name);
  def.set("Description", description);
  return def;
}

aaf::Object parameter(aaf::File& f, const aaf::Auid& id, std::string_view name, std::string_view description) {
  aaf::Object def = make_definition(f, "ParameterDefinition", id, name, description);
  def.set("Type", "Rational");
  return f.register_definition(def);
}

void operation(aaf::File& f, const aaf::Auid& id, std::string_view name, int inputs, const aaf::Object& parameter) {
  aaf::Object def = make_definition(f, "OperationDefinition", id, name, "");
  def.set("DataDefinition", "Sound");
  def.set("NumberInputs", inputs);
  def.set("IsTimeWarp", false);
  if (parameter) def.append("ParametersDefined", parameter);
  f.register_definition(def);
}

}  // namespace

void register_standard_defs(aaf::File& f) {
  const aaf::Object amplitude = parameter(f, P_AMPLITUDE, AMPLITUDE_NAME, "gain (linear)");
  const aaf::Object pan = parameter(f, P_PAN, PAN_PARAM_NAME, "pan 0=L 0.5=C 1=R");
  const aaf::Object level = parameter(f, P_LEVEL, LEVEL_NAME, "dissolve level 0..100");

  operation(f, OP_MONO_GAIN, GAIN_OP_NAME, 1, amplitude);
  operation(f, OP_MONO_PAN, PAN_OP_NAME, 1, pan);
  operation(f, OP_MONO_DISSOLVE, DISSOLVE_OP_NAME, 2, level);
  // -1: any number of inputs, one per channel.
  operation(f, OP_CHANNEL_COMBINER, COMBINER_OP_NAME, -1, aaf::Object());

  f.register_definition(make_definition(f, "InterpolationDefinition", INTERP_LINEAR, LINEAR_NAME, ""));
  f.register_definition(make_definition(f, "InterpolationDefinition", INTERP_CONSTANT, CONSTANT_NAME, ""));
}

}  // namespace velmora
