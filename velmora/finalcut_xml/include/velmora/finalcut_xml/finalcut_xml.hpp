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

#include "velmora_finalcut_xml_export.h"

#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/core.hpp"
#include "velmora/timeline/timeline.hpp"

namespace velmora {

// ---------------------------------------------------------------------------
// Constants.

// A video format an FCPXML export writes, for a frame rate (timebase, NTSC):
// frame duration as FCPXML time text and format name, 1920 x 1080
// progressive. Final Cut has none at 120 fps. Drop-frame counting is the
// sequence's tcFormat, not a format of its own: 29.97 fps drop-frame takes
// the 29.97 format.
struct VELMORA_FINALCUT_XML_EXPORT FcpFormat {
  std::int64_t timebase = 0;
  bool ntsc = false;
  std::string_view frame_duration;
  std::string_view name;
};
// The format of a timecode rate (its timebase and NTSC, either counting);
// nullptr for a rate without a format.
VELMORA_FINALCUT_XML_EXPORT const FcpFormat* fcp_format(const TimecodeRate& rate);

// ---------------------------------------------------------------------------
// Documents.

// The fixed sentence for input that is not well-formed XML.
inline constexpr std::string_view NOT_XML_SENTENCE =
    "This file isn't valid XML \u2014 it may be damaged or not a Premiere / Final Cut timeline export.";

// The document to parse for the chosen input: an existing folder is a bundle
// and gives its "Info.fcpxml", else its first "*.fcpxml" entry by code point
// (FatalInputError "<bundle>: No Info.fcpxml found inside the .fcpxmld
// bundle." when none); any other path is returned unchanged.
VELMORA_FINALCUT_XML_EXPORT std::filesystem::path resolve_document(const std::filesystem::path& path);

// Parses a document. Error when it cannot be opened; FatalInputError
// "<document>: " NOT_XML_SENTENCE when it is not well-formed XML.
VELMORA_FINALCUT_XML_EXPORT pugi::xml_document parse_fcpxml(const std::filesystem::path& document);

// One media asset of a document.
struct VELMORA_FINALCUT_XML_EXPORT AssetRecord {
  std::optional<std::string> path;  // local media path, absent when none named
  Rational start;                   // media time of the file's first sample
  bool has_audio = false;
  bool has_video = false;
  friend bool operator==(const AssetRecord&, const AssetRecord&) = default;
};
// Asset id (absent for an asset without one) -> record.
using AssetIndex = std::map<std::optional<std::string>, AssetRecord>;

// ---------------------------------------------------------------------------
// Reading.

// One audio clip found in a document: its lane (0 the primary storyline,
// below it negative), its audio role ("" when none) and the clip.
struct VELMORA_FINALCUT_XML_EXPORT AudioEntry {
  std::int64_t lane = 0;
  std::string role;
  TimelineClip clip;
  friend bool operator==(const AudioEntry&, const AudioEntry&) = default;
};

// What one walk of a document finds, all on one timeline of exact seconds
// from the sequence's tcStart: audio entries and picture clips in walk order
// (the contents of synchronized, compound and multicam clips included),
// markers and chapter markers sorted by time then name, the number of clips
// whose sound is switched off (disabled, or a role or every channel
// switched off) and left out, of auditions (not read), and of clips whose
// channels carry different roles (heard whole on their first role).
struct VELMORA_FINALCUT_XML_EXPORT FcpxmlContent {
  std::vector<AudioEntry> audio;
  std::vector<TimelineClip> video;
  std::vector<TimelineMarker> markers;
  std::size_t disabled = 0;
  std::size_t auditions = 0;
  std::size_t mixed_roles = 0;
};

// The audio of the document as tracks: clips grouped by audio role (by lane
// when they have none), groups ordered by highest lane, overlaps that carry a
// matching fade-in folded into crossfades, other overlaps moved onto extra
// tracks "name (2)", .... When `notes` is given, "WARNING: " and "NOTE: "
// lines for the report are appended to it. FatalInputError "No audio clips
// found in the FCPXML." (after the file's name, and followed by what was
// left out) when there is no audible clip. Every fatal input error of the
// readers names the file ("<file>: <sentence>").
VELMORA_FINALCUT_XML_EXPORT std::vector<TimelineTrack> read_fcpxml_timeline(const std::filesystem::path& path,
                                                std::vector<std::string>* notes = nullptr);

// The picture clips, sorted by start (stable); empty when there are none.
VELMORA_FINALCUT_XML_EXPORT std::vector<TimelineClip> read_fcpxml_video(const std::filesystem::path& path);

// The markers, by time then name; empty when there are none.
VELMORA_FINALCUT_XML_EXPORT std::vector<TimelineMarker> read_fcpxml_markers(const std::filesystem::path& path);

// Where the sequence's timeline starts: its tcStart (0 when absent) in
// frames of its format's frameDuration, to the nearest, drop-frame counting
// when its tcFormat is "DF". nullopt when the format gives no timecode rate
// (no frameDuration, or one that is no whole or NTSC rate). Fatal input
// errors as the other readers.
VELMORA_FINALCUT_XML_EXPORT std::optional<TimelineOrigin> read_fcpxml_origin(const std::filesystem::path& path);

// ---------------------------------------------------------------------------
// Writing.

// Writes the FCPXML of planned tracks: a bundle (the folder `out_path`,
// created as needed, holding "Info.fcpxml", version 1.10) when `out_path`
// ends in ".fcpxmld" in any letter case, else the document `out_path`
// (version 1.9). One library, event "Velmora", project `seq_name` and a
// sequence from the start `timecode` names whose primary storyline holds the
// picture clips of `video_items` with gaps between them (one gap without
// them); the storyline, the sequence's length and its tcStart lie on whole
// frames of the format, the picture's media moved with its edges. Every
// audio clip is connected to its first element on the track's two lanes
// with the track's audio role, at its exact sample, switched off
// (enabled="0") when it is disabled or its track is muted; every marker
// sits in the storyline element its time falls in. The rate of `timecode`
// chooses the video format (fcp_format; the 24 fps one for a rate without a
// format) and its counting the sequence's tcFormat; the sequence's timecode
// starts at its start, read at the format's rate; counts are samples at
// `sr`. Media files are probed once each for channels and rate. The document is written as every save
// writes (files::replace_file): an existing one is replaced only once the new
// one is complete and flushed, keeping its permissions, and a folder, FIFO,
// device or read-only file in its place is refused. Returns `out_path`.
// Throws Error when the folder or file cannot be written.
VELMORA_FINALCUT_XML_EXPORT std::filesystem::path write_fcpxml(const std::filesystem::path& out_path, std::string_view seq_name,
                                   const TimelineOrigin& timecode, const std::vector<PlannedTrack>& tracks,
                                   const std::vector<TimelineMarker>& markers, std::int64_t sr = 48000,
                                   const TrackPlan& video_items = {});

// The audio role token FCPXML gives a track of this name: lower-cased, every
// run of other than a-z and 0-9 made one "-", "-" stripped at both ends;
// `fallback` when that leaves nothing or begins with a digit.
VELMORA_FINALCUT_XML_EXPORT std::string fcpxml_role(std::string_view name, std::string_view fallback);

}  // namespace velmora
