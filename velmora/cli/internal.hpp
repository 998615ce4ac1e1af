// Private to the cli library and its tests.
#pragma once

#include "velmora/cli/cli.hpp"

namespace velmora {

// The Features record of a command-line conversion: the nine switches as
// given; extract_video_audio keeps the record's default.
Features _features_from(const CliArgs& args);

}  // namespace velmora
