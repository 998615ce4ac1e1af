// Operation parameters named by their definition.
#include <string>

#include "platform/aaf/aaf.hpp"

namespace velmora::aaf {

Object make_parameter(File& f, std::string_view class_name, std::string_view definition) {
  const Object def = f.find_definition(DefinitionKind::parameter, definition);
  const std::optional<Auid> id = def ? def.get<Auid>("Identification") : std::nullopt;
  if (!id) throw Error("The dictionary has no ParameterDefinition named \"" + std::string(definition) + "\".");
  Object parameter = f.make(class_name);
  if (!parameter.is_a("Parameter")) throw Error("A " + std::string(class_name) + " is not an operation parameter.");
  parameter.set("Definition", *id);
  return parameter;
}

}  // namespace velmora::aaf
