// Internals of the Live Set to AAF export, open to the library's own tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "velmora/set_export/set_export.hpp"

namespace velmora::set_export_internal {

// Seconds to whole samples at SR: the exact value of the double times the
// rate, rounded half to even (saturating at the int64 range).
std::int64_t seconds_to_samples(double seconds);

// The keyframes of an envelope under the beats b0 .. b1, values mapped.
std::optional<std::vector<ClipKeyframe>> clip_keyframes(const std::vector<EnvelopePoint>& env, double b0, double b1,
                                                        const std::function<double(double)>& map_value);

}  // namespace velmora::set_export_internal
