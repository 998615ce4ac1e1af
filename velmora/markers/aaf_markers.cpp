/*
 * Reads and writes the marker slot of an AAF composition. Writing turns each locator into an
 * AafMarker at whole edit units from the tempo map, then hands the list to write_aaf_marker_slot.
 * That function checks every input before it makes any object, picks a slot id above every
 * existing one, and appends one EventMobSlot holding a DescriptiveMetadata Sequence of
 * DescriptiveMarkers. Reading walks the event slots of the composition that choose_composition
 * picks, turns each marker's Position into seconds at its slot's edit rate, and sorts the result
 * by time.
 */
#include <algorithm>
#include <limits>
#include <string>

#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/aaf_reader/aaf_reader.hpp"
#include "velmora/live_set/live_set.hpp"
#include "velmora/markers/markers.hpp"

namespace velmora {

namespace {

// Only these three classes count as markers; every other component of an event slot is skipped.
bool is_marker(const aaf::Object& component) {
  const std::string cls = component.class_name();
  return cls == "DescriptiveMarker" || cls == "CommentMarker" || cls == "Event";
}

std::vector<TimelineMarker> read_markers(const aaf::File& f) {
  const aaf::Object comp = choose_composition(f);
  std::vector<TimelineMarker> markers;
  // A file without a composition gives an empty list, not an error.
  if (!comp) return markers;
  for (const aaf::Object& slot : comp.objects("Slots")) {
    // Only event slots hold markers; null entries and slots of any other class are skipped.
    if (!slot || slot.class_name() != "EventMobSlot") continue;
    // Markers are optional details: a rate, position or comment that does
    // not read falls back to 25, drops the marker, gives the empty name.
    const auto stored_rate = slot.get_or<std::optional<aaf::StoredRational>>("EditRate", std::nullopt);
    const Rational rate = slot_edit_rate(stored_rate ? from_aaf_rational(*stored_rate) : std::nullopt);
    const aaf::Object segment = slot.object("Segment");
    if (!segment) continue;
    // A segment with Components is a sequence whose children are checked one by one; any other
    // segment is checked as a candidate itself, so a slot that holds a single marker directly
    // still yields it.
    std::vector<aaf::Object> candidates = segment.has("Components") ? segment.objects("Components")
                                                                     : std::vector<aaf::Object>{segment};
    for (const aaf::Object& candidate : candidates) {
      if (!candidate || !is_marker(candidate)) continue;
      const auto position = candidate.get_or<std::optional<std::int64_t>>("Position", std::nullopt);
      if (!position) continue;
      // A marker before the start or past any timeline's end cannot be placed.
      const Rational time = Rational(*position) / rate;
      if (!time_possible(time)) continue;
      markers.push_back({time, candidate.get_or<std::string>("Comment", "")});
    }
  }
  // Stable, so markers at one time keep slot order, then component order.
  std::stable_sort(markers.begin(), markers.end(),
                   [](const TimelineMarker& a, const TimelineMarker& b) { return a.sec < b.sec; });
  return markers;
}

}  // namespace

std::size_t write_aaf_markers(aaf::File& f, aaf::Object comp, const std::vector<AlsLocator>& locators, double bpm,
                              std::int64_t fps) {
  // A constant-tempo map, so both overloads place locators by the same conversion.
  return write_aaf_markers(f, comp, locators, TempoMap(bpm), fps);
}

std::size_t write_aaf_markers(aaf::File& f, aaf::Object comp, const std::vector<AlsLocator>& locators,
                              const TempoMap& tempo, std::int64_t fps) {
  if (locators.empty()) return 0;
  // fps becomes the 32-bit numerator of the edit rate below, so 30 gives an edit rate of 30/1.
  if (fps <= 0 || fps > std::numeric_limits<std::int32_t>::max()) {
    throw Error("The marker rate must be a positive whole number of edit units per second.");
  }
  // Every position first: a locator that cannot be placed stops the call
  // before any object exists.
  std::vector<AafMarker> markers;
  markers.reserve(locators.size());
  for (std::size_t i = 0; i < locators.size(); ++i) {
    // Places count from the caller's order, not from time: an unnamed third locator becomes
    // "Marker 3".
    markers.push_back({.position = tempo.frames_at(locators[i].beats, fps),
                       .comment = locators[i].name.empty() ? "Marker " + std::to_string(i + 1) : locators[i].name});
  }
  return write_aaf_marker_slot(f, comp, markers, aaf::StoredRational{static_cast<std::int32_t>(fps), 1});
}

std::size_t write_aaf_marker_slot(aaf::File& f, aaf::Object comp, const std::vector<AafMarker>& markers,
                                  aaf::StoredRational edit_rate) {
  if (markers.empty()) return 0;
  // Both parts must be positive, so 0/1 and 30/0 are rejected alike.
  if (edit_rate.num <= 0 || edit_rate.den <= 0) throw Error("The marker edit rate must be positive.");
  for (const AafMarker& m : markers) {
    // A zero length is kept; only a negative position or length is rejected.
    if (m.position < 0 || (m.length && *m.length < 0)) {
      throw Error("A marker cannot lie before the composition start or last less than nothing.");
    }
  }
  // The id starts at the floor and is raised past every readable SlotID. Slots 1, 2 and 1500 give
  // 1501; slots 1 and 2 only give 1000. Ids at or above the 32-bit maximum are ignored, so the new
  // id stays within 32 bits.
  std::int64_t slot_id = AAF_MARKER_SLOT_ID;
  for (const aaf::Object& slot : comp.objects("Slots")) {
    // A null slot, or one whose SlotID does not read, does not raise the id.
    const std::optional<std::int64_t> id = slot ? slot.get<std::int64_t>("SlotID") : std::nullopt;
    if (id && *id < std::numeric_limits<std::uint32_t>::max() && *id + 1 > slot_id) slot_id = *id + 1;
  }

  // Nothing is created before this point, so any throw above leaves `f` and `comp` unchanged.
  aaf::Object slot = f.make("EventMobSlot");
  slot.set("EditRate", edit_rate);
  slot.set("SlotID", slot_id);
  aaf::Object sequence = f.make("Sequence");
  sequence.set("DataDefinition", "DescriptiveMetadata");
  slot.set("Segment", sequence);
  for (const AafMarker& m : markers) {
    aaf::Object marker = f.make("DescriptiveMarker");
    marker.set("Position", m.position);
    if (m.length) marker.set("Length", *m.length);
    marker.set("Comment", m.comment);
    if (m.color) {
      marker.set("CommentMarkerColor", aaf::Value::Record{{"red", m.color->red}, {"green", m.color->green},
                                                          {"blue", m.color->blue}});
    }
    // Media Composer shows the owner from its attribute; the model's own
    // property is there for every other reader.
    if (!m.user.empty()) {
      marker.set("CommentMarkerUser", m.user);
      marker.set_tagged_value("CommentMarkerAttributeList", "_ATN_CRM_USER", m.user);
    }
    sequence.append("Components", marker);
  }
  // The slot joins the composition only once it holds every marker.
  comp.append("Slots", slot);
  return markers.size();
}

std::vector<TimelineMarker> read_aaf_markers(const std::filesystem::path& aaf_path) {
  // Opens the file and reuses the file overload; the open itself also runs inside at_boundary.
  return at_boundary([&] { return read_aaf_markers(aaf::File::open(aaf_path)); });
}

std::vector<TimelineMarker> read_aaf_markers(const aaf::File& f) {
  return at_boundary([&] { return read_markers(f); });
}

}  // namespace velmora
