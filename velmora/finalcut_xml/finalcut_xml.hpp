// FCPXML documents (.fcpxml) and bundles (.fcpxmld folders holding
// "Info.fcpxml"): reading one into the shared timeline model (audio tracks
// grouped by audio role or lane, picture clips, markers), writing one from
// planned tracks, and the text forms of FCPXML values (rational times,
// decibel levels, rate tokens, media URLs).
//
// Every function here is stateless and safe to call from any thread. The
// readers parse with pugixml, which expands no entities beyond the five XML
// ones and character references and never loads anything external.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/aaf_reader/aaf_reader.hpp"
#include "velmora/core/core.hpp"
#include "velmora/markers/markers.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora {

// ---------------------------------------------------------------------------
// Constants.

// Frame-rate key -> (frame duration as FCPXML time text, video format name),
// every row 1920 x 1080 progressive, in this order. "29.97df" shares the
// non-drop duration: drop-frame counting is the sequence's tcFormat.
struct FcpFormat {
  std::string_view key;
  std::string_view frame_duration;
  std::string_view name;
};
inline constexpr FcpFormat _FCP_FORMATS[] = {
    {"23.976", "1001/24000s", "FFVideoFormat1080p2398"}, {"24", "100/2400s", "FFVideoFormat1080p24"},
    {"25", "100/2500s", "FFVideoFormat1080p25"},         {"29.97df", "1001/30000s", "FFVideoFormat1080p2997"},
    {"30", "100/3000s", "FFVideoFormat1080p30"},         {"50", "100/5000s", "FFVideoFormat1080p50"},
    {"59.94", "1001/60000s", "FFVideoFormat1080p5994"},  {"60", "100/6000s", "FFVideoFormat1080p60"},
};
// The row of a frame-rate key; nullptr when the table has none.
const FcpFormat* fcp_format(std::string_view key);

// Sample rate in hertz -> FCPXML audioRate token.
inline constexpr std::pair<std::int64_t, std::string_view> _AUDIO_RATE_TOKENS[] = {
    {32000, "32k"}, {44100, "44.1k"}, {48000, "48k"}, {88200, "88.2k"},
    {96000, "96k"}, {176400, "176.4k"}, {192000, "192k"},
};

// The tcStart of every written sequence: one hour, in seconds.
inline constexpr std::int64_t TC_START = 3600;

// The level text written for silence (and for an absent or non-positive gain).
inline constexpr std::string_view _DB_SILENCE = "-96dB";

// ---------------------------------------------------------------------------
// Values.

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
// "file://" URL.
std::string _media_src(const std::filesystem::path& ap, bool bundle,
                       const std::optional<std::filesystem::path>& bundle_dir = {});

// The audio role token of a track name: lower-cased, every run of other than
// a-z and 0-9 made one "-", "-" stripped at both ends; `fallback` when that
// leaves nothing or begins with a digit.
std::string _role(std::string_view name, std::string_view fallback);

// ---------------------------------------------------------------------------
// Documents.

// The fixed sentence for input that is not well-formed XML.
inline constexpr std::string_view NOT_XML_SENTENCE =
    "This file isn't valid XML \u2014 it may be damaged or not a Premiere / Final Cut timeline export.";

// The document to parse for the chosen input: an existing folder is a bundle
// and gives its "Info.fcpxml", else its first "*.fcpxml" entry by code point
// (FatalInputError "No Info.fcpxml found inside the .fcpxmld bundle." when
// none); any other path is returned unchanged.
std::filesystem::path resolve_document(const std::filesystem::path& path);

// Parses a document. Error when it cannot be opened; FatalInputError with
// NOT_XML_SENTENCE when it is not well-formed XML.
pugi::xml_document parse_fcpxml(const std::filesystem::path& document);

// One media asset of a document.
struct AssetRecord {
  std::optional<std::string> path;  // local media path, absent when none named
  Rational start;                   // media time of the file's first sample
  bool has_audio = false;
  bool has_video = false;
  friend bool operator==(const AssetRecord&, const AssetRecord&) = default;
};
// Asset id (absent for an asset without one) -> record.
using AssetIndex = std::map<std::optional<std::string>, AssetRecord>;

// The assets of the root's first "resources" child (later ids replace
// earlier ones). FCPXML 1.2 documents keep their resources in the project:
// when the root has none, the first project's "resources" is read instead.
AssetIndex _resources(pugi::xml_node root, const std::optional<std::filesystem::path>& base_dir = {});

// The sequence to read: the first one that a project holds (compound clips
// in the resources hold sequences of their own and come first), else the
// first anywhere. FatalInputError "No <sequence> found in the FCPXML." when
// there is none.
pugi::xml_node _first_fcpxml_sequence(pugi::xml_node root);

// ---------------------------------------------------------------------------
// Reading.

// One audio clip found in a document: its lane (0 the primary storyline,
// below it negative), its audio role ("" when none) and the clip.
struct AudioEntry {
  std::int64_t lane = 0;
  std::string role;
  AafClip clip;
  friend bool operator==(const AudioEntry&, const AudioEntry&) = default;
};

// What one walk of a document finds, all on one timeline of exact seconds
// from the sequence's tcStart: audio entries and picture clips in walk order,
// markers sorted by time then name, and the number of disabled clips left out.
struct FcpxmlContent {
  std::vector<AudioEntry> audio;
  std::vector<AafClip> video;
  std::vector<TimelineMarker> markers;
  std::size_t disabled = 0;
};

// Reads the document (or bundle) at `path`. FatalInputError for the fixed
// sentences ("No <sequence> found in the FCPXML.", "No <spine> in the FCPXML
// sequence.", the bundle's and NOT_XML_SENTENCE) and for a lane that is not a
// whole number.
FcpxmlContent _read(const std::filesystem::path& path);

// The audio of the document as tracks: clips grouped by audio role (by lane
// when they have none), groups ordered by highest lane, overlaps that carry a
// matching fade-in folded into crossfades, other overlaps moved onto extra
// tracks "name (2)", .... When `notes` is given, "WARNING: " and "NOTE: "
// lines for the report are appended to it. FatalInputError "No audio clips
// found in the FCPXML." when there is no audible clip.
std::vector<TimelineTrack> read_fcpxml_timeline(const std::filesystem::path& path,
                                                std::vector<std::string>* notes = nullptr);

// The picture clips, sorted by start (stable); empty when there are none.
std::vector<AafClip> read_fcpxml_video(const std::filesystem::path& path);

// The markers, by time then name; empty when there are none.
std::vector<TimelineMarker> read_fcpxml_markers(const std::filesystem::path& path);

// ---------------------------------------------------------------------------
// Writing.

// Writes `c`'s level under the audio clip element `ac`: one adjust-volume
// with the static gain ("0dB" when a gain curve carries the level), the
// entry's fades and the curve as keyframes on the clip's source time axis
// (from "src0"/"dur0" when the entry has them, else from "src"/"dur"; before
// the media's start a keyframe is placed at 0). Nothing for a clip at unity
// without fades or curve. Counts are samples at `sr`.
void _write_adjust_volume(pugi::xml_node ac, const AlsClip& c, const PlanEntry& it, std::int64_t sr);

// Writes the FCPXML of planned tracks: a bundle (the folder `out_path`,
// created as needed, holding "Info.fcpxml", version 1.10) when `out_path`
// ends in ".fcpxmld" in any letter case, else the document `out_path`
// (version 1.9). One library, event "Velmora", project `seq_name` and a
// sequence at TC_START whose primary storyline holds the picture clips of
// `video_items` with gaps between them (one gap without them); every audio
// clip is connected to its first element on the track's two lanes with the
// track's audio role, and every marker sits in the storyline element its time
// falls in. `fps_str` chooses the video format (a key of _FCP_FORMATS, else
// "24"); counts are samples at `sr`. Media files are probed once each for
// channels and rate. An existing document there is replaced only once the
// new one is complete. Returns `out_path`. Throws Error when the folder or
// file cannot be written.
std::filesystem::path write_fcpxml(const std::filesystem::path& out_path, std::string_view seq_name,
                                   std::string_view fps_str, const std::vector<PlannedTrack>& tracks,
                                   const std::vector<TimelineMarker>& markers, std::int64_t sr = 48000,
                                   const TrackPlan& video_items = {});

}  // namespace velmora
