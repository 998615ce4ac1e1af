#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "velmora/live_set/live_set.hpp"
#include "velmora/markers/markers.hpp"

namespace velmora {

namespace {

constexpr std::int64_t kMaxId = std::numeric_limits<std::int64_t>::max();

// Raises `candidate` past every whole-number Id in the subtree of `el` (the
// element itself included), leaving out the direct Locator children of
// `skipped_container` with everything below them.
void raise_past_ids(pugi::xml_node el, pugi::xml_node skipped_container, std::int64_t& candidate) {
  for (pugi::xml_node n = el; n;) {
    const bool skipped =
        skipped_container && n.parent() == skipped_container && std::string_view(n.name()) == "Locator";
    if (!skipped && n.type() == pugi::node_element) {
      if (const pugi::xml_attribute id = n.attribute("Id")) {
        // Ids beyond 64 bits, and the one id whose successor is, cannot be
        // counted past; they are ignored rather than wrapped.
        const std::optional<std::int64_t> value = parse_whole(id.value());
        if (value && *value < kMaxId && *value + 1 > candidate) candidate = *value + 1;
      }
    }
    if (!skipped && n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != el && !n.next_sibling()) n = n.parent();
    if (n == el) break;
    n = n.next_sibling();
  }
}

std::pair<std::int64_t, pugi::xml_node> next_pointee_id(pugi::xml_node root, pugi::xml_node skipped_container,
                                                        std::int64_t candidate = 1) {
  raise_past_ids(root, skipped_container, candidate);
  const pugi::xml_node counter = find_path(root, ".//NextPointeeId");
  if (const pugi::xml_attribute value_attr = counter.attribute("Value")) {
    const std::optional<std::int64_t> value = parse_whole(value_attr.value());
    if (value && *value > candidate) candidate = *value;
  }
  return {candidate, counter};
}

void add_value_child(pugi::xml_node parent, const char* tag, const std::string& value) {
  parent.append_child(tag).append_attribute("Value").set_value(value.c_str());
}

}  // namespace

pugi::xml_node locators_container(pugi::xml_node root) {
  const pugi::xml_node outer = find_path(root, ".//Locators");
  if (!outer) return {};
  const pugi::xml_node inner = outer.child("Locators");
  return inner ? inner : outer;
}

std::pair<std::int64_t, pugi::xml_node> next_pointee_id(pugi::xml_node root) { return next_pointee_id(root, {}); }

std::vector<AlsLocator> read_als_locators(pugi::xml_node root) {
  std::vector<AlsLocator> locators;
  const pugi::xml_node container = locators_container(root);
  for (const pugi::xml_node locator : container.children("Locator")) {
    const std::optional<std::string> time = get_val(locator, "Time");
    if (!time) continue;
    const std::optional<double> beats = parse_real(*time);
    // A time that is not finite cannot be placed (nor ordered).
    if (!beats || !std::isfinite(*beats)) continue;
    locators.push_back({*beats, get_val(locator, "Name").value_or(""), get_val(locator, "Annotation").value_or("")});
  }
  std::stable_sort(locators.begin(), locators.end(),
                   [](const AlsLocator& a, const AlsLocator& b) { return a.beats < b.beats; });
  return locators;
}

std::size_t write_als_locators(pugi::xml_node root, const std::vector<TimelineMarker>& markers_sec, double bpm,
                               bool replace, std::int64_t least_free_id) {
  if (!std::isfinite(bpm)) throw Error("The tempo for the locators is not a finite number.");
  pugi::xml_node container = locators_container(root);
  if (!container) return 0;

  // Everything that can fail is settled before the set is touched: the next
  // free id as it will be once the old locators are gone, and room for the
  // new ids within 64 bits.
  auto [next_id, counter] =
      next_pointee_id(root, replace ? container : pugi::xml_node{}, std::clamp<std::int64_t>(least_free_id, 1, kMaxId));
  if (static_cast<std::uint64_t>(kMaxId - next_id) < markers_sec.size()) {
    throw Error("The Live Set has no free pointee ids left for its locators.");
  }

  std::vector<const TimelineMarker*> sorted;
  sorted.reserve(markers_sec.size());
  for (const TimelineMarker& marker : markers_sec) sorted.push_back(&marker);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TimelineMarker* a, const TimelineMarker* b) { return a->sec < b->sec; });
  // The tempo as the set's other conversions take it: the closest fraction
  // with a denominator of at most 1000000 (a tempo of 90.1 is exactly 901/10).
  const Rational beats_per_minute = Rational::from_double(bpm).limit_denominator(MAX_RATE_DENOMINATOR);

  if (replace) {
    while (const pugi::xml_node old = container.child("Locator")) container.remove_child(old);
  }
  std::size_t place = 0;
  for (const TimelineMarker* marker : sorted) {
    ++place;
    pugi::xml_node locator = container.append_child("Locator");
    locator.append_attribute("Id").set_value(std::to_string(next_id++).c_str());
    add_value_child(locator, "LomId", "0");
    add_value_child(locator, "Time", fmt_beats(marker->sec * beats_per_minute / Rational(60)));
    add_value_child(locator, "Name", marker->name.empty() ? "Marker " + std::to_string(place) : marker->name);
    add_value_child(locator, "Annotation", "");
    add_value_child(locator, "IsSongStart", "false");
  }
  if (counter) {
    pugi::xml_attribute value = counter.attribute("Value");
    if (!value) value = counter.append_attribute("Value");
    value.set_value(std::to_string(next_id).c_str());
  }
  return sorted.size();
}

}  // namespace velmora
