// Track and clip colours: collected from a Live Set, carried through an AAF
// file as a JSON record that only Velmora reads back, and applied to the
// tracks and clips of a new set. A colour is Live's colour value as text,
// copied and never interpreted.
#pragma once

#include <pugixml.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/live_set/live_set.hpp"

namespace velmora {

// Name of the composition's user comment that holds the colour record.
inline constexpr const char* COLORS_KEY = "velmora:colors";

// The colour table. Positions are the only link to tracks and clips; "0"
// stands for a missing colour (and for Live's colour 0).
struct ColorData {
  std::vector<std::string> tracks;              // one per track
  std::vector<std::vector<std::string>> clips;  // per track, one per clip

  friend bool operator==(const ColorData&, const ColorData&) = default;
};

// The colours of the tracks and of their clips (`el` of each clip), "0"
// where the Color child or its Value is missing; none when not one track or
// clip of the list has a colour (a present "0" counts as a colour).
std::optional<ColorData> collect_colors(const std::vector<SessionTrack>& tracks);

// The record as stored: compact JSON, "tracks" before "clips", every
// character outside ASCII as a \u escape, e.g.
// {"tracks":["16","0"],"clips":[["16","0"],[]]}.
std::string colors_to_json(const ColorData& data);

// The table of a stored record; none for text that is not JSON or a record
// of another shape. Colours written as whole numbers read as their decimal
// text. Never throws.
std::optional<ColorData> colors_from_json(std::string_view text);

// Sets the Value of the element's direct Color child; false, and nothing
// created, when there is no Color child. A whole number is written as its
// decimal text.
bool apply_track_color(pugi::xml_node track_el, std::string_view color);
bool apply_track_color(pugi::xml_node track_el, long long color);
bool apply_clip_color(pugi::xml_node clip_el, std::string_view color);
bool apply_clip_color(pugi::xml_node clip_el, long long color);

}  // namespace velmora
