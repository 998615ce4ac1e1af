// Helpers shared by the reader and the writer, and the steps of reading
// and writing that the tests check on their own; not part of the public API.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/premiere_xml/premiere_xml.hpp"

namespace velmora::premiere_xml_internal {

std::string_view trim(std::string_view s);

// The text of the first child called `name`; "" when there is none.
std::string_view child_text(pugi::xml_node node, const char* name);

// The first child `name` of `owner` read as a whole number; `when_empty` for
// a missing or blank child, PremiereXmlNumberError for anything else.
std::int64_t whole_frames(pugi::xml_node owner, const char* name, std::int64_t when_empty);

}  // namespace velmora::premiere_xml_internal

namespace velmora {

// A frame rate as xmeml writes it, with its exact value.
struct Fcp7Rate {
  std::int64_t timebase = 24;  // whole frames per second
  bool ntsc = false;           // real rate = timebase x 1000/1001
  bool drop = false;           // drop-frame timecode
  Rational fps{Rational(24)};

  friend bool operator==(const Fcp7Rate&, const Fcp7Rate&) = default;
};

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
// is "DF". Without a timecode: 00:00:00:00 at the sequence's rate. nullopt
// when the timecode or the rate does not read as one.
std::optional<TimelineOrigin> _seq_origin(pugi::xml_node seq);

// The sequence the readers take: the root itself when it is a `sequence`,
// else the first `sequence` below it in document order. None is the
// FatalInputError "No <sequence> found in the XML.".
pugi::xml_node _first_sequence(pugi::xml_node root);

// The local path a `pathurl` names, as locator_url_to_path reads it: the
// URL's path component, percent-decoded as UTF-8, at most one leading slash
// and none before a drive letter (on every platform: a Windows editor's
// "file://localhost/D:/a.wav" is "D:/a.wav", which the importer relinks by
// name like any missing file); a host other than "localhost" is kept as a
// network path ("file://nas/share/a.wav" -> "//nas/share/a.wav").
// Surrounding blanks are ignored. A URL with an empty path gives its own
// text. Empty or absent: none.
std::optional<std::string> _path_from_url(std::optional<std::string_view> pathurl);

// "file://localhost" + the absolute, lexically normal form of `path` with "/"
// separators and a leading "/", every byte except letters, digits and
// "_.-~/" percent-encoded (upper-case hex). A network path names its server
// as the host instead: "//nas/share/a.wav" -> "file://nas/share/a.wav".
std::string _url_from_path(const std::filesystem::path& path);

// The Audio Levels ("audiolevels") effects below a clip item, at any depth:
// the static `level` value and the keyframes of every "level" parameter.
// Unreadable or non-finite levels are skipped; a `when` that is a number but
// no whole frame ("inf", "1e300") is a PremiereXmlNumberError.
ClipLevels _gain_from_levels(pugi::xml_node clipitem);

KeyframeFades _fades_from_keyframes(const std::vector<LevelKeyframe>& kfs, std::int64_t start, std::int64_t src_in,
                                    std::int64_t dur_f);

// One clip item as a clip at `fps`; none when its edges do not make a clip
// of at least one frame from frame 0 on. Updates `files` from the item's
// `file`. Its level keyframes count when they gave the clip a curve, a fade
// or a level of their own. A start, end or in text that is not a whole
// number is a PremiereXmlNumberError.
std::optional<TimelineClip> _clip_from_item(pugi::xml_node ci, const Rational& fps, Fcp7FileMap& files,
                                            const ClipItemEdges& edges = {});

// The enabled clip items of a track, with fades, edges and crossfades from
// their neighbouring transition items; crossfades are folded through the
// crossfade folding engine (incoming side first).
TrackWalk _walk_track(pugi::xml_node track, const Rational& fps, Fcp7FileMap& files);

Fcp7LinkGroups _link_groups(pugi::xml_node seq);

// Keeps the first of linked clips that repeat one another (same group, file
// or name, position, length and offset) across tracks, as Premiere writes a
// stereo clip; mono items of different source channels, and a channel on a
// track switched off beside one on a track that plays, are no repeat. The
// kept item of repeats plays its whole file; an item with a lone channel
// that nothing repeats plays that channel (TimelineClip::source_channel).
// Tracks left without clips are dropped. Returns the tracks and the number
// of clips dropped.
std::pair<std::vector<TimelineTrack>, std::size_t> _merge_stereo_pairs(const std::vector<NamedWalk>& named_tracks,
                                                                        const Fcp7LinkGroups& link_groups);

// Appends rate/timebase and rate/ntsc to `parent`.
pugi::xml_node _rate_el(pugi::xml_node parent, std::int64_t timebase, bool ntsc);

}  // namespace velmora
