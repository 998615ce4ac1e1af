#include "velmora/live_set/live_set.hpp"
#include "velmora/mixer/mixer.hpp"

namespace velmora {

namespace {

// Upper limit first, then lower: a pan that is not a number ends at 1.0.
double clamp_pan(double pan) {
  const double upper = pan < 1.0 ? pan : 1.0;
  return upper > -1.0 ? upper : -1.0;
}

// The number in the Manual child of a mixer setting; `neutral` when the
// setting, its value or the number is missing. An empty value reads as
// `neutral` too, but only after the text test: "0" is a value of its own.
double read_manual(pugi::xml_node track, std::string_view setting_path, double neutral) {
  const pugi::xml_node setting = find_path(track, setting_path);
  if (!setting) return neutral;
  const std::optional<std::string> text = get_val(setting, "Manual");
  if (!text || text->empty()) return neutral;
  return parse_real(*text).value_or(neutral);
}

}  // namespace

bool track_active(pugi::xml_node track) {
  const pugi::xml_node speaker = find_path(track, ".//DeviceChain/Mixer/Speaker/Manual");
  if (!speaker) return true;
  const pugi::xml_attribute value = speaker.attribute("Value");
  return value && std::string_view(value.value()) == "true";
}

double read_track_pan(pugi::xml_node track) {
  return clamp_pan(read_manual(track, ".//DeviceChain/Mixer/Pan", 0.0));
}

bool set_track_pan(pugi::xml_node track, double pan) {
  const pugi::xml_node setting = find_path(track, ".//DeviceChain/Mixer/Pan");
  if (!setting) return false;
  return set_val(setting, "Manual", fmt_beats(clamp_pan(pan)));
}

double read_track_volume(pugi::xml_node track) {
  const double volume = read_manual(track, ".//DeviceChain/Mixer/Volume", 1.0);
  return volume > 0.0 ? volume : 0.0;
}

double als_pan_to_aaf(double pan) { return (pan + 1.0) / 2.0; }

double aaf_pan_to_als(double pan) { return clamp_pan(pan * 2.0 - 1.0); }

}  // namespace velmora
