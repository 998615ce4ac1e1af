// The frame-rate keys, and the user's choice of one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/timeline/timeline.hpp"

namespace velmora {

std::string_view FrameRateChoice::key() const {
  switch (kind) {
    case Kind::row:
      return row.key;
    case Kind::none:
      return FPS_NONE;
    case Kind::as_imported:
      break;
  }
  return {};
}

std::optional<FrameRateChoice> frame_rate_choice(std::string_view text) {
  if (text.empty()) return FrameRateChoice{};
  if (text == FPS_NONE) return FrameRateChoice::none();
  for (const FrameRate& row : FRAME_RATES) {
    if (row.key == text) return FrameRateChoice::of(row);
  }
  return std::nullopt;
}

std::vector<std::string> frame_rate_keys() {
  std::vector<std::string> keys;
  for (const FrameRate& row : FRAME_RATES) keys.emplace_back(row.key);
  keys.emplace_back(FPS_NONE);
  return keys;
}

}  // namespace velmora
