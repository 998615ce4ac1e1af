// Clip gain and pan: the operation groups wrapped around a clip. Producers
// name the same definitions differently (Premiere "Mono Audio Gain", Media
// Composer and Resolve "Audio Gain", Pro Tools no name at all), so the
// definition's AUID decides first and its name only as a fallback.

#include <algorithm>

#include "velmora/aaf_reader/internal.hpp"

namespace velmora::aaf_reader_internal {
namespace {

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Stores a parameter's value unless an outer group or an earlier parameter
// already gave one: the first value found wins.
void read_parameter(const Node& parameter, std::optional<double>& constant, std::vector<ClipKeyframe>& points) {
  const auto cls = parameter.class_name();
  if (cls == "ConstantValue") {
    const double value = parameter.constant_value();
    if (!constant) constant = value;
  } else if (cls == "VaryingValue") {
    auto list = parameter.control_points();
    if (!list.empty() && points.empty()) points = std::move(list);
  }
}

void extract(const NodePtr& component, ClipOps& out, int depth) {
  if (!component || depth > MAX_DEPTH) return;
  if (component->class_name() != "OperationGroup") return;

  std::optional<Auid> op_auid;
  std::string op_name;
  try {
    op_auid = component->operation_id();
    op_name = ascii_lower(component->operation_name().value_or(""));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
  const bool is_gain = op_auid == OP_MONO_GAIN || (contains(op_name, "gain") && !contains(op_name, "pan"));
  const bool is_pan = op_auid == OP_MONO_PAN || ends_with(op_name, "audio pan");

  for (const auto& parameter : component->parameters()) {
    if (!parameter) continue;
    try {
      if (is_gain) {
        read_parameter(*parameter, out.gain, out.gain_points);
      } else if (is_pan) {
        read_parameter(*parameter, out.pan, out.pan_points);
      }
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      // An unreadable value passes over its parameter only.
    }
  }
  for (const auto& input : component->input_segments().value_or(NodeList{})) extract(input, out, depth + 1);
}

}  // namespace

ClipOps extract_ops(const NodePtr& component) {
  ClipOps out;
  extract(component, out, 0);
  return out;
}

}  // namespace velmora::aaf_reader_internal
