// Clip gain and gain curves within the ranges of Live's level settings. An
// editor's clip gain reaches +12 dB (Premiere) or more, and its gain curves
// as much; Live's track volume stops at +6 dB, its clip gain at +24 dB. The
// level a clip plays at is its clip gain times the track volume, so what a
// curve needs above the volume's top can ride on the clip gain instead.
#include <algorithm>
#include <cmath>

#include "velmora/live_session/internal.hpp"

namespace velmora::live_session_internal {
namespace {

std::optional<double> range_bound(pugi::xml_node range, const char* which) {
  const pugi::xml_attribute value = range.child(which).attribute("Value");
  if (!value) return std::nullopt;
  const std::optional<double> number = parse_real(value.value());
  if (!number || !std::isfinite(*number) || *number < 0.0) return std::nullopt;
  return number;
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace

LevelRanges level_ranges(pugi::xml_node donor_track) {
  LevelRanges ranges;
  const pugi::xml_node range = find_path(donor_track, ".//DeviceChain/Mixer/Volume/MidiControllerRange");
  const auto lo = range_bound(range, "Min");
  const auto hi = range_bound(range, "Max");
  if (lo && hi && *lo < *hi) {
    ranges.volume_min = *lo;
    ranges.volume_max = *hi;
  }
  return ranges;
}

LevelFit fit_clip_level(TimelineClip& clip, const LevelRanges& ranges, const Features& features) {
  LevelFit fit;
  if (!clip.gain_points.empty() && !features.volume_automation) {
    fit.curve_dropped = features.clip_gain;
    clip.gain_points.clear();
  }

  double shift = 1.0;
  if (!clip.gain_points.empty()) {
    double peak = 0.0;
    for (const ClipKeyframe& k : clip.gain_points) peak = std::max(peak, k.value);
    if (peak > ranges.volume_max && features.clip_gain) shift = peak / ranges.volume_max;
    double over = 1.0;
    for (ClipKeyframe& k : clip.gain_points) {
      double value = k.value / shift;
      if (value > ranges.volume_max) {
        over = std::max(over, value / ranges.volume_max);
        value = ranges.volume_max;
      }
      // Live's fader bottom is silence: a curve down to nothing ends there.
      k.value = std::max(value, ranges.volume_min);
    }
    fit.lost_db += db(over);
  }

  if (features.clip_gain && (clip.gain || shift != 1.0)) {
    double level = clip.gain.value_or(1.0) * shift;
    if (level > ranges.clip_gain_max) {
      fit.lost_db += db(level / ranges.clip_gain_max);
      level = ranges.clip_gain_max;
    }
    clip.gain = level;
  }
  return fit;
}

}  // namespace velmora::live_session_internal
