#include "velmora/live_set/live_set.hpp"
#include "velmora/mixer/mixer.hpp"

namespace velmora {

namespace {

// Upper limit first, then lower: a pan that is not a number ends at 1.0.
double clamp_pan(double pan) {
  const double upper = pan < 1.0 ? pan : 1.0;
  return upper > -1.0 ? upper : -1.0;
}

// Events at or before this beat hold the value before the song start.
constexpr double kSongStart = static_cast<double>(INIT_SENTINEL);

// The text of a mixer setting's value: its Manual child; Live 8, which keeps
// no Manual, holds it as the setting's automation event before the song
// start (`ArrangerAutomation/Events/*Event Time="-63072000"`).
std::optional<std::string> setting_text(pugi::xml_node setting) {
  if (const pugi::xml_node manual = setting.child("Manual")) return get_val(setting, "Manual");
  for (pugi::xml_node e = setting.child("ArrangerAutomation").child("Events").first_child(); e; e = e.next_sibling()) {
    const std::optional<double> time = parse_real(e.attribute("Time").value());
    if (time && *time <= kSongStart && e.attribute("Value")) return std::string(e.attribute("Value").value());
  }
  return std::nullopt;
}

// The number of a mixer setting; `neutral` when the setting, its value or
// the number is missing. An empty value reads as `neutral` too, but only
// after the text test: "0" is a value of its own.
double read_manual(pugi::xml_node track, std::string_view setting_path, double neutral) {
  const pugi::xml_node setting = find_path(track, setting_path);
  if (!setting) return neutral;
  const std::optional<std::string> text = setting_text(setting);
  if (!text || text->empty()) return neutral;
  return parse_real(*text).value_or(neutral);
}

}  // namespace

bool track_active(pugi::xml_node track) {
  const pugi::xml_node speaker = find_path(track, ".//DeviceChain/Mixer/Speaker");
  if (!speaker) return true;
  const std::optional<std::string> value = setting_text(speaker);
  if (!value && !speaker.child("Manual")) return true;
  return value == "true";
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
