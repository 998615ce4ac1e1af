// Live Set to Premiere XML and FCPXML: a Live Set's audible tracks are
// planned with the AAF export's track planner, their media optionally
// collected beside the output (or into an FCPXML bundle), the set's
// locators become sequence markers, and the Premiere XML writer or the
// FCPXML writer puts it all on disk. Every position on the way is whole
// samples at SR (48000 Hz).
#pragma once

#include "velmora_xml_export_export.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/live_set/live_set.hpp"
#include "velmora/timeline/timeline.hpp"

namespace velmora {

// The format keys set_export_to_xml accepts, in this order.
inline constexpr std::array<std::string_view, 2> XML_TARGETS = {"premiere-xml", "fcpxml"};

// Exports the Live Set at `als_path` to `out_path`: Premiere XML for `fmt`
// "premiere-xml"; FCPXML for "fcpxml", a bundle folder when `out_path` ends
// in ".fcpxmld" (any letter case). The sequence's timecode starts where the
// timeline the set was imported from started (its start read at the rate in
// force), else at 01:00:00:00. With `collect_media` every referenced file is
// copied into "<stem> Media" beside the output, or "Media" in a bundle; an
// existing folder is used as it is and nothing in it is replaced.
//
// `options.bpm` absent or 0 takes the set's tempo, or 120 when it has none;
// `options.target` is not read. The frame rate as imported is the rate of
// the timeline the set was imported from where the format carries it, else
// 24; a rate the format cannot carry (FPS_NONE, 120 in FCPXML) falls back
// with a NOTE.
//
// Progress, warnings and the summary go through emit() and into the report
// "<stem> Report.txt" beside the output; returns the number of clips
// delivered on sound tracks. Throws FatalInputError "Unknown XML export
// format: <fmt>", one naming the output when it is the Live Set itself
// (under any of its names) and one naming the output's folder when it does
// not exist, before anything is read; the Live Set loader's errors pass
// unchanged before anything is written. When a writer fails, its error
// passes after the copies, the media folder and the bundle folder that this
// call created are removed again; what existed before stays untouched.
VELMORA_XML_EXPORT_EXPORT std::int64_t set_export_to_xml(const std::filesystem::path& als_path, const std::filesystem::path& out_path,
                               std::string_view fmt, const ExportOptions& options = {});

}  // namespace velmora
