// The frame-rate keys.

#include <string_view>

#include "velmora/timeline/timeline.hpp"

namespace velmora {

const FrameRate* frame_rate(std::string_view key) {
  for (const FrameRate& row : FRAME_RATES) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

}  // namespace velmora
