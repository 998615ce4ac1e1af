// The Live project builder: an imported timeline (an AAF composition, a
// Premiere / Final Cut Pro 7 interchange XML file or an FCPXML document or
// bundle) becomes a new Live Set in a Live project folder, with its tracks,
// clips, fades, crossfades, gain, pan and volume automation, colours,
// locators, the optional picture reference track and the media it needs.
//
// Every input is read through the input dispatcher (`InputReaders`), the one
// place that knows the input formats; the builder only sees its shapes, so
// it can be driven by in-memory timelines too.
#pragma once

#include "velmora_live_session_export.h"

#include <pugixml.hpp>

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/aaf_reader/aaf_reader.hpp"
#include "velmora/colors/colors.hpp"
#include "velmora/core/core.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/live_set/live_set.hpp"
#include "velmora/markers/markers.hpp"
#include "velmora/timeline/timeline.hpp"

namespace velmora {

// What a timeline reader hands the builder: the tracks in timeline order,
// the complete report lines ("NOTE: ...", "WARNING: ...") it wants in the
// import report, in order, and where the timeline starts when the input says
// (the new set keeps it for the export back).
struct VELMORA_LIVE_SESSION_EXPORT ImportedTimeline {
  std::vector<TimelineTrack> tracks;
  std::vector<std::string> notes;
  std::optional<TimelineOrigin> origin;
};

// Everything an import reads from its input; the parts it was not asked for
// stay empty.
struct VELMORA_LIVE_SESSION_EXPORT ImportedInput {
  ImportedTimeline timeline;
  std::vector<TimelineClip> video;
  std::optional<ColorData> colors;
  EmbeddedEssences embedded;
  std::vector<TimelineMarker> markers;
  // The product that wrote the input, where the input names it (an AAF
  // file's identification); empty otherwise.
  std::string producer;
  // Clips the editor muted, which the timeline leaves out.
  std::size_t muted_clips = 0;
};

// The input dispatcher as the builder uses it. Every operation takes the
// input path as the caller gave it; errors of the readers pass unchanged
// (a FatalInputError carries the sentence the user reads).
class VELMORA_LIVE_SESSION_EXPORT InputReaders {
 public:
  virtual ~InputReaders() = default;
  virtual ImportedTimeline read_timeline(const std::filesystem::path& input) const = 0;
  // Timeline markers, sorted by time.
  virtual std::vector<TimelineMarker> read_markers(const std::filesystem::path& input) const = 0;
  // The picture track's clips; empty when the input has no picture.
  virtual std::vector<TimelineClip> read_video(const std::filesystem::path& input) const = 0;
  // The colour record, or none when the input carries none (never throws).
  virtual std::optional<ColorData> read_colors(const std::filesystem::path& input) const = 0;
  // Writes the audio embedded in the input into `folder`; nothing written
  // (and an empty result) for inputs that embed none.
  virtual EmbeddedEssences extract_embedded(const std::filesystem::path& input,
                                            const std::filesystem::path& folder) const = 0;
  // The timeline, then (each when asked for) the picture track and the
  // colour record, the embedded audio written into `folder`, then the
  // markers. By default the operations above one after the other; the file
  // dispatcher opens an AAF file once for all of them.
  virtual ImportedInput read_import(const std::filesystem::path& input, const std::filesystem::path& folder,
                                    bool video, bool colors, bool markers) const;
};

namespace readers {

// The endings of the inputs an import accepts, tested against the
// lower-cased path: AAF, interchange XML, FCPXML document, FCPXML bundle.
inline constexpr std::array<std::string_view, 4> IMPORT_EXTS = {".aaf", ".xml", ".fcpxml", ".fcpxmld"};

// The input's kind by its lower-cased ending: "aaf" (also for any ending
// not in IMPORT_EXTS: the AAF reader then refuses what is no AAF file),
// "xml" for interchange XML, "fcpxml" for an FCPXML document or bundle.
VELMORA_LIVE_SESSION_EXPORT std::string kind(const std::filesystem::path& input);

// A short text naming the kind of source, e.g. "AAF composition".
VELMORA_LIVE_SESSION_EXPORT std::string source_label(const std::filesystem::path& input);

// The dispatcher over the readers of every input kind.
VELMORA_LIVE_SESSION_EXPORT const InputReaders& dispatcher();

// The dispatcher's operations, for callers that want one of them alone.
VELMORA_LIVE_SESSION_EXPORT ImportedTimeline read_timeline(const std::filesystem::path& input);
VELMORA_LIVE_SESSION_EXPORT std::vector<TimelineMarker> read_markers(const std::filesystem::path& input);
VELMORA_LIVE_SESSION_EXPORT std::vector<TimelineClip> read_video(const std::filesystem::path& input);
VELMORA_LIVE_SESSION_EXPORT std::optional<ColorData> read_colors(const std::filesystem::path& input);
VELMORA_LIVE_SESSION_EXPORT EmbeddedEssences extract_embedded(const std::filesystem::path& input, const std::filesystem::path& folder);

}  // namespace readers

// The empty-set template every new set starts from: the standard Base64 text
// of a gzip-compressed Live Set (one donor audio track holding one donor
// audio clip, two return tracks, the main track, tempo, time signature, an
// empty locator list and NextPointeeId). Made at build time from the
// readable skeleton.xml beside the sources.
VELMORA_LIVE_SESSION_EXPORT extern const std::string_view SKELETON_B64;

// The template decoded and parsed. Throws Error when the text is not Base64,
// not gzip data or not one well-formed Live Set document.
VELMORA_LIVE_SESSION_EXPORT pugi::xml_document decode_session_skeleton(std::string_view b64 = SKELETON_B64);

// The choices of one import. A record built with no fields imports at 120
// BPM with Features{}, the template's time signature, media left where they
// lie and no way to cancel; name the fields to change, e.g.
// {.bpm = 98.0, .collect_media = true}.
struct VELMORA_LIVE_SESSION_EXPORT NewSessionOptions {
  std::optional<double> bpm{};  // none: 120
  Features features{};
  std::string time_sig{};      // "numerator/denominator"; empty keeps the template's
  bool collect_media = false;  // copies every referenced file into the project
  // When given, checked at the start of every track and after every media
  // conversion: a cancelled import throws ConversionCancelled, and the
  // caller removes what it created.
  CancelToken* token = nullptr;
};

// Builds a new Live Set at `out_als` from the timeline in `input` and
// returns the number of clips the set holds (the picture reference track's
// included; a clip that plays on after a clip it holds, written in two
// pieces, counts twice). The set's folder is the project folder: it receives
// "Samples/Imported" (extracted audio), "Samples/Converted" (audio of MXF and
// video files), with `collect_media` the copies of every referenced file,
// "Ableton Project Info" and the import report.
//
// Every report line goes through velmora::emit. Refused before anything is
// written (FatalInputError with the user's sentence): a tempo that is not a
// positive finite number, a bad time signature, an existing file at
// `out_als`, and the readers' own refusals.
VELMORA_LIVE_SESSION_EXPORT std::size_t create_new_session(const std::filesystem::path& input, const std::filesystem::path& out_als,
                               const NewSessionOptions& options = {});

// The same with another dispatcher (tests drive the builder with in-memory
// timelines through it).
VELMORA_LIVE_SESSION_EXPORT std::size_t create_new_session(const InputReaders& readers, const std::filesystem::path& input,
                               const std::filesystem::path& out_als, const NewSessionOptions& options = {});

}  // namespace velmora
