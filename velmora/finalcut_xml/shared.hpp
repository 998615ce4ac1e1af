// Not part of the public surface: the value, document and writing helpers of
// the FCPXML library, shared with the XML exporter (the role token) and the
// tests.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/core/core.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"

namespace velmora {

// The video formats an FCPXML export writes (fcp_format), by frame rate, in
// this order.
inline constexpr FcpFormat _FCP_FORMATS[] = {
    {24, true, "1001/24000s", "FFVideoFormat1080p2398"}, {24, false, "100/2400s", "FFVideoFormat1080p24"},
    {25, false, "100/2500s", "FFVideoFormat1080p25"},    {30, true, "1001/30000s", "FFVideoFormat1080p2997"},
    {30, false, "100/3000s", "FFVideoFormat1080p30"},    {50, false, "100/5000s", "FFVideoFormat1080p50"},
    {60, true, "1001/60000s", "FFVideoFormat1080p5994"}, {60, false, "100/6000s", "FFVideoFormat1080p60"},
};

// Sample rate in hertz -> FCPXML audioRate token.
inline constexpr std::pair<std::int64_t, std::string_view> _AUDIO_RATE_TOKENS[] = {
    {32000, "32k"}, {44100, "44.1k"}, {48000, "48k"}, {88200, "88.2k"},
    {96000, "96k"}, {176400, "176.4k"}, {192000, "192k"},
};

// The level text written for silence (and for an absent or non-positive gain).
inline constexpr std::string_view _DB_SILENCE = "-96dB";

// Exact seconds as FCPXML time text: "1001/24000s", or "3600s" when whole.
std::string _rt(const Rational& value);

// FCPXML time text ("1001/24000s", "3600s", "1.5s", "1e3s") as exact seconds.
// Blanks around the text and any number of trailing "s" are allowed; empty,
// absent or unreadable text (and a zero denominator) gives `default_value`.
// Decimal exponents beyond +-1000 count as unreadable: no real time needs
// them, and they would cost memory out of all proportion to the text.
Rational _parse_rt(std::optional<std::string_view> txt, const Rational& default_value = Rational(0));

// A level text ("-6dB", " +3.5 db", "-6dB (note)") as a linear gain, or
// absent for absent or empty text, text that does not begin with a number
// and "dB", a number that does not read, and a level that is not finite.
std::optional<double> _db_to_gain(std::optional<std::string_view> txt);

// A linear gain as level text with four significant digits ("0dB",
// "-6.021dB"); _DB_SILENCE for an absent, zero or negative gain, and "0dB"
// for gains within 1e-9 of unity (which would print as "-4.343e-09dB").
std::string _gain_to_db(std::optional<double> gain);

// The audioRate token of a sample rate ("44.1k"); a rate without a token is
// written as its whole number; absent gives "48k".
std::string _rate_token(std::optional<double> hz);
// As above for a rate given as text: a whole number, else "48k".
std::string _rate_token(std::string_view hz);

// The local file path an asset's media names (its first media-rep's src, or
// the asset's own src), percent-decoded; a relative reference is joined to
// `base_dir` when one is given and normalised. Absent when there is none.
std::optional<std::string> _asset_path(pugi::xml_node asset, const std::optional<std::filesystem::path>& base_dir = {});

// The src of a written media-rep: the percent-encoded path relative to
// `bundle_dir` for a file inside the bundle being written, else a
// "file://" URL ("file://server/share/a.wav" for a network path).
std::string _media_src(const std::filesystem::path& ap, bool bundle,
                       const std::optional<std::filesystem::path>& bundle_dir = {});

// The assets of the root's first "resources" child (later ids replace
// earlier ones). FCPXML 1.2 documents keep their resources in the project:
// when the root has none, the first project's "resources" is read instead.
AssetIndex _resources(pugi::xml_node root, const std::optional<std::filesystem::path>& base_dir = {});

// The sequence to read: the first one that a project holds (compound clips
// in the resources hold sequences of their own and come first), else the
// first anywhere. FatalInputError "No <sequence> found in the FCPXML." when
// there is none.
pugi::xml_node _first_fcpxml_sequence(pugi::xml_node root);

// The start of `sequence` (see read_fcpxml_origin), its format looked up
// in the resources of `root` (those of its first project for FCPXML 1.2).
std::optional<TimelineOrigin> _sequence_origin(pugi::xml_node root, pugi::xml_node sequence);

// Reads the document (or bundle) at `path`, the contents of synchronized,
// compound and multicam clips included. FatalInputError, after the name of
// the document (or bundle) and ": ", for the fixed sentences ("No <sequence>
// found in the FCPXML.", "No <spine> in the FCPXML sequence.", the bundle's
// and NOT_XML_SENTENCE), for a lane that is not a whole number, for nesting
// too deep, a compound clip that holds itself and compound clips that use one
// another too often.
FcpxmlContent _read(const std::filesystem::path& path);

// Writes `c`'s level under the audio clip element `ac`: one adjust-volume
// with the static gain ("0dB" when a gain curve carries the level), the
// entry's fades and the curve as keyframes on the clip's source time axis
// (from src_before_move/dur_before_move when the entry has them, else from
// src/dur; before the media's start a keyframe is placed at 0). Nothing for
// a clip at unity without fades or curve. Counts are samples at `sr`.
void _write_adjust_volume(pugi::xml_node ac, const DeliveredClip& c, const PlanEntry& it, std::int64_t sr);

}  // namespace velmora
