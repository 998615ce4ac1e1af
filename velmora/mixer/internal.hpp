// Private to the mixer library and its tests.
#pragma once

#include "velmora/mixer/mixer.hpp"

namespace velmora {

// Id of the track's volume / pan automation target, or none.
std::optional<std::string> _volume_target_id(pugi::xml_node track);

std::optional<std::string> _pan_target_id(pugi::xml_node track);

// The Id of the group that directly holds the track, or none ("-1" or no
// TrackGroupId).
std::optional<std::string> _parent_group_id(pugi::xml_node track);

}  // namespace velmora
