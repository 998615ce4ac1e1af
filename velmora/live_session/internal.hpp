// Shared by the builder's sources and its tests; not part of the public
// interface.
#pragma once

#include <pugixml.hpp>

#include <array>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs/fs.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/live_session/live_session.hpp"

namespace velmora::live_session_internal {

// ASCII letters lower-cased, every other byte kept (paths are UTF-8).

// ---------------------------------------------------------------------------
// Template, tempo and time signature.

// Standard Base64 (padding required, no line breaks); Error otherwise.
std::string base64_decode(std::string_view text);

// The tempo as the set stores it: "%g", six significant digits.
std::string tempo_text(double bpm);

// The exact value of the stored tempo text, limited to a denominator of
// 1000000: the tempo every beat position of the set is computed with, so
// that clips sit on the grid Live plays (123.4567 is stored as 123.457).
Rational tempo_rational(double bpm);

// A tempo Live can play: finite and above 0; FatalInputError otherwise.
void check_tempo(double bpm);

// Writes the tempo into every Tempo/Manual of the tree, and into the single
// value of the main track's tempo envelope that Live keeps beside it.
void write_tempo(pugi::xml_node root, const std::string& text);

// "numerator/denominator" -> the pair; FatalInputError with the user's
// sentence for text that is not two whole numbers or numbers out of range.
std::pair<int, int> parse_time_sig(const std::string& text);

// Writes the signature into every RemoteableTimeSignature and into the main
// track's time-signature setting and envelope; returns the number of
// RemoteableTimeSignature elements.
std::size_t write_time_signature(pugi::xml_node root, int numerator, int denominator);

// Removes the whitespace-only text between the elements below `el`.
void strip_layout_whitespace(pugi::xml_node el);

// The first free track Id: the largest whole-number Id of the direct
// children of `tracks` (a child without Id counts as 0) plus 1; 1 for none.
std::int64_t first_free_track_id(pugi::xml_node tracks);

// ---------------------------------------------------------------------------
// Timeline intake.

// Clips made of more than one per-channel file.
std::size_t count_multi_mono(const std::vector<TimelineTrack>& tracks);

// Gain curves whose values are all within 0.000001 become the clip's gain.
void fold_flat_gains(std::vector<TimelineTrack>& tracks);

// Tolerance in seconds of the picture-track comparison.
inline constexpr double PICTURE_TOL = 0.03;

// The clip list plays the same picture as `video` (same count, and after a
// stable sort by start equal paths and starts and lengths within the
// tolerance, the tolerance itself included).
bool same_clips(const std::vector<TimelineClip>& clips, const std::vector<TimelineClip>& video);

// Media beside the input for relinking: lower-cased file name -> the first
// file of that name in the input's folder, then its direct subfolders.
struct RelinkIndex {
  std::map<std::string, std::filesystem::path> files;
  // Names that more than one file carries (key -> every path, first wins).
  std::map<std::string, std::vector<std::filesystem::path>> ambiguous;
};
RelinkIndex build_relink_index(const std::filesystem::path& input);

// Megabytes with one decimal, exact half to even (3145728 -> "3.1").
std::string megabytes_half_even(std::uint64_t bytes);

// ---------------------------------------------------------------------------
// Levels.

// The ranges of the level settings an import writes, read from the
// template's own parameters where it has them.
struct LevelRanges {
  // The track volume (its automation too), linear: Live's fader from its
  // bottom (silence) to +6 dB.
  double volume_min = 0.0003162277571;
  double volume_max = 1.99526238;
  // A clip's gain (SampleVolume) goes up to +24 dB.
  double clip_gain_max = 15.84893192;
};
// The donor track's volume range (Mixer/Volume/MidiControllerRange); the
// defaults where the template lacks it.
LevelRanges level_ranges(pugi::xml_node donor_track);

// What fitting a clip's gain into Live's ranges did to it.
struct LevelFit {
  double lost_db = 0.0;        // level above the ranges that had to be clamped
  bool curve_dropped = false;  // a gain curve left out (volume automation off)
};
// Fits the clip's gain into the ranges as the switches allow: constant gain
// goes to the clip's gain up to its maximum; the part of a gain curve above
// the volume maximum moves into the clip's gain (with volume automation and
// clip gain on); what still does not fit is clamped. Rewrites `gain` and
// `gain_points`.
LevelFit fit_clip_level(TimelineClip& clip, const LevelRanges& ranges, const Features& features);

// ---------------------------------------------------------------------------
// The request, the report and what an import leaves on disk.

// What an import was asked to do, checked before anything is read or
// written, and the same from its first step to its last.
struct ImportRequest {
  const InputReaders* readers = nullptr;
  std::filesystem::path input;
  std::filesystem::path out_als;
  std::filesystem::path out_dir;  // the project folder: the set's folder, absolute
  Features features;
  bool collect_media = false;
  CancelToken* token = nullptr;
  bool bpm_given = false;
  double bpm = 120.0;    // as written into the set
  Rational tempo;        // exact, for beat positions
  std::string src_ext;   // the input's extension, lower-cased
  std::string src_word;  // the input as a line names it: "AAF" or "timeline file"
  std::string src_kind;  // the input's format as the report names it: "AAF", "XML" or "FCPXML"
};

// The lines of the import report, in order.
struct ImportReport {
  std::vector<std::string> lines;
  // Keeps the line for the report file and gives it to the line sink.
  void add(const std::string& line);
};

// What this import wrote, the folders it made, and the folders around it
// that did not exist when it started (deepest first): a failed import
// removes all of it (the folders when they are empty).
struct MadeOnDisk {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> folders;
  std::vector<std::filesystem::path> absent_folders;
};

// ---------------------------------------------------------------------------
// The set being built and the timeline it is built from.

// The decoded template and what the track pass adds to it.
struct SetDocument {
  pugi::xml_document doc;
  pugi::xml_node root;
  pugi::xml_node tracks_el;
  pugi::xml_node np_el;
  // The detached template parts (children of `doc` after the root).
  pugi::xml_node donor_track;
  pugi::xml_node donor_clip;
  // The clips as text made from the donor clip (a large edit's clips as
  // elements would take a gigabyte), one list per track with the track's
  // clip list element they are saved in.
  std::optional<ElementCopies> clip_pattern;
  std::vector<std::pair<pugi::xml_node, ElementCopies>> clip_lists;
  // Elements below the donor clip by path, found once: every clip sets the
  // same values.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<const void*, std::unordered_map<std::string, pugi::xml_node, TextHash, std::equal_to<>>>
      donor_found;
  pugi::xml_node in_donor(pugi::xml_node el, std::string_view path);
  std::vector<CopiesInside> clips_inside() const;
  std::int64_t next_id = 1;   // the next free pointee id
  std::int64_t track_id = 1;  // the next track's Id
  LevelRanges levels;         // of the donor track
};

// What an import takes in from the timeline and from beside its input.
struct TimelineIntake {
  std::vector<TimelineTrack> tracks;
  bool video_track = false;     // tracks[0] is the picture reference track
  std::string producer;         // the product that wrote the input, when it says
  std::size_t muted_clips = 0;  // clips the editor muted, left out
  std::optional<ColorData> color_data;
  std::vector<TimelineMarker> markers;
  std::optional<TimelineOrigin> origin;
  // The files of the audio embedded in the input, by the media they hold.
  std::unordered_map<MediaKey, std::filesystem::path> extracted;
  RelinkIndex local_media;
};

// ---------------------------------------------------------------------------
// Media of the track pass.

// The media files the track pass reads, converts and copies: what it learnt
// of each and made of it, and how far it has come.
struct MediaWork {
  ConversionCache mxf_cache;
  ChannelCache channel_cache;
  // What each file's header says, by path (none: not a file the sound-file
  // library reads).
  std::map<std::string, std::optional<SoundFileFacts>> sound_facts;
  const std::optional<SoundFileFacts>& sound_file(const std::string& path);
  std::map<std::filesystem::path, std::optional<std::filesystem::path>> collect_cache;
  // The names of the copies in Samples/Imported, from the first copy on.
  std::optional<CollectionNames> collected_names;
  std::uint64_t collect_bytes = 0;
  // The media files the track pass converts and copies, counted before it
  // starts, and how many it has begun: the progress a window shows.
  std::size_t to_convert = 0, converted = 0, to_collect = 0, collected = 0;
  std::set<std::filesystem::path> begun;  // the files a conversion has started on
  std::set<std::string> noted_ambiguous;  // names whose relink NOTE line was given

  // What the last two files asked about gave (a relinked clip asks about
  // its stated file and the one found): clips in a row mostly play the same
  // file, and asking the file system and building its relative path again
  // for each of them costs more than the clip itself.
  struct ClipFileFacts {
    std::string src;
    bool present = false;
    std::pair<std::string, std::string> ref;  // relative_file_ref to the project folder
  };
  std::array<std::optional<ClipFileFacts>, 2> last_files;
  std::size_t last_file_slot = 0;
  // `out_dir`: the project folder (the same for every call of one import).
  const ClipFileFacts& file_facts(const std::string& src, const std::filesystem::path& out_dir);
};

// ---------------------------------------------------------------------------
// Report counters.

// Clips named in a report line, as "'name' (track)". A line names the first
// kShown of them and counts the rest, so a label is worded only while it may
// be shown (`label()` makes it).
struct ClipListing {
  static constexpr std::size_t kShown = 10;
  std::vector<std::string> shown;
  std::size_t count = 0;
  template <class Label>
  void add(const Label& label) {
    if (shown.size() < kShown) shown.push_back(label());
    ++count;
  }
};

// What the track pass did to the clips and tracks, counted for the summary
// lines of the report.
struct ImportCounts {
  std::size_t clips = 0;              // clips written into the set
  std::size_t gain = 0;               // clips whose gain changes their level
  std::size_t fades = 0;              // clips with fades written
  std::size_t xfades = 0;             // of those, the clips of a crossfade
  std::size_t offline = 0;            // clips whose file is not there
  std::size_t offline_picture = 0;    // the same on the picture reference track
  std::size_t impossible = 0;         // clips left out: times no set can hold
  std::size_t pan = 0;                // tracks given a pan or a pan envelope
  std::size_t env = 0;                // tracks given a volume envelope
  std::size_t colored = 0;            // tracks given a colour
  std::size_t relinked = 0;           // clips playing the file of their name beside the input
  std::size_t video_extracted = 0;    // clips playing the audio decoded from a movie
  std::size_t video_audio = 0;        // clips playing a movie file itself
  std::size_t video_audio_local = 0;  // of those, a movie inside the project folder
  std::size_t mxf = 0;                // clips playing MXF audio converted to WAV
  std::size_t mxf_failed = 0;         // clips whose MXF audio could not be converted
  std::size_t channels = 0;           // clips given one channel of a multichannel file
  std::size_t warped = 0;             // clips whose speed change plays as warping
  ClipListing channel_offline;        // offline, needing one channel of their file
  ClipListing channel_missing;        // asking for a channel their file does not have
  ClipListing channel_failed;         // their channel could not be extracted
  ClipListing multichannel;           // playing a file of more than two channels
  ClipListing speed_cut;              // a retime Live cannot play: cut to their place
  ClipListing curves_dropped;         // a gain curve left out, volume automation off
  ClipListing overlaps_trimmed;       // shortened where the next clip of their track begins
  ClipListing level_clamped;          // louder than Live plays: "label N dB" lost
  // The editor's level keyframes of the clips written, where the set holds
  // something of what they gave a clip, and what it holds.
  struct {
    std::size_t count = 0;
    bool gain = false;       // a clip's gain
    bool fades = false;      // a clip's fades
    bool envelopes = false;  // a track's volume envelope
  } keyframes;
  // The tracks whose clips differ in pan (a Live track has one).
  std::vector<std::string> pan_conflicts;
};

// ---------------------------------------------------------------------------
// The state of one import, in the parts its phases take: the request and
// the report from the start, the set and the timeline once prepared and
// taken in, then what the track pass makes, counts and learns of the media.
struct ImportRun {
  ImportRequest request;
  ImportReport report;
  SetDocument set;
  TimelineIntake timeline;
  MadeOnDisk made;
  // The project folder's list of what the import writes, from its first
  // write to its end: what a kill leaves is taken back by the next import.
  std::optional<files::Journal> journal;
  ImportCounts counts;
  MediaWork media;

  // The progress line of the track pass at track `ti`.
  void track_progress(std::size_t ti) const;
};

// Template decoding, tempo, time signature, donor detaching and the id
// counters (the steps before the timeline is read).
void prepare_document(SetDocument& set, const ImportRequest& request, ImportReport& report,
                      const std::optional<std::string>& time_sig);

// Timeline, picture track, colours, embedded audio (its files counted among
// `made`), markers and the relink index.
TimelineIntake take_in_timeline(const ImportRequest& request, ImportReport& report, MadeOnDisk& made);

// Tracks the timeline switched off: kept (to be built muted) when the muted
// switch is on, else left out; a line says which. FatalInputError when
// nothing else remains.
void set_aside_switched_off_tracks(std::vector<TimelineTrack>& tracks, const Features& features,
                                   ImportReport& report);

// One timeline track: copy of the donor, identity, clips, automation,
// insertion into the set. The clips' gains are fitted to Live's ranges and
// overlapping clips shortened in place.
void build_track(ImportRun& run, std::size_t ti, TimelineTrack& track);

// Counts the distinct media files the track pass will convert and copy.
void count_media_work(const ImportRequest& request, const TimelineIntake& timeline, MediaWork& media);

// How a clip is named in a report line: "'name' (track)".
std::string clip_label(const TimelineClip& clip, std::size_t position, const std::string& track);

// What trim_overlaps did to a track's clips, by their positions after it.
struct TrackOverlaps {
  std::vector<std::size_t> shortened;  // the clips that end where the next begins
  // Per clip: the clip whose rest it is, for the part of a clip after the
  // clip it holds; none for the others.
  std::vector<std::optional<std::size_t>> resumes;
};

// Shortens clips that reach into the next clip of their track (Live plays
// one clip at a time on a track): the earlier one ends where the later one
// begins, and where it holds the later one, its rest plays on after it as a
// clip of its own; of two that begin together, the later one starts in the
// middle of their common stretch, with the media it plays there.
TrackOverlaps trim_overlaps(std::vector<TimelineClip>& clips);

// The file a clip plays (extracted, relinked, converted to its one channel,
// converted, collected). `track` names the clip's track in report lines.
std::string resolve_clip_media(ImportRun& run, const TimelineClip& clip, std::size_t ti, const std::string& track = {},
                               std::size_t position = 0);

// What a clip written holds of its levels: a gain other than unity, fades.
struct ClipLevelsWritten {
  bool gain = false;
  bool fades = false;
};

// Adds the copy of the donor clip for `clip` playing `src`.
// `crossfade_out`: the clip's fade-out is the crossfade into the clip after
// it (which starts where this one ends and plays a pre-roll). On the picture
// reference track (`picture`) fades are neither written nor counted.
ClipLevelsWritten build_clip(ImportRun& run, ElementCopies& clips, std::size_t& cid, const TimelineClip& clip,
                             const std::string& src, std::size_t position,
                             const std::vector<std::string>* track_colors, bool crossfade_out = false,
                             bool picture = false);

// Whether clip `position` of `clips` fades out into a crossfade with the next.
bool fades_out_into_crossfade(const std::vector<TimelineClip>& clips, std::size_t position);

// The drive ("c:") or server ("//nas") a path names, lower-cased; empty for a
// path from the root or a relative one.
std::string drive_of(std::string_view path);

// The file reference values of a source for a project folder: (type,
// relative path) as Live reads them.
std::pair<std::string, std::string> relative_file_ref(const std::filesystem::path& src,
                                                      const std::filesystem::path& out_dir);

// True when `path` lies inside the folder `dir` (after resolving links,
// "..", separators, and on file systems that ignore letter case, case).
bool inside_folder(const std::filesystem::path& path, const std::filesystem::path& dir);

// Pan and volume automation of a finished track; whether it got a volume
// envelope.
bool apply_track_automation(const ImportRequest& request, ImportCounts& counts, pugi::xml_node track,
                            const TimelineTrack& timeline_track, const std::string& display_name);

// The points (beats, value) of a track's keyframed clips: each clip's
// keyframes laid over its span, neutral `rest` values 0.001 beats outside
// each merged span.
std::vector<std::pair<double, double>> automation_points(const std::vector<TimelineClip>& clips, const Rational& tempo,
                                                         bool pan);

// Locators, summary lines, save, project info, self-check, report.
std::size_t finish_session(ImportRun& run);

}  // namespace velmora::live_session_internal
