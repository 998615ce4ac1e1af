// Premiere / Final Cut Pro 7 interchange XML ("xmeml"): reading a sequence's
// audio tracks, picture track and markers into the imported-timeline model,
// and writing planned tracks back out as one sequence.
//
// xmeml counts every time in whole frames of the sequence's rate, written as
// an integer timebase with an NTSC flag (real rate = timebase x 1000/1001),
// and names media by file URL. Times read here become exact seconds.
//
// Documents from outside are parsed without a DTD: no external entity is
// ever loaded and no entity declared in the document is expanded (such a
// reference stays in the text as written).
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/core/core.hpp"
#include "velmora/timeline/timeline.hpp"

namespace velmora {

// ---------------------------------------------------------------------------
// Errors. Both are fatal input errors: the front ends print the sentence.

// The file is not well-formed XML. Its sentence is PREMIERE_XML_MALFORMED
// after the file's name ("<file>: <sentence>"); detail() says what and where.
class PremiereXmlMalformed : public FatalInputError {
 public:
  PremiereXmlMalformed(const std::filesystem::path& file, std::string detail);
  const std::string& detail() const { return detail_; }

 private:
  std::string detail_;
};

inline constexpr const char* PREMIERE_XML_MALFORMED =
    "This file isn't valid XML \xE2\x80\x94 it may be damaged or not a Premiere / Final Cut timeline export.";

// A text where a whole frame number is required (a clip's start, end or in,
// a transition's bounds, a level keyframe's when, the sequence timebase)
// cannot be read as one. The readers put the file's name in front of every
// fatal input error they let out ("<file>: <sentence>").
class PremiereXmlNumberError : public FatalInputError {
 public:
  using FatalInputError::FatalInputError;
};

// ---------------------------------------------------------------------------
// Frame rates, timecode and file URLs.

// A frame rate as xmeml writes it, with its exact value.
struct Fcp7Rate {
  std::int64_t timebase = 24;  // whole frames per second
  bool ntsc = false;           // real rate = timebase x 1000/1001
  bool drop = false;           // drop-frame timecode
  Rational fps{Rational(24)};

  friend bool operator==(const Fcp7Rate&, const Fcp7Rate&) = default;
};

// The rate of a frame-rate key (every key of FRAME_RATES); any other key
// gives 24 fps (non-NTSC, non-drop). Never fails.
Fcp7Rate parse_fps(std::string_view fps_str);

// timebase x 1000/1001 with `ntsc`, else the timebase.
Rational _fps_fraction(std::int64_t timebase, bool ntsc);

// The frame rate of a sequence from its own (direct) `rate` child: 25 fps
// when it has none or its timebase is empty; `ntsc` true when its text,
// trimmed and upper-cased, is "TRUE". A timebase that is not a positive whole
// number is a PremiereXmlNumberError.
Rational _seq_fps(pugi::xml_node seq);

// Where a sequence's timeline starts, from its own `timecode`: the frame of
// its `frame` (else of its `string` label) at the timecode's `rate` (else
// the sequence's, by _seq_fps), drop-frame counting when its displayformat
// is "DF". nullopt without a timecode or when it does not read as one.
std::optional<TimelineOrigin> _seq_origin(pugi::xml_node seq);

// The sequence the readers take: the root itself when it is a `sequence`,
// else the first `sequence` below it in document order. None is the
// FatalInputError "No <sequence> found in the XML.".
pugi::xml_node _first_sequence(pugi::xml_node root);

// The local path a `pathurl` names: the URL's path component, percent-decoded
// as UTF-8, at most one leading slash (on Windows none before a drive
// letter, on every platform: a Windows editor's "file://localhost/D:/a.wav"
// is "D:/a.wav", which the importer relinks by name like any missing file).
// Surrounding blanks are ignored; a host other than "localhost" is kept as a
// network path ("file://nas/share/a.wav" -> "//nas/share/a.wav").
// A URL with an empty path gives its own text. Empty or absent: none.
std::optional<std::string> _path_from_url(std::optional<std::string_view> pathurl);

// "file://localhost" + the absolute, lexically normal form of `path` with "/"
// separators and a leading "/", every byte except letters, digits and
// "_.-~/" percent-encoded (upper-case hex).
std::string _url_from_path(const std::filesystem::path& path);

// ---------------------------------------------------------------------------
// Reading.

// Parses an xmeml file (see the note at the top on entities). A file that
// cannot be read is a FatalInputError naming it; malformed XML is
// PremiereXmlMalformed, also naming it.
pugi::xml_document load_fcp7_xml(const std::filesystem::path& path);

// A level keyframe of the Audio Levels effect: frame position and linear level.
struct LevelKeyframe {
  std::int64_t when = 0;
  double level = 0.0;
  friend bool operator==(const LevelKeyframe&, const LevelKeyframe&) = default;
};

struct ClipLevels {
  std::optional<double> level;           // the static level, the last one read
  std::vector<LevelKeyframe> keyframes;  // of every level parameter, sorted
};

// The Audio Levels ("audiolevels") effects below a clip item, at any depth:
// the static `level` value and the keyframes of every "level" parameter.
// Unreadable or non-finite levels are skipped; a `when` that is a number but
// no whole frame ("inf", "1e300") is a PremiereXmlNumberError.
ClipLevels _gain_from_levels(pugi::xml_node clipitem);

// What level keyframes say about a clip of `dur_f` frames: edge fades in
// frames, the plateau (largest level) and, when the level moves inside the
// clip, a gain curve over the whole clip.
struct KeyframeFades {
  Rational fade_in;   // frames
  Rational fade_out;  // frames
  std::optional<double> plateau;
  std::optional<std::vector<ClipKeyframe>> curve;
};
KeyframeFades _fades_from_keyframes(const std::vector<LevelKeyframe>& kfs, std::int64_t start, std::int64_t src_in,
                                    std::int64_t dur_f);

// File id (absent for a `file` without one) -> local path (absent when its
// URL gave none). One per sequence reading.
using Fcp7FileMap = std::map<std::optional<std::string>, std::optional<std::string>>;

// What a clip item's neighbouring transitions give it.
struct ClipItemEdges {
  std::optional<std::int64_t> start_ov;  // used where the item's start is -1
  std::optional<std::int64_t> end_ov;    // used where the item's end is -1
  Rational fade_in{};                    // seconds; wins over a keyframe fade
  Rational fade_out{};
  Rational xfade_pre{};
  Rational xfade_post{};
  bool from_crossfade = false;
};

struct ItemClip {
  TimelineClip clip;
  std::size_t keyframes = 0;  // level keyframes read from the item
};

// One clip item as a clip at `fps`; none when its edges do not make a clip
// of at least one frame from frame 0 on. Updates `files` from the item's
// `file`. A start, end or in text that is not a whole number is a
// PremiereXmlNumberError.
std::optional<ItemClip> _clip_from_item(pugi::xml_node ci, const Rational& fps, Fcp7FileMap& files,
                                        const ClipItemEdges& edges = {});

// One walked clip item: its id ("" without one), the clip, and for a mono
// item (premiereChannelType "mono") the source channel it takes.
struct WalkedClip {
  std::string id;
  TimelineClip clip;
  std::optional<std::int64_t> mono_channel;
};

struct TrackWalk {
  std::vector<WalkedClip> clips;
  std::size_t keyframes = 0;  // level keyframes of every clip built
  std::size_t disabled = 0;   // clip items switched off
  std::size_t nested = 0;     // clip items that hold a nested sequence (not read)
};

// The enabled clip items of a track, with fades, edges and crossfades from
// their neighbouring transition items; crossfades are folded through the
// crossfade folding engine (incoming side first).
TrackWalk _walk_track(pugi::xml_node track, const Rational& fps, Fcp7FileMap& files);

// Clip item id (absent for an item without one) -> link group: clip items
// that list one another share the group of the first of them in document
// order, counted over every clip item below `seq`.
using Fcp7LinkGroups = std::map<std::optional<std::string>, std::size_t>;
Fcp7LinkGroups _link_groups(pugi::xml_node seq);

struct NamedWalk {
  std::string name;
  std::vector<WalkedClip> clips;
  bool muted = false;  // the track's own <enabled> is FALSE
};

// Keeps the first of linked clips that repeat one another (same group, file
// or name, position, length and offset) across tracks, as Premiere writes a
// stereo clip; mono items of different source channels, and a channel on a
// track switched off beside one on a track that plays, are no repeat.
// Tracks left without clips are dropped. Returns the tracks and the number
// of clips dropped.
std::pair<std::vector<TimelineTrack>, std::size_t> _merge_stereo_pairs(const std::vector<NamedWalk>& named_tracks,
                                                                        const Fcp7LinkGroups& link_groups);

struct Fcp7Timeline {
  std::vector<TimelineTrack> tracks;      // "A1", "A2", ... by audio track position
  std::vector<std::string> notes;         // report lines
  std::optional<TimelineOrigin> origin;  // the sequence's start, by _seq_origin
};

// The audio tracks of the file's sequence, stereo pairs merged; a track
// whose <enabled> is FALSE comes back marked muted. Fatal input errors:
// "No <sequence> found in the XML.", "No audio clips found in the XML
// sequence." (followed by the notes that say why, such as the count of
// disabled clips).
Fcp7Timeline read_fcp7_timeline(const std::filesystem::path& path);

// The clips with media of the sequence's first picture track that has any.
std::vector<TimelineClip> read_fcp7_video(const std::filesystem::path& path);

// The sequence's own markers, sorted by time, then name. Markers whose `in`
// is no whole number are skipped.
std::vector<TimelineMarker> read_fcp7_markers(const std::filesystem::path& path);

// ---------------------------------------------------------------------------
// Writing.

// The upper bound Premiere gives its Audio Levels level (about +12 dB).
inline constexpr double AUDIO_LEVELS_MAX = 3.98109;

// Writes one xmeml (version 4) sequence named `seq_name` at the rate of
// `fps_str` (see parse_fps), timecode from 01:00:00:00 (or at the rate of
// `timecode`, from its start, when it is given): the picture clips of
// `video_items` on one picture track, each planned track as an exploded
// stereo pair of audio tracks with fades and crossfades as transitions and
// clip gain as an Audio Levels level, and the markers. Plan numbers are
// samples at `sr`; they become whole frames, halves to even.
//
// A track planned muted is written switched off (<enabled>FALSE</enabled>
// on both its tracks), a disabled clip's items likewise.
//
// `channels` gives the channel count of media files by path (as the clips
// name them); a file listed with one channel is declared mono and both
// clip items of its pair take its one channel. Others count as stereo.
//
// A clip that rounds to no frame is left out when the next entry starts at
// or before it, else written one frame long; the entries left out are
// returned, so that what is reported counts only the clips written. A
// crossfade longer than the incoming clip's media before its offset is
// shortened to that media, or, when there is none, written as a cut with a
// NOTE line. The document is written as every save writes
// (files::replace_file): under a new temporary name beside `out_path`,
// flushed, then renamed over it, keeping an existing file's permissions; a
// failure leaves that file untouched, and a folder, FIFO, device or
// read-only file at `out_path` is refused. Throws Error with a sentence
// naming the file when it cannot be written.
std::vector<const PlanEntry*> write_premiere_xml(const std::filesystem::path& out_path, const std::string& seq_name,
                                                std::string_view fps_str, const std::vector<PlannedTrack>& tracks,
                                                const std::vector<TimelineMarker>& markers, std::int64_t sr = SR,
                                                const TrackPlan* video_items = nullptr,
                                                const std::map<std::string, int>& channels = {},
                                                const std::optional<TimelineOrigin>& timecode = std::nullopt);

// The frame of timecode 01:00:00:00: timebase x 3600, less the frame
// numbers drop-frame counting skips in an hour (108 at 29.97 fps).
std::int64_t _tc_frame(std::int64_t timebase, bool drop);

// Appends rate/timebase and rate/ntsc to `parent`.
pugi::xml_node _rate_el(pugi::xml_node parent, std::int64_t timebase, bool ntsc);

}  // namespace velmora
