// Warp markers and clip fades: how an audio clip's media lines up with the
// set's beats, and how long its fades are in seconds.

#include <algorithm>
#include <cmath>

#include "velmora/live_set/internal.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora {

namespace {

// A finite number from an attribute, else nullopt. Live writes plain
// decimals here; "nan" or "inf" can only come from a damaged or hand-edited
// set, and such a value must not reach a sort or a division.
std::optional<double> finite_attribute(pugi::xml_node el, const char* name) {
  const pugi::xml_attribute attr = el.attribute(name);
  if (!attr) return std::nullopt;
  const std::optional<double> value = parse_real(attr.value());
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// A fade setting's Value as a finite number; 0.0 when it is missing,
// unreadable or not finite.
double fade_setting(pugi::xml_node setting) {
  const std::optional<double> value = finite_attribute(setting, "Value");
  return value ? *value : 0.0;
}

// A fade length as delivered: at least 0.0, and 0.0 for a length that the
// beat conversion carried past the double range.
double delivered_length(double length) { return std::isfinite(length) && length > 0.0 ? length : 0.0; }

}  // namespace

std::vector<WarpMarker> warp_markers(pugi::xml_node clip) {
  std::vector<WarpMarker> markers;
  // Live names the children WarpMarker; any child with both attributes counts.
  for (pugi::xml_node marker : clip.child("WarpMarkers").children()) {
    if (marker.type() != pugi::node_element) continue;
    const std::optional<double> seconds = finite_attribute(marker, "SecTime");
    const std::optional<double> beats = finite_attribute(marker, "BeatTime");
    if (seconds && beats) markers.push_back({*seconds, *beats});
  }
  std::sort(markers.begin(), markers.end(), [](const WarpMarker& a, const WarpMarker& b) {
    return a.seconds != b.seconds ? a.seconds < b.seconds : a.beats < b.beats;
  });
  return markers;
}

std::optional<WarpMarker> neutral_warp_anchor(pugi::xml_node clip, double bpm, double tol) {
  if (!std::isfinite(bpm) || bpm <= 0.0) return std::nullopt;
  return neutral_warp_anchor(warp_markers(clip), bpm, tol);
}

std::optional<WarpMarker> neutral_warp_anchor(const std::vector<WarpMarker>& markers, double bpm, double tol) {
  if (!std::isfinite(bpm) || bpm <= 0.0) return std::nullopt;
  if (markers.size() < 2) return std::nullopt;
  const double expected_rate = bpm / 60.0;  // beats per second of media at normal speed
  const double bound = expected_rate * tol;
  for (size_t i = 1; i < markers.size(); ++i) {
    const WarpMarker& a = markers[i - 1];
    const WarpMarker& b = markers[i];
    if (b.seconds <= a.seconds) return std::nullopt;
    const double rate = (b.beats - a.beats) / (b.seconds - a.seconds);
    // Written so that a rate the subtraction carried out of range (inf, nan)
    // fails the test instead of slipping through a ">" comparison.
    if (!(std::fabs(rate - expected_rate) <= bound)) return std::nullopt;
  }
  return markers.front();
}

ClipFades clip_fades(pugi::xml_node clip, double bpm, bool warped) {
  return live_set_internal::fades_setting(clip.child("Fades"), bpm, warped);
}

namespace live_set_internal {

ClipFades fades_setting(pugi::xml_node fades, double bpm, bool warped) {
  if (!fades) return {};
  const auto settings = live_set_internal::first_children<6>(
      fades, {"FadeInLength", "FadeOutLength", "FadeInCurveSkew", "FadeInCurveSlope", "FadeOutCurveSkew",
              "FadeOutCurveSlope"});
  double fade_in = fade_setting(settings[0]);
  double fade_out = fade_setting(settings[1]);
  if (warped) {
    // A warped clip keeps its fade lengths in beats.
    if (bpm == 0.0 || !std::isfinite(bpm)) {
      throw Error("The fades of a warped clip cannot be converted to seconds: the tempo is " +
                  (bpm == 0.0 ? std::string("0") : std::string("not a finite number")) + ".");
    }
    const double seconds_per_beat = 60.0 / bpm;
    fade_in *= seconds_per_beat;
    fade_out *= seconds_per_beat;
  }
  fade_in = delivered_length(fade_in);
  fade_out = delivered_length(fade_out);
  bool curved = false;
  for (std::size_t i = 2; i < settings.size(); ++i) {
    if (fade_setting(settings[i]) != 0.0) curved = true;
  }
  // Live keeps curve settings on clips without fades; they shape nothing.
  return {fade_in, fade_out, curved && (fade_in > 0.0 || fade_out > 0.0)};
}

}  // namespace live_set_internal

}  // namespace velmora
