// Not part of the public surface: the helpers of the AAF exporter that the
// XML exporter, the desktop program and the tests share with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/set_export/set_export.hpp"

namespace velmora {

// Plans one track. `clips` are the track's clips in ascending `off` (as
// collect_session_clips gives them), already without the clips the caller
// does not deliver; the entries point at them, so they must outlive the
// plan. Only `fades` and `crossfades` of `features` are read. An earlier clip
// is cut where a later one starts (a clip that loses all its length leaves
// the plan), fades of MIN_FADE_SEC or shorter are dropped, the fade-out gives
// way when both fades do not fit, and butt cuts between clips with media
// become Live crossfades or fade-pair crossfades.
TrackPlan _plan_track(const std::vector<AlsClip*>& clips, const Features& features);
// The same for every clip of the list.
TrackPlan _plan_track(std::vector<AlsClip>& clips, const Features& features);

// The stretch of a volume envelope (linear gains) under a clip from beat b0
// to beat b1, as keyframes at 0.0, at every envelope point strictly inside
// and at 1.0, each value multiplied by `clip_gain`. The first value is read
// after a step at b0, the last before a step at b1. None when b1 <= b0.
std::optional<std::vector<ClipKeyframe>> _clip_volume_keyframes(const std::vector<EnvelopePoint>& env, double b0,
                                                                double b1, double clip_gain);
// The same for a pan envelope (Live pan -1 .. 1), values on the AAF scale
// (0 left, 0.5 centre, 1 right), not limited.
std::optional<std::vector<ClipKeyframe>> _clip_pan_keyframes(const std::vector<EnvelopePoint>& env, double b0,
                                                             double b1);

// "<count> <word>", with "s" appended unless the count is 1.
std::string _n(std::int64_t count, std::string_view word);

// `path` when nothing exists there, else the first free "<path> 2",
// "<path> 3" ...
std::filesystem::path _unique_dir(const std::filesystem::path& path);

}  // namespace velmora
