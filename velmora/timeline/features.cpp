// The notes for feature switches a conversion's direction does not carry.

#include <string_view>

#include "velmora/timeline/timeline.hpp"

namespace velmora {

void Features::warn_unimplemented(std::string_view direction) const {
  if (direction == "import" && muted) {
    emit("NOTE: On import the switch for muted tracks brings in the tracks a timeline switches off, as muted "
         "tracks; disabled clips stay out.");
  }
  if (direction == "export" && extract_video_audio) {
    emit("NOTE: The switch for audio from video files applies to imports only; this export ignores it.");
  }
}

}  // namespace velmora
