// Frame rates as the tests name them: by the keys a user types.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "velmora/core/core.hpp"
#include "velmora/timeline/timeline.hpp"

namespace velmora::test_support {

// The choice a key names ("" as imported, "none", a row of the table), as
// the command line reads it; a test that names no choice fails at once.
inline FrameRateChoice frame_rate_of(std::string_view key) {
  const std::optional<FrameRateChoice> choice = frame_rate_choice(key);
  if (!choice) throw std::invalid_argument("no frame-rate choice is named '" + std::string(key) + "'");
  return *choice;
}

// The timecode rate of a row of the frame-rate table.
inline TimecodeRate rate_of(std::string_view key) {
  const FrameRateChoice choice = frame_rate_of(key);
  if (!choice.chosen_row()) throw std::invalid_argument("'" + std::string(key) + "' names no rate");
  return choice.row.rate;
}

// A sequence at the rate of a row of the table whose timecode starts at
// 01:00:00:00, as the exports start one that names no start.
inline TimelineOrigin from_one_hour(std::string_view key) {
  const TimecodeRate rate = rate_of(key);
  const std::optional<std::int64_t> frame = timecode_frame("01:00:00:00", rate);
  if (!frame) throw std::invalid_argument("01:00:00:00 is no label at " + std::string(key));
  return {rate, *frame};
}

}  // namespace velmora::test_support
