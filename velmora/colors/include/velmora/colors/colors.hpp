// Track and clip colours: collected from a Live Set, carried through an AAF
// file as a JSON record that only Velmora reads back, and applied to the
// tracks and clips of a new set. A colour is Live's colour value as text,
// copied and never interpreted.
#pragma once

#include "velmora_colors_export.h"

#include <pugixml.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora {

// Name of the composition's user comment that holds the colour record.
inline constexpr const char* COLORS_KEY = "velmora:colors";

// The colour table. Positions are the only link to tracks and clips; "0"
// stands for a missing colour (and for Live's colour 0).
struct VELMORA_COLORS_EXPORT ColorData {
  std::vector<std::string> tracks;              // one per track
  std::vector<std::vector<std::string>> clips;  // per track, one per clip

  friend bool operator==(const ColorData&, const ColorData&) = default;
};

// A track's element and its clips' elements, all the colour table reads.
struct VELMORA_COLORS_EXPORT ColorSource {
  pugi::xml_node track;
  std::vector<pugi::xml_node> clips;
};
// The colours of the tracks and of their clips, "0" where the Color child or
// its Value is missing; none when not one track or clip of the list has a
// colour (a present "0" counts as a colour).
VELMORA_COLORS_EXPORT std::optional<ColorData> collect_element_colors(const std::vector<ColorSource>& tracks);

// The record as stored: compact JSON, "tracks" before "clips", every
// character outside ASCII as a \u escape, e.g.
// {"tracks":["16","0"],"clips":[["16","0"],[]]}.
VELMORA_COLORS_EXPORT std::string colors_to_json(const ColorData& data);

// The length in bytes of colors_to_json(data), without building the text
// when every colour is plain printable ASCII (the record of a large session
// runs to megabytes and is only measured when it cannot be stored).
VELMORA_COLORS_EXPORT std::size_t colors_json_size(const ColorData& data);

// The table of a stored record; none for text that is not JSON or a record
// of another shape. Colours written as whole numbers read as their decimal
// text. Never throws.
VELMORA_COLORS_EXPORT std::optional<ColorData> colors_from_json(std::string_view text);

// Stores the table as the user comment COLORS_KEY of the composition `comp`
// (replacing an earlier one of that name). The AAF library's errors pass.
VELMORA_COLORS_EXPORT void write_colors_comment(aaf::Object comp, const ColorData& data);

// The colour record of the file's chosen composition (the one the timeline
// and marker readers take); none when the file cannot be read, the comment
// is absent or empty, or the record is not a colour table. A damaged file
// never makes it throw (running out of memory still does).
VELMORA_COLORS_EXPORT std::optional<ColorData> read_colors_comment(const std::filesystem::path& aaf_path);
// The same over a file the caller has opened.
VELMORA_COLORS_EXPORT std::optional<ColorData> read_colors_comment(const aaf::File& file);

// Sets the Value of the element's direct Color child; false, and nothing
// created, when there is no Color child. A whole number is written as its
// decimal text.
VELMORA_COLORS_EXPORT bool apply_track_color(pugi::xml_node track_el, std::string_view color);
VELMORA_COLORS_EXPORT bool apply_track_color(pugi::xml_node track_el, long long color);
VELMORA_COLORS_EXPORT bool apply_clip_color(pugi::xml_node clip_el, std::string_view color);
VELMORA_COLORS_EXPORT bool apply_clip_color(pugi::xml_node clip_el, long long color);

}  // namespace velmora
