/*
 * Reads and writes the volume and pan automation of a Live track. The Id of the track's Mixer
 * Volume or Pan AutomationTarget links it to the AutomationEnvelope whose EnvelopeTarget/PointeeId
 * equals that Id. Reading returns the FloatEvents of the first matching envelope that has a
 * readable event, sorted by time, with the init event left untimed. Writing appends a new
 * envelope: an init event, then the sorted points. sample_envelope interpolates between read
 * points, and envelope_points_in_range cuts them to a beat range.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "velmora/live_set/live_set.hpp"
#include "velmora/mixer/internal.hpp"
#include "velmora/mixer/mixer.hpp"

namespace velmora {

namespace {

// Paths are searched from the track element.
constexpr std::string_view kVolumeTarget = ".//DeviceChain/Mixer/Volume/AutomationTarget";
constexpr std::string_view kPanTarget = ".//DeviceChain/Mixer/Pan/AutomationTarget";

std::optional<std::string> target_id(pugi::xml_node track, std::string_view target_path) {
  const pugi::xml_attribute id = find_path(track, target_path).attribute("Id");
  // Without a target Id nothing links the track to an envelope, so both reading and writing stop
  // early.
  if (!id) return std::nullopt;
  return std::string(id.value());
}

std::vector<EnvelopePoint> read_events(pugi::xml_node envelope) {
  std::vector<EnvelopePoint> points;
  for (const pugi::xml_node event : find_all_path(envelope, ".//FloatEvent")) {
    const pugi::xml_attribute time_attr = event.attribute("Time");
    const pugi::xml_attribute value_attr = event.attribute("Value");
    if (!time_attr || !value_attr) continue;
    const std::optional<double> time = parse_real(time_attr.value());
    if (!time) continue;
    const std::optional<double> value = parse_real(value_attr.value());
    if (!value) continue;
    // A time that is not finite has no place on the timeline and would break
    // the ordering below.
    if (!std::isfinite(*time)) continue;
    // A time at or below INIT_SENTINEL marks the init event, the value held before the first timed
    // point; it is kept untimed.
    if (*time <= static_cast<double>(INIT_SENTINEL)) {
      points.push_back({std::nullopt, *value});
    } else {
      points.push_back({*time, *value});
    }
  }
  // Untimed first; a step (two events at one time) keeps its document order.
  std::stable_sort(points.begin(), points.end(), [](const EnvelopePoint& a, const EnvelopePoint& b) {
    // Untimed points take a key of -1e18, so they sort ahead of every ordinary time.
    return a.beats.value_or(-1.0e18) < b.beats.value_or(-1.0e18);
  });
  return points;
}

std::optional<std::vector<EnvelopePoint>> read_envelope(pugi::xml_node track, const std::optional<std::string>& target) {
  if (!target) return std::nullopt;
  const pugi::xml_node envelopes = track.child("AutomationEnvelopes");
  if (!envelopes) return std::nullopt;
  // Every AutomationEnvelope below AutomationEnvelopes is searched in document order; the first
  // match with a readable event wins.
  for (const pugi::xml_node envelope : find_all_path(envelopes, ".//AutomationEnvelope")) {
    const std::optional<std::string> pointee = get_val(envelope, ".//EnvelopeTarget/PointeeId");
    if (!pointee || *pointee != *target) continue;
    std::vector<EnvelopePoint> points = read_events(envelope);
    // An envelope without a readable event leaves the word to a later one.
    if (!points.empty()) return points;
  }
  // No match and matches with no readable event both give nullopt.
  return std::nullopt;
}

void add_value_child(pugi::xml_node parent, const char* tag, const std::string& value) {
  parent.append_child(tag).append_attribute("Value").set_value(value.c_str());
}

void add_event(pugi::xml_node events, std::size_t id, const std::string& time, const std::string& value) {
  pugi::xml_node event = events.append_child("FloatEvent");
  event.append_attribute("Id").set_value(std::to_string(id).c_str());
  event.append_attribute("Time").set_value(time.c_str());
  event.append_attribute("Value").set_value(value.c_str());
}

std::size_t write_envelope(pugi::xml_node track, const std::optional<std::string>& target,
                           const std::vector<std::pair<double, double>>& points_beats) {
  // Points that cannot be placed or rendered as numbers are left out before
  // anything is sorted or written, so a bad point never leaves half an
  // envelope behind.
  std::vector<std::pair<double, double>> points;
  points.reserve(points_beats.size());
  for (const auto& point : points_beats) {
    if (std::isfinite(point.first) && std::isfinite(point.second)) points.push_back(point);
  }
  // This check comes after filtering, so input with no finite point writes nothing and returns 0.
  if (points.empty() || !target) return 0;
  pugi::xml_node automation_envelopes = track.child("AutomationEnvelopes");
  // The track must already have AutomationEnvelopes; only the Envelopes list inside it is created
  // when missing.
  if (!automation_envelopes) return 0;

  pugi::xml_node list = automation_envelopes.child("Envelopes");
  if (!list) list = automation_envelopes.append_child("Envelopes");
  pugi::xml_node envelope = list.append_child("AutomationEnvelope");
  std::size_t envelope_count = 0;
  for (pugi::xml_node sibling = list.child("AutomationEnvelope"); sibling;
       sibling = sibling.next_sibling("AutomationEnvelope")) {
    ++envelope_count;
  }
  // The count includes the envelope just appended, so with two envelopes already present the new
  // Id is 2; the count is at least 1, so the Id never wraps.
  envelope.append_attribute("Id").set_value(std::to_string(envelope_count - 1).c_str());
  add_value_child(envelope.append_child("EnvelopeTarget"), "PointeeId", *target);
  pugi::xml_node automation = envelope.append_child("Automation");
  pugi::xml_node events = automation.append_child("Events");

  // By time only, points at one time in the caller's order: a step down
  // written as (t, high), (t, low) stays a step down.
  std::stable_sort(points.begin(), points.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Event 0 is the init event and carries the value of the earliest point: from points (8, 0.5)
  // and (4, 0.2) it takes 0.2.
  add_event(events, 0, std::to_string(INIT_SENTINEL), fmt_beats(points.front().second));
  std::size_t id = 1;
  // Ids run from 1; the returned count leaves out the init event.
  for (const auto& [beats, value] : points) add_event(events, id++, fmt_beats(beats), fmt_beats(value));

  pugi::xml_node view_state = automation.append_child("AutomationTransformViewState");
  add_value_child(view_state, "IsTransformPending", "false");
  view_state.append_child("TimeAndValueTransforms");
  return points.size();
}

}  // namespace

std::optional<std::string> _volume_target_id(pugi::xml_node track) { return target_id(track, kVolumeTarget); }

std::optional<std::string> _pan_target_id(pugi::xml_node track) { return target_id(track, kPanTarget); }

std::optional<std::vector<EnvelopePoint>> read_volume_envelope(pugi::xml_node track) {
  return read_envelope(track, _volume_target_id(track));
}

std::optional<std::vector<EnvelopePoint>> read_pan_envelope(pugi::xml_node track) {
  return read_envelope(track, _pan_target_id(track));
}

double sample_envelope(const std::vector<EnvelopePoint>& points, double beats, std::string_view side) {
  // With no points the envelope leaves its parameter unscaled at 1.0.
  if (points.empty()) return 1.0;
  // Other sides take the first point at a step's time. For (0, 0), (4, 1), (4, 0.5) at beat 4,
  // "right" gives 0.5, while any other side interpolates with a fraction of 1 and gives 1.
  if (side == "right") {
    // At a step the value after it: the last point at exactly this time.
    for (auto it = points.rbegin(); it != points.rend(); ++it) {
      if (it->beats && *it->beats == beats) return it->value;
    }
  }
  std::optional<double> prev_time;
  double prev_value = points.front().value;
  for (const EnvelopePoint& point : points) {
    // Untimed points set the value held until the first timed point.
    if (!point.beats) {
      prev_value = point.value;
      continue;
    }
    const double time = *point.beats;
    if (time < beats) {
      prev_time = time;
      prev_value = point.value;
      continue;
    }
    // Before the first timed point the held value applies; at its time, its own value. With an
    // init value of 0.3 and a first point at (2, 0.8), beat 1 gives 0.3 and beat 2 gives 0.8.
    if (!prev_time) return time == beats ? point.value : prev_value;
    // Linear: between (0, 0) and (4, 1), beat 1 gives 0.25.
    const double frac = (beats - *prev_time) / (time - *prev_time);
    return prev_value + (point.value - prev_value) * frac;
  }
  // Past the last point its value holds.
  return prev_value;
}

std::vector<EnvelopePoint> envelope_points_in_range(const std::vector<EnvelopePoint>& points, double b0, double b1) {
  std::vector<EnvelopePoint> inside;
  for (const EnvelopePoint& point : points) {
    // Both bounds are inclusive; untimed points are always left out.
    if (point.beats && b0 <= *point.beats && *point.beats <= b1) inside.push_back(point);
  }
  return inside;
}

std::size_t write_volume_envelope(pugi::xml_node track, const std::vector<std::pair<double, double>>& points_beats) {
  return write_envelope(track, _volume_target_id(track), points_beats);
}

std::size_t write_pan_envelope(pugi::xml_node track, const std::vector<std::pair<double, double>>& points_beats) {
  return write_envelope(track, _pan_target_id(track), points_beats);
}

}  // namespace velmora
