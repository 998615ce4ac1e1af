// Track mixer state of a Live Set: a track's on/off switch, static pan and
// volume, its volume and pan automation envelopes, pan conversion between the
// Live and AAF scales, and the folding of group tracks into the tracks they
// hold. Every function reads or edits the caller's element tree in place and
// keeps no reference to it.
#pragma once

#include "velmora_mixer_export.h"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora {

// ---------------------------------------------------------------------------
// Static mixer settings. The readers never fail: a missing or unreadable
// setting gives on, pan 0.0 and volume 1.0.

// The track's speaker (on/off button) is on; a track without one counts as on.
VELMORA_MIXER_EXPORT bool track_active(pugi::xml_node track);

// Live pan, -1.0 (left) .. 1.0 (right).
VELMORA_MIXER_EXPORT double read_track_pan(pugi::xml_node track);

// Writes the static pan, limited to -1.0 .. 1.0. False, and nothing changed,
// when the track has no pan setting to write into.
VELMORA_MIXER_EXPORT bool set_track_pan(pugi::xml_node track, double pan);

// Linear gain factor (1.0 unity), at least 0.0, with no upper limit.
VELMORA_MIXER_EXPORT double read_track_volume(pugi::xml_node track);

// Live pan (-1 .. 1) to AAF pan (0 .. 1), not limited.
VELMORA_MIXER_EXPORT double als_pan_to_aaf(double pan);
// AAF pan (0 .. 1) to Live pan, limited to -1.0 .. 1.0.
VELMORA_MIXER_EXPORT double aaf_pan_to_als(double pan);

// ---------------------------------------------------------------------------
// Automation envelopes.

// Time in beats of the first event of every Live envelope: the value in force
// before the song starts. Events at or before it have no time of their own.
inline constexpr std::int64_t INIT_SENTINEL = -63072000;

struct VELMORA_MIXER_EXPORT EnvelopePoint {
  std::optional<double> beats;  // none for the value before the song start
  double value = 0.0;           // volume: linear gain; pan: Live pan

  friend bool operator==(const EnvelopePoint&, const EnvelopePoint&) = default;
};

// The track's automation as points sorted by time, the untimed point first,
// points at one time (a step) in document order. None when the track has no
// target or no envelope with a readable event for it. Events whose time or
// value does not read, or whose time is not finite, are skipped.
VELMORA_MIXER_EXPORT std::optional<std::vector<EnvelopePoint>> read_volume_envelope(pugi::xml_node track);
VELMORA_MIXER_EXPORT std::optional<std::vector<EnvelopePoint>> read_pan_envelope(pugi::xml_node track);

// The envelope's value at `beats`: linear between points, the untimed (else
// the first) point's value before the first timed point, the last value after
// the last. At a step, side "left" gives the value before it and "right" the
// value after it; any other side reads as "left". 1.0 for an empty list.
VELMORA_MIXER_EXPORT double sample_envelope(const std::vector<EnvelopePoint>& points, double beats, std::string_view side = "left");

// The timed points with b0 <= beats <= b1, in list order.
VELMORA_MIXER_EXPORT std::vector<EnvelopePoint> envelope_points_in_range(const std::vector<EnvelopePoint>& points, double b0, double b1);

// Appends a new envelope for the track's volume / pan target holding the
// points (beats, value) sorted by time, points at one time in the given
// order (so a step keeps its direction), behind an initial event with the
// first value. Points whose time or value is not finite are left
// out. Returns the number of points written; 0, and nothing changed, when no
// point remains, the track has no target id or no AutomationEnvelopes.
VELMORA_MIXER_EXPORT std::size_t write_volume_envelope(pugi::xml_node track, const std::vector<std::pair<double, double>>& points_beats);
VELMORA_MIXER_EXPORT std::size_t write_pan_envelope(pugi::xml_node track, const std::vector<std::pair<double, double>>& points_beats);

// ---------------------------------------------------------------------------
// Group tracks.

// Track Id (text) to track element, for the direct children of the set's
// first Tracks element that carry an Id; a later duplicate wins.
using TrackIndex = std::unordered_map<std::string, pugi::xml_node>;

VELMORA_MIXER_EXPORT TrackIndex build_track_index(pugi::xml_node root);

// The enclosing group tracks, innermost first. Each group is listed once, so
// cyclic group links end the walk.
VELMORA_MIXER_EXPORT std::vector<pugi::xml_node> group_ancestors(pugi::xml_node track, const TrackIndex& index);

// The track's volume multiplied by the volumes of its enclosing groups.
VELMORA_MIXER_EXPORT double effective_track_volume(pugi::xml_node track, const TrackIndex& index);

// The track and every enclosing group are on.
VELMORA_MIXER_EXPORT bool effective_track_active(pugi::xml_node track, const TrackIndex& index);

// What enclosing groups do that is not folded into the track.
struct VELMORA_MIXER_EXPORT GroupUncomposed {
  bool group_pan = false;         // some group has a static pan off centre (beyond 1e-6)
  bool group_automation = false;  // some group has a volume or pan envelope

  friend bool operator==(const GroupUncomposed&, const GroupUncomposed&) = default;
};

VELMORA_MIXER_EXPORT GroupUncomposed group_uncomposed(pugi::xml_node track, const TrackIndex& index);

}  // namespace velmora
