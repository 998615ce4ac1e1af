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

#include "velmora_premiere_xml_export.h"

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
class VELMORA_PREMIERE_XML_EXPORT PremiereXmlMalformed : public FatalInputError {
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
class VELMORA_PREMIERE_XML_EXPORT PremiereXmlNumberError : public FatalInputError {
 public:
  using FatalInputError::FatalInputError;
};

// ---------------------------------------------------------------------------
// Reading.

// Parses an xmeml file (see the note at the top on entities). A file that
// cannot be read is a FatalInputError naming it; malformed XML is
// PremiereXmlMalformed, also naming it.
VELMORA_PREMIERE_XML_EXPORT pugi::xml_document load_fcp7_xml(const std::filesystem::path& path);

// A level keyframe of the Audio Levels effect: frame position and linear level.
struct VELMORA_PREMIERE_XML_EXPORT LevelKeyframe {
  std::int64_t when = 0;
  double level = 0.0;
  friend bool operator==(const LevelKeyframe&, const LevelKeyframe&) = default;
};

struct VELMORA_PREMIERE_XML_EXPORT ClipLevels {
  std::optional<double> level;           // the static level, the last one read
  std::vector<LevelKeyframe> keyframes;  // of every level parameter, sorted
};

// What level keyframes say about a clip of `dur_f` frames: edge fades in
// frames, the plateau (largest level) and, when the level moves inside the
// clip, a gain curve over the whole clip.
struct VELMORA_PREMIERE_XML_EXPORT KeyframeFades {
  Rational fade_in;   // frames
  Rational fade_out;  // frames
  std::optional<double> plateau;
  std::optional<std::vector<ClipKeyframe>> curve;
};

// File id (absent for a `file` without one) -> local path (absent when its
// URL gave none). One per sequence reading.
using Fcp7FileMap = std::map<std::optional<std::string>, std::optional<std::string>>;

// What a clip item's neighbouring transitions give it.
struct VELMORA_PREMIERE_XML_EXPORT ClipItemEdges {
  std::optional<std::int64_t> start_ov;  // used where the item's start is -1
  std::optional<std::int64_t> end_ov;    // used where the item's end is -1
  Rational fade_in{};                    // seconds; wins over a keyframe fade
  Rational fade_out{};
  Rational xfade_pre{};
  Rational xfade_post{};
  bool from_crossfade = false;
};

// One walked clip item: its id ("" without one), the clip, and for a mono
// item (premiereChannelType "mono", or any item on a Premiere mono track)
// the source channel it takes.
// `lone_channel` is the source channel of an item that does not say whether
// it is stereo (no premiereChannelType, on a track Premiere does not mark
// stereo or multichannel; FCP 7 and Lightworks write them so): it plays that
// channel unless a linked item repeats it on another track as its stereo
// pair (see _merge_stereo_pairs).
struct VELMORA_PREMIERE_XML_EXPORT WalkedClip {
  std::string id;
  TimelineClip clip;
  std::optional<std::int64_t> mono_channel;
  std::optional<int> lone_channel{};
};

struct VELMORA_PREMIERE_XML_EXPORT TrackWalk {
  std::vector<WalkedClip> clips;
  std::size_t disabled = 0;  // clip items switched off
  std::size_t nested = 0;    // clip items that hold a nested sequence (not read)
};

// Clip item id (absent for an item without one) -> link group: clip items
// that list one another share the group of the first of them in document
// order, counted over every clip item below `seq`.
using Fcp7LinkGroups = std::map<std::optional<std::string>, std::size_t>;

struct VELMORA_PREMIERE_XML_EXPORT NamedWalk {
  std::string name;
  std::vector<WalkedClip> clips;
  bool muted = false;  // the track's own <enabled> is FALSE
};

struct VELMORA_PREMIERE_XML_EXPORT Fcp7Timeline {
  std::vector<TimelineTrack> tracks;      // "A1", "A2", ... by audio track position
  std::vector<std::string> notes;         // report lines
  std::optional<TimelineOrigin> origin;  // the sequence's start, from its timecode
};

// The audio tracks of the file's sequence, stereo pairs merged; a track
// whose <enabled> is FALSE comes back marked muted. Fatal input errors:
// "No <sequence> found in the XML.", "No audio clips found in the XML
// sequence." (followed by the notes that say why, such as the count of
// disabled clips).
VELMORA_PREMIERE_XML_EXPORT Fcp7Timeline read_fcp7_timeline(const std::filesystem::path& path);

// The clips with media of the sequence's first picture track that has any.
VELMORA_PREMIERE_XML_EXPORT std::vector<TimelineClip> read_fcp7_video(const std::filesystem::path& path);

// The sequence's own markers, sorted by time, then name. Markers whose `in`
// is no whole number are skipped.
VELMORA_PREMIERE_XML_EXPORT std::vector<TimelineMarker> read_fcp7_markers(const std::filesystem::path& path);

// ---------------------------------------------------------------------------
// Writing.

// The upper bound Premiere gives its Audio Levels level (about +12 dB).
inline constexpr double AUDIO_LEVELS_MAX = 3.98109;

// Writes one xmeml (version 4) sequence named `seq_name` at the rate of
// `timecode`, its timecode from the start `timecode` names: the picture clips of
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
VELMORA_PREMIERE_XML_EXPORT std::vector<const PlanEntry*> write_premiere_xml(const std::filesystem::path& out_path, const std::string& seq_name,
                                                const TimelineOrigin& timecode, const std::vector<PlannedTrack>& tracks,
                                                const std::vector<TimelineMarker>& markers, std::int64_t sr = SR,
                                                const TrackPlan* video_items = nullptr,
                                                const std::map<std::string, int>& channels = {});

}  // namespace velmora
