// Markers of a timeline and Live locators: reading a Live Set's locators,
// writing timeline markers into a set as new locators, the pointee-id rule of
// a Live Set (which ids are in use and which is the next free one), and the
// marker slot of an AAF composition, written and read.
#pragma once

#include "velmora_markers_export.h"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "velmora/core/core.hpp"
#include "velmora/live_set/live_set.hpp"
#include "velmora/timeline/timeline.hpp"

namespace velmora {

// A Live locator as read from a set.
struct VELMORA_MARKERS_EXPORT AlsLocator {
  double beats = 0.0;  // from the start of the song
  std::string name;    // empty when the locator has none
  std::string annotation;

  friend bool operator==(const AlsLocator&, const AlsLocator&) = default;
};

// The set's locators sorted by beats (stable). Locators whose Time does not
// read as a finite number are left out; no locators container gives none.
VELMORA_MARKERS_EXPORT std::vector<AlsLocator> read_als_locators(pugi::xml_node root);

// Writes the markers as new locators, sorted by time (stable), at
// sec * bpm / 60 beats with the tempo limited to a denominator of 1000000.
// Unnamed markers are named "Marker " and their 1-based place. With
// `replace` the set's locators are removed first. New locators take fresh
// pointee ids from next_pointee_id and NextPointeeId is moved past them.
// Returns the number written; 0, and the set unchanged, when it has no
// Locators element. Throws Error, before changing anything, for a tempo that
// is not finite or when the pointee ids would run beyond 64 bits.
// `least_free_id` counts ids of elements that will be saved beside the tree
// rather than in it (copies written as text): the new ids start at it or
// later.
VELMORA_MARKERS_EXPORT std::size_t write_als_locators(pugi::xml_node root, const std::vector<TimelineMarker>& markers_sec, double bpm,
                               bool replace = true, std::int64_t least_free_id = 1);

// ---------------------------------------------------------------------------
// AAF markers.

// The lowest slot id of the marker slot of a written composition.
inline constexpr std::int64_t AAF_MARKER_SLOT_ID = 1000;

// The composition the readers of an AAF file take is the timeline reader's:
// choose_composition (velmora/aaf_reader/aaf_reader.hpp).

// Appends to `comp` (a composition being built in `f`) one EventMobSlot at
// `fps` edit units per second, with a slot id above every slot of `comp` and
// at least AAF_MARKER_SLOT_ID, holding a DescriptiveMetadata Sequence of one
// DescriptiveMarker per locator, in the given order: Position is the
// locator's beats at `bpm` in whole edit units (beats_to_frames), Comment its
// name or "Marker " and its 1-based place. Returns the number of markers; 0,
// and nothing created, for no locators. Throws Error, before creating
// anything, for an edit rate that is not positive or beyond 32 bits and for
// positions beats_to_frames rejects.
VELMORA_MARKERS_EXPORT std::size_t write_aaf_markers(aaf::File& f, aaf::Object comp, const std::vector<AlsLocator>& locators, double bpm,
                              std::int64_t fps);
// The same with each locator placed through the set's tempo map.
VELMORA_MARKERS_EXPORT std::size_t write_aaf_markers(aaf::File& f, aaf::Object comp, const std::vector<AlsLocator>& locators,
                              const TempoMap& tempo, std::int64_t fps);

// A marker placed in edit units, with what editors show of it beyond its
// comment.
struct VELMORA_MARKERS_EXPORT MarkerColor {
  std::uint16_t red = 0, green = 0, blue = 0;
  friend bool operator==(const MarkerColor&, const MarkerColor&) = default;
};
struct VELMORA_MARKERS_EXPORT AafMarker {
  std::int64_t position = 0;             // edit units from the composition start
  std::optional<std::int64_t> length{};  // edit units; none for a point marker
  std::string comment{};
  std::optional<MarkerColor> color{};
  std::string user{};  // who made the comment; empty for none
};

// Appends to `comp` one EventMobSlot at `edit_rate` (slot id as
// write_aaf_markers gives it) holding one DescriptiveMarker per marker, in
// the given order. Returns the number of markers; 0, and nothing created, for
// none. Throws Error, before creating anything, for an edit rate that is not
// positive or a negative position or length.
VELMORA_MARKERS_EXPORT std::size_t write_aaf_marker_slot(aaf::File& f, aaf::Object comp, const std::vector<AafMarker>& markers,
                                  aaf::StoredRational edit_rate);

// The markers (DescriptiveMarker, CommentMarker, Event) of the event slots of
// the chosen composition, at Position / edit rate seconds, sorted by time
// (stable: slot order, then component order). An edit rate that does not
// read, or is not positive, counts as 25; a marker whose Position does not
// read is left out. Empty when the file has no composition. A file that
// cannot be opened or read ends the call with the AAF layer's sentence
// (FatalInputError for a damaged file, else Error).
VELMORA_MARKERS_EXPORT std::vector<TimelineMarker> read_aaf_markers(const std::filesystem::path& aaf_path);
// The same over a file the caller has opened.
VELMORA_MARKERS_EXPORT std::vector<TimelineMarker> read_aaf_markers(const aaf::File& file);

// The element that holds the Locator elements of a Live Set: the inner of two
// nested Locators elements, else the first Locators element; empty when none.
VELMORA_MARKERS_EXPORT pugi::xml_node locators_container(pugi::xml_node root);

// The next free pointee id of a Live Set: the greatest of 1, every
// whole-number Id of the tree plus one and the whole-number NextPointeeId
// value; Ids beyond 64 bits are ignored. Also the first NextPointeeId
// element, or an empty node. The import numbers the elements it adds from it.
VELMORA_MARKERS_EXPORT std::pair<std::int64_t, pugi::xml_node> next_pointee_id(pugi::xml_node root);

}  // namespace velmora
