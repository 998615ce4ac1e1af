// The start of a composition's timeline: its timecode track.

#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/aaf_reader/aaf_reader.hpp"

namespace velmora {
namespace {

// The Timecode a timeline slot holds: its segment, or the first component of
// a sequence.
aaf::Object slot_timecode(const aaf::Object& slot) {
  aaf::Object segment = slot.object("Segment");
  if (segment && segment.class_name() == "Sequence") {
    const std::vector<aaf::Object> components = segment.objects("Components");
    segment = components.empty() ? aaf::Object() : components.front();
  }
  return segment && segment.class_name() == "Timecode" ? segment : aaf::Object();
}

std::optional<TimelineOrigin> origin_of(const aaf::Object& slot, const aaf::Object& timecode) {
  const auto fps = timecode.get<std::int64_t>("FPS");
  const auto start = timecode.get<std::int64_t>("Start");
  if (!fps || !start || *fps <= 0 || *fps > MAX_TIMEBASE || *start < 0) return std::nullopt;
  const bool drop = timecode.get_or<bool>("Drop", false);
  // The timecode counts whole frames; the slot's edit rate says whether they
  // play at that rate or, as NTSC video does, 1000/1001 of it (Media
  // Composer writes 30000/1001, some writers 2997/100).
  bool ntsc = drop;
  const auto stored = slot.get_or<std::optional<aaf::StoredRational>>("EditRate", std::nullopt);
  if (const std::optional<Rational> edit = stored ? from_aaf_rational(*stored) : std::nullopt; edit && !ntsc) {
    const Rational whole(*fps);
    const Rational slowed = whole * Rational::of(1000, 1001);
    const Rational to_whole = *edit > whole ? *edit - whole : whole - *edit;
    const Rational to_slowed = *edit > slowed ? *edit - slowed : slowed - *edit;
    ntsc = to_slowed < to_whole;
  }
  const TimecodeRate rate{*fps, ntsc, drop};
  if (!timecode_rate(rate.fps(), drop)) return std::nullopt;
  return TimelineOrigin{rate, *start};
}

}  // namespace

std::optional<TimelineOrigin> read_aaf_origin(const aaf::File& file) {
  try {
    const aaf::Object composition = choose_composition(file);
    if (!composition) return std::nullopt;
    std::optional<TimelineOrigin> first;
    for (const aaf::Object& slot : composition.objects("Slots")) {
      if (!slot || slot.class_name() != "TimelineMobSlot") continue;
      const aaf::Object timecode = slot_timecode(slot);
      if (!timecode) continue;
      // Media Composer adds further timecode tracks (a pulldown's, an
      // auxiliary one); the sequence's own sits on track 1.
      const bool track_one = slot.get_or<std::optional<std::int64_t>>("PhysicalTrackNumber", std::nullopt) == 1;
      if (first && !track_one) continue;
      const std::optional<TimelineOrigin> origin = origin_of(slot, timecode);
      if (track_one && origin) return origin;
      if (!first) first = origin;
    }
    return first;
  } catch (const aaf::Error&) {
    return std::nullopt;
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::optional<TimelineOrigin> read_aaf_origin(const std::filesystem::path& aaf_path) {
  return at_boundary([&] { return read_aaf_origin(aaf::File::open(aaf_path)); });
}

}  // namespace velmora
