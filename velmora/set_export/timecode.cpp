// Where an export's timecode starts, and the lines that say so.

#include <cstdio>

#include "velmora/set_export/set_export.hpp"

namespace velmora {
namespace {

std::string start_text(const TimelineOrigin& t) {
  return timecode_text(t.start_frame, t.rate) + ", " + rate_text(t.rate);
}

}  // namespace

TimelineOrigin export_timecode(const std::optional<TimelineOrigin>& origin, const TimecodeRate& rate) {
  if (origin) return {rate, start_frame_at(*origin, rate)};
  char hour[16];
  std::snprintf(hour, sizeof hour, "%02d:00:00:00", TC_START_HOURS);
  const std::optional<std::int64_t> frame = timecode_frame(hour, rate);
  if (!frame) throw Error("The frame rate has no timecode.");
  return {rate, *frame};
}

std::optional<std::string> start_note(const SetOrigin& set, const TimelineOrigin& written) {
  if (!set.origin) {
    if (!set.unreadable) return std::nullopt;
    return "NOTE: the Main track info text holds '" + printable(*set.unreadable) +
           "', which does not read as a timecode and frame rate \u2014 the timeline starts at " +
           start_text(written) + ".";
  }
  const TimelineOrigin& origin = *set.origin;
  if (written.rate == origin.rate) {
    return "NOTE: the timeline starts at " + start_text(written) +
           ", where the timeline this set was imported from started (Main track info text): clips land at the "
           "timecodes they came from.";
  }
  return "NOTE: the timeline this set was imported from started at " + start_text(origin) + "; at " +
         rate_text(written.rate) + " the timeline starts at " + timecode_text(written.start_frame, written.rate) +
         ", that timecode read at the new rate, and every clip keeps its time from the start.";
}

FpsMode fps_mode_of(const TimecodeRate& rate) {
  for (const FpsMode& mode : FPS_MODES) {
    if (mode.timecode() == rate) return mode;
  }
  return FpsMode{"", rate.ntsc ? rate.timebase * 1000 : rate.timebase, rate.ntsc ? 1001 : 1,
                 static_cast<int>(rate.timebase), rate.drop};
}

}  // namespace velmora
