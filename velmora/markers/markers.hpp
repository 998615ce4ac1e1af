// Markers of a timeline and Live locators: reading a Live Set's locators,
// writing timeline markers into a set as new locators, and the pointee-id
// rule of a Live Set (which ids are in use and which is the next free one).
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "velmora/core/core.hpp"

namespace velmora {

// A Live locator as read from a set.
struct AlsLocator {
  double beats = 0.0;  // from the start of the song
  std::string name;    // empty when the locator has none
  std::string annotation;

  friend bool operator==(const AlsLocator&, const AlsLocator&) = default;
};

// A marker of a timeline.
struct TimelineMarker {
  Rational sec;      // from the start of the timeline, exact
  std::string name;  // empty when the marker has none

  friend bool operator==(const TimelineMarker&, const TimelineMarker&) = default;
};

// The set's locators sorted by beats (stable). Locators whose Time does not
// read as a finite number are left out; no locators container gives none.
std::vector<AlsLocator> read_als_locators(pugi::xml_node root);

// Writes the markers as new locators, sorted by time (stable), at
// sec * bpm / 60 beats with the tempo limited to a denominator of 1000000.
// Unnamed markers are named "Marker " and their 1-based place. With
// `replace` the set's locators are removed first. New locators take fresh
// pointee ids from _next_pointee_id and NextPointeeId is moved past them.
// Returns the number written; 0, and the set unchanged, when it has no
// Locators element. Throws Error, before changing anything, for a tempo that
// is not finite or when the pointee ids would run beyond 64 bits.
std::size_t write_als_locators(pugi::xml_node root, const std::vector<TimelineMarker>& markers_sec, double bpm,
                               bool replace = true);

// The element that holds the Locator elements: the inner of two nested
// Locators elements, else the first Locators element; empty when none.
pugi::xml_node _locators_container(pugi::xml_node root);

// The next free pointee id: the greatest of 1, every whole-number Id of the
// tree plus one and the whole-number NextPointeeId value; Ids beyond 64 bits
// are ignored. Also the first NextPointeeId element, or an empty node.
std::pair<std::int64_t, pugi::xml_node> _next_pointee_id(pugi::xml_node root);

}  // namespace velmora
