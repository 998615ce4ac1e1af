// Live Set to AAF export: a Live Set (.als) becomes an AAF composition that a
// video or audio editor opens, with its clips at their samples, fades,
// crossfades, clip gain, track pan and volume (static or automated), markers,
// colours, a timecode track and an optional picture reference track, and the
// referenced media optionally collected beside it.
//
// The track planner (plan_track) is shared with the Live Set to XML
// export: a Live track's freely overlapping clips become one linear list of
// entries (the plan records of velmora/timeline) in whole samples at SR
// (48000), with overlaps trimmed, Live's click-protection fades dropped and
// butt cuts turned into crossfades.
#pragma once

#include "velmora_set_export_export.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/core/core.hpp"
#include "velmora/live_set/live_set.hpp"
#include "velmora/mixer/mixer.hpp"
#include "velmora/timeline/timeline.hpp"

namespace velmora {

// The keys of Live's Consolidate command as this platform names them. Every
// line that asks the user to consolidate warped or looped clips before an
// export (the exports' warnings and reports, the window's hints) names them
// from here.
#if defined(__APPLE__)
inline constexpr const char* CONSOLIDATE_KEYS = "Cmd+J";
#else
inline constexpr const char* CONSOLIDATE_KEYS = "Ctrl+J";
#endif

// ---------------------------------------------------------------------------
// Frame rates and targets.

// A frame rate of the AAF export: the key the user chooses, the edit rate
// (rate_num / rate_den per second), the timecode's whole frames per second
// and whether the timecode counts drop-frame.
struct VELMORA_SET_EXPORT_EXPORT FpsMode {
  std::string_view key;
  long long rate_num = 0;
  long long rate_den = 1;
  int tc_fps = 0;
  bool drop = false;

  Rational edit_rate() const { return Rational::of(rate_num, rate_den); }
  TimecodeRate timecode() const { return {tc_fps, rate_den != 1, drop}; }
};

// The frame rates the AAF export offers: the rows of the shared frame-rate
// table (FRAME_RATES) marked `aaf`, in its order.
inline constexpr std::array FPS_MODES = [] {
  constexpr auto offered = std::count_if(FRAME_RATES.begin(), FRAME_RATES.end(), [](const FrameRate& row) { return row.aaf; });
  std::array<FpsMode, offered> modes{};
  std::size_t n = 0;
  for (const FrameRate& row : FRAME_RATES) {
    if (!row.aaf) continue;
    const TimecodeRate& r = row.rate;
    modes.at(n++) = {row.key, r.ntsc ? r.timebase * 1000 : r.timebase, r.ntsc ? 1001 : 1,
                     static_cast<int>(r.timebase), r.drop};
  }
  return modes;
}();

// Every frame-rate key the AAF export accepts: its table's keys in order,
// then FPS_NONE.
inline constexpr std::array<std::string_view, FPS_MODES.size() + 1> FPS_CHOICES = [] {
  std::array<std::string_view, FPS_MODES.size() + 1> keys{};
  for (std::size_t i = 0; i < FPS_MODES.size(); ++i) keys.at(i) = FPS_MODES.at(i).key;
  keys.back() = FPS_NONE;
  return keys;
}();

// The frame rate of a set that names none, for an export that needs one.
inline constexpr std::string_view DEFAULT_FPS = "24";
inline constexpr FrameRate DEFAULT_FRAME_RATE =
    *std::find_if(FRAME_RATES.begin(), FRAME_RATES.end(), [](const FrameRate& row) { return row.key == DEFAULT_FPS; });

// The sentence refusing a frame rate the AAF export does not offer, with the
// list of those it does: "Unknown frame rate '50'. Choose one of: 23.976, ...".
VELMORA_SET_EXPORT_EXPORT std::string unknown_frame_rate_sentence(std::string_view key);

// The composition's timecode starts at this hour (01:00:00:00).
inline constexpr int TC_START_HOURS = 1;

// Where an export's timecode starts. A set imported from an editor keeps
// where that timeline started (read_set_origin); an export starts there, so
// that every clip lands at the timecode it came from.

// The timecode an export writes at `rate`: from the origin's start label
// read at that rate (start_frame_at) when the set has an origin, else from
// TC_START_HOURS.
VELMORA_SET_EXPORT_EXPORT TimelineOrigin export_timecode(const std::optional<TimelineOrigin>& origin, const TimecodeRate& rate);

// The NOTE line of an export that writes the timecode `written` for a set
// that says `set` of its start: which start it took (and at another rate
// how it read it), or that the start it names does not read; none for a set
// that names no start.
VELMORA_SET_EXPORT_EXPORT std::optional<std::string> start_note(const SetOrigin& set, const TimelineOrigin& written);

// The row of the frame-rate table for a timecode rate; a rate the table
// lacks (50, 59.94, 29.97 non-drop) as a row of its own with an empty key.
VELMORA_SET_EXPORT_EXPORT FpsMode fps_mode_of(const TimecodeRate& rate);

// Fades this long or shorter are Live's automatic click protection, not
// fades the user made; they are not exported.
inline constexpr double MIN_FADE_SEC = 0.01;

// The two AAF flavours: "resolve" keeps every position sample-exact at 48 kHz,
// "premiere" writes the sound tracks at the frame rate, positions rounded to
// whole frames.
inline constexpr std::array<std::string_view, 2> TARGETS = {"resolve", "premiere"};

// ---------------------------------------------------------------------------
// The export.

// What one export counted; the report lines are made from it.
struct VELMORA_SET_EXPORT_EXPORT ExportCounters {
  std::int64_t n_stretched = 0;       // time-stretched clips delivered as sound
  std::int64_t n_looped = 0;          // delivered clips pulled out past their loop region
  std::int64_t n_disabled = 0;        // disabled clips of every audio track
  std::int64_t n_overlap = 0;         // entries trimmed plus clips dropped by overlaps
  std::int64_t n_autofade = 0;        // click-protection fades left out (fades on)
  std::int64_t n_video_tracks = 0;    // plans of movie clips only
  std::int64_t n_video_clips = 0;     // clips on the picture track
  std::int64_t n_fclamp = 0;          // entries whose fade-out gave way
  std::int64_t n_muted = 0;           // switched-off tracks skipped
  std::int64_t n_muted_included = 0;  // switched-off tracks delivered (muted switch on)
  std::int64_t n_out_tracks = 0;      // sound tracks written
  std::int64_t n_out_clips = 0;       // entries of the plans written as sound tracks
  std::int64_t n_empty_slots = 0;     // sound tracks written without clips
  std::int64_t n_group_pan = 0;       // delivered tracks in a panned group
  std::int64_t n_group_auto = 0;      // delivered tracks in a group with automation
  std::int64_t n_fades = 0;           // clips written with a fade
  std::int64_t n_nonlinear = 0;       // of those, clips with curved fades
  std::int64_t n_xfades = 0;          // crossfade transitions written
  std::int64_t n_pan = 0;             // clips written inside a pan operation
  std::int64_t n_vol_curves = 0;      // clips written inside a gain curve
  std::int64_t n_gain = 0;            // clips written with their own clip gain
  std::int64_t n_markers = 0;         // markers written
};

// What set_export returns.
struct VELMORA_SET_EXPORT_EXPORT ExportResult {
  std::int64_t n_out_clips = 0;  // entries written on sound tracks
  std::int64_t n_stretched = 0;  // time-stretched clips delivered as sound
  friend bool operator==(const ExportResult&, const ExportResult&) = default;
};

// Exports the Live Set at `als_path` as an AAF composition at `aaf_path`;
// the report "<stem> Report.txt" and, with `collect_media`, the media folder
// "<stem> Media" go beside it. The timecode track starts where the timeline
// the set was imported from started (its start read at a chosen rate), else
// at TC_START_HOURS; a NOTE says which. Progress, warnings and the summary go
// through emit() and into the report.
//
// Without `bpm` positions follow the set's tempo map (its tempo automation as
// Live plays it); clips take the files their references name on this machine
// and those files' own lengths.
//
// `options.frame_rate` as imported takes the rate of the timeline the set
// was imported from, else DEFAULT_FPS; FPS_NONE writes no timecode and no
// picture track, except for "premiere", which takes DEFAULT_FPS.
//
// Throws FatalInputError, before anything is written, for an unknown target,
// a row of the frame-rate table the export does not offer
// (unknown_frame_rate_sentence), a set without a readable tempo and no `bpm`, an output path
// that is the Live Set itself and one whose folder does not exist; the Live Set loader's errors pass
// unchanged. The AAF file is written under a temporary name and renamed over
// `aaf_path` only when complete, so a failed export leaves an earlier file
// there untouched.
VELMORA_SET_EXPORT_EXPORT ExportResult set_export(const std::filesystem::path& als_path, const std::filesystem::path& aaf_path,
                        const ExportOptions& options = {});

// ---------------------------------------------------------------------------
// What the XML export and the desktop share with the AAF export: track
// planning, clip keyframes, media probing and the report's phrases.

// Plans one track (the AAF and XML exports plan alike). `clips` are the
// track's delivered clips in ascending `off` (as collect_session_clips gives
// them), already without the clips the caller does not deliver; the entries
// point at them, so they must outlive the plan. Only `fades` and
// `crossfades` of `features` are read. An earlier clip is cut where a later
// one starts (a clip that loses all its length leaves the plan), fades of
// MIN_FADE_SEC or shorter are dropped, the fade-out gives way when both fades
// do not fit, and butt cuts between clips with media become Live crossfades
// or fade-pair crossfades.
VELMORA_SET_EXPORT_EXPORT TrackPlan plan_track(const std::vector<DeliveredClip*>& clips, const Features& features);
// The same for every clip of the list.
VELMORA_SET_EXPORT_EXPORT TrackPlan plan_track(std::vector<DeliveredClip>& clips, const Features& features);

// The stretch of a volume envelope (linear gains) under a clip from beat b0
// to beat b1, as keyframes at 0.0, at every envelope point strictly inside
// and at 1.0, each value multiplied by `clip_gain`. The first value is read
// after a step at b0, the last before a step at b1. None when b1 <= b0.
VELMORA_SET_EXPORT_EXPORT std::optional<std::vector<ClipKeyframe>> clip_volume_keyframes(const std::vector<EnvelopePoint>& env, double b0,
                                                                double b1, double clip_gain);
// The same for a pan envelope (Live pan -1 .. 1), values on the AAF scale
// (0 left, 0.5 centre, 1 right), not limited.
VELMORA_SET_EXPORT_EXPORT std::optional<std::vector<ClipKeyframe>> clip_pan_keyframes(const std::vector<EnvelopePoint>& env, double b0,
                                                             double b1);

// The same where the tempo may change under the clip: each keyframe sits at
// its share of the clip's time through `tempo`.
VELMORA_SET_EXPORT_EXPORT std::optional<std::vector<ClipKeyframe>> clip_volume_keyframes(const std::vector<EnvelopePoint>& env, double b0,
                                                                double b1, double clip_gain, const TempoMap& tempo);
VELMORA_SET_EXPORT_EXPORT std::optional<std::vector<ClipKeyframe>> clip_pan_keyframes(const std::vector<EnvelopePoint>& env, double b0,
                                                             double b1, const TempoMap& tempo);

// "<count> <word>", with "s" appended unless the count is 1.
VELMORA_SET_EXPORT_EXPORT std::string count_text(std::int64_t count, std::string_view word);

// The WARNING and NOTE lines both exports write, kept in one place so that
// the two say the same thing in the same words; where an export adds words
// of its own, the caller passes them (with their leading blank).
VELMORA_SET_EXPORT_EXPORT std::string tempo_automation_warning(double bpm);
// `advice`: what the user can do, or nothing.
VELMORA_SET_EXPORT_EXPORT std::string group_pan_note(std::int64_t tracks, std::string_view advice);
VELMORA_SET_EXPORT_EXPORT std::string group_automation_note(std::int64_t tracks);
// `placement`: what the trimming keeps of the positions, as a sentence.
VELMORA_SET_EXPORT_EXPORT std::string overlap_note(std::int64_t edges, std::string_view placement);
// `cut_at_file_end`: how many of the clips end early where their file ends
// (end_clips_with_their_files); 0 leaves that out.
VELMORA_SET_EXPORT_EXPORT std::string looped_warning(std::int64_t clips, std::int64_t cut_at_file_end);
// `path` printable already; `reason` completes a sentence about it (as
// CollectedMedia::reason); `document` "AAF" or "XML".
VELMORA_SET_EXPORT_EXPORT std::string not_collected_warning(std::string_view path, std::string_view reason,
                                                            std::string_view document);
// `collect_advice` ends the sentence after "turn on 'Collect media'".
VELMORA_SET_EXPORT_EXPORT std::string missing_media_warning(std::int64_t files, std::string_view collect_advice);
VELMORA_SET_EXPORT_EXPORT std::string fade_clamp_note(std::int64_t clips);
VELMORA_SET_EXPORT_EXPORT std::string nonlinear_fades_note(std::int64_t fades);
VELMORA_SET_EXPORT_EXPORT std::string picture_track_line(std::int64_t clips);
// The switched-off tracks and disabled clips: "Muted: ... included" with the
// muted switch on, else the NOTE that they were skipped; none when there are
// none of either.
VELMORA_SET_EXPORT_EXPORT std::optional<std::string> muted_line(bool muted_on, std::int64_t tracks,
                                                                std::int64_t disabled_clips);

// Refuses an output whose folder does not exist or is a file, with a
// sentence naming it (FatalInputError), before anything is read or written.
VELMORA_SET_EXPORT_EXPORT void refuse_missing_output_folder(const std::filesystem::path& out_path);

// ---------------------------------------------------------------------------
// What the exports learn beyond the set's arrangement audio.

// A media file as it is on this machine; what cannot be learned is absent.
struct VELMORA_SET_EXPORT_EXPORT SourceMedia {
  bool here = false;  // a regular file at the path
  std::optional<std::int64_t> channels;
  std::optional<std::int64_t> bits;
  std::optional<std::int64_t> sample_rate;
  std::optional<std::int64_t> frames;  // the file's length at its sample rate
  bool frames_estimated = false;       // `frames` from the converter's stated duration
};

// Probes the file of every clip once, in order of first use (a file that
// is not here is not probed). The paths with what was learned, in that
// order.
VELMORA_SET_EXPORT_EXPORT std::vector<std::pair<std::string, SourceMedia>> probe_clip_media(const std::vector<DeliveredClip*>& clips);

// A delivered track's plan with the track's name, as the media step takes
// it.
struct VELMORA_SET_EXPORT_EXPORT DeliveredPlan {
  std::string_view track;
  TrackPlan* plan = nullptr;
};

// The one rule of every export for how long a clip's file is and where its
// clips end. The file's length is its own where the probe counts it, else
// the length the set records (`file_dur` at `file_sr`, unless it is the
// placeholder of a set the import made), else the probe's estimate; each
// clip's `file_dur` and `file_sr` become that length (0 when none is known),
// so that every document declares a file as long as it is. Entries that
// reach past the end of a counted or recorded length end there (a looped
// clip pulled out beyond its file plays the file once, to its end); one
// that starts at or after that end leaves its plan, with the crossfades it
// took part in. An entry leading into a crossfade, or too short after the
// cut for the crossfade it receives, keeps its length, and so does one
// that reaches less than a sample further (Live's rounding of a clip that
// plays its file to the end). `probed` is probe_clip_media of the plans'
// clips.
struct VELMORA_SET_EXPORT_EXPORT FileEnds {
  std::int64_t looped_cut = 0;       // looped clips cut where their file ends
  std::vector<std::string> cut;      // the other clips cut there, as the report names them
  std::vector<std::string> left_out; // the clips left out, as the report names them
};
VELMORA_SET_EXPORT_EXPORT FileEnds end_clips_with_their_files(const std::vector<DeliveredPlan>& plans,
                                                               const std::vector<std::pair<std::string, SourceMedia>>& probed);

// One NOTE per kind of the set's content that no export carries: MIDI
// tracks with arrangement clips, session-view clips and return tracks.
VELMORA_SET_EXPORT_EXPORT std::vector<std::string> left_out_notes(pugi::xml_node root);

// For a set the import made and Live has not saved: the NOTE naming the
// probed files that are not here, whose lengths are the template's
// placeholders. None when every file is here, for other sets and when
// VELMORA_DEV_PASSTHROUGH is set.
VELMORA_SET_EXPORT_EXPORT std::optional<std::string> placeholder_note(pugi::xml_node root,
                                            const std::vector<std::pair<std::string, SourceMedia>>& probed);

// Samples at SR to whole frames at `rate`, halves to even. Throws Error for a
// position too far for the rate.
VELMORA_SET_EXPORT_EXPORT std::int64_t samples_to_frames(std::int64_t samples, const Rational& rate);

// "120.0", "98.123": the tempo rounded to three decimals, shortest form with
// at least one decimal, as the exports' reports give it.
VELMORA_SET_EXPORT_EXPORT std::string tempo_text(double bpm);

// ---------------------------------------------------------------------------
// The opening both exports share: reading the set, the clips and tracks they
// deliver, the media those name, and the report the lines go into.

// The lines of one export's report: each is printed through emit() as it
// comes and kept for the report file.
struct VELMORA_SET_EXPORT_EXPORT ExportReport {
  std::vector<std::string> lines;
  void operator()(std::string line);
};

// Writes the report file "<stem> Report.txt" into `out_dir` (save_report,
// with the set and the output as the user named them) and prints the line
// that names it.
VELMORA_SET_EXPORT_EXPORT void save_export_report(const ExportReport& report, const std::filesystem::path& out_dir, const std::string& stem,
                        const std::filesystem::path& als_path, const std::filesystem::path& out_path);

// Refuses an output that is the Live Set itself, under its own name or
// another one for the same file (a link), with a sentence naming the
// output (FatalInputError): the export would replace the set it reads.
// `document`: "AAF" or "XML".
VELMORA_SET_EXPORT_EXPORT void refuse_output_over_input(const std::filesystem::path& als_path, const std::filesystem::path& out_path,
                              std::string_view document);

// A Live Set as an export reads it. Its nodes point into `doc`, so it is
// read where it stays.
struct VELMORA_SET_EXPORT_EXPORT ExportedSet {
  // Loads the set at `als_path` for reading, with its group index and
  // tempo, then runs `read` on it as load_als_and_read runs its reading:
  // perhaps while the check of the set's XML goes on, perhaps twice, so it
  // reads and starts afresh each time. The Live Set loader's errors pass
  // unchanged.
  ExportedSet(const std::filesystem::path& als_path, std::optional<double> bpm,
              const std::function<void(ExportedSet& set)>& read);
  ExportedSet(const ExportedSet&) = delete;
  ExportedSet& operator=(const ExportedSet&) = delete;

  pugi::xml_document doc;
  pugi::xml_node root;  // the document element
  TrackIndex gidx;
  TempoSettings tempo_settings;
  // The set's tempo map, or one tempo throughout when `bpm` was given; none
  // for a set without a readable tempo and no `bpm`.
  std::optional<TempoMap> tempo;
};

// The set's clip as the exports deliver it: the same media, place, offsets,
// fades and gain.
VELMORA_SET_EXPORT_EXPORT DeliveredClip delivered_clip(const AlsClip& clip);
// delivered_clip of each of the track's clips, in its order.
VELMORA_SET_EXPORT_EXPORT std::vector<DeliveredClip> delivered_clips_of(const SessionTrack& track);

// The clips of a track an export delivers, of the track's `clips`
// (delivered_clips_of): every clip with the muted switch, else the enabled
// ones; adds the track's disabled clips to `n_disabled` either way.
VELMORA_SET_EXPORT_EXPORT std::vector<DeliveredClip*> delivered_clips(std::vector<DeliveredClip>& clips, const Features& features,
                                                                std::int64_t& n_disabled);

// plan_track, adding to `n_overlap` the entries the planning trimmed at an
// overlap and the clips it dropped.
VELMORA_SET_EXPORT_EXPORT TrackPlan plan_counting_overlaps(const std::vector<DeliveredClip*>& clips, const Features& features,
                                 std::int64_t& n_overlap);

// The clip's file is a movie, by its extension (VIDEO_EXTS, any letter case).
VELMORA_SET_EXPORT_EXPORT bool names_movie(const DeliveredClip& clip);
// Every entry's clip names a movie file (an empty plan never does).
VELMORA_SET_EXPORT_EXPORT bool all_video(const TrackPlan& plan);

// A track whose plan is all movie clips (all_video).
struct PictureCandidate {
  std::size_t index = 0;    // the caller's position of the track
  bool active = true;       // the track and its groups are on
  std::size_t entries = 0;  // the entries of its plan
};

// The picture track of the candidates: a switched-off one first (the
// picture track an import adds is off), then the one with the fewest
// entries, then the earliest. None without candidates.
VELMORA_SET_EXPORT_EXPORT std::optional<std::size_t> choose_picture_track(const std::vector<PictureCandidate>& candidates);

// What the media step of an export learned and did.
struct VELMORA_SET_EXPORT_EXPORT DeliveredMedia {
  // The files with what was learned, in order of first use.
  std::vector<std::pair<std::string, SourceMedia>> probed;
  std::int64_t looped_cut = 0;  // looped clips cut where their file ends
};

// Probes the media of the delivered plans (probe_clip_media), ends their
// clips with their files (end_clips_with_their_files) and reports the set's
// NOTE lines: the placeholder lengths of an unopened import, what no export
// carries, then the clips cut or left out where their files end, each
// named.
VELMORA_SET_EXPORT_EXPORT DeliveredMedia probe_delivered_media(const std::vector<DeliveredPlan>& plans, pugi::xml_node root,
                                                               ExportReport& report);

// ---------------------------------------------------------------------------
// Media collection: the copies of the media a document names, in a folder
// of their own beside it, made alike by the AAF and the XML exports.

// The folder an export collects into: "Media" inside an FCPXML bundle
// (`bundle`), else the output's name without its extension (split_extension)
// and " Media" beside it ("Cut.xml": "Cut Media"). A folder of that name
// already there is not used (MediaCollection).
VELMORA_SET_EXPORT_EXPORT std::filesystem::path media_folder_for(const std::filesystem::path& out_path, bool bundle);

// One export's copies of its media. The folder is this collection's own: the
// first free of the folder asked for, "<folder> 2", "<folder> 3" ...
// (free_path), made with the first copy, so that no earlier export's copies
// or user file there is touched and each copy keeps its source's name
// unless two sources share it. The copies stay only once keep() says the
// document is in place; until then undo() (and the destructor) takes back
// every copy and the folder, and a failed export leaves nothing of them.
class VELMORA_SET_EXPORT_EXPORT MediaCollection {
 public:
  explicit MediaCollection(std::filesystem::path folder);
  ~MediaCollection();
  MediaCollection(const MediaCollection&) = delete;
  MediaCollection& operator=(const MediaCollection&) = delete;

  // Copies the file of each source once (sources that are one file by their
  // absolute path share the copy; empty ones are passed over), in the order
  // of their absolute paths, so that which of two "Kick.wav" becomes
  // "Kick 2.wav" does not depend on where their clips sit. Each copy keeps
  // its source's name, else takes the next free one (CollectionNames), and
  // is announced with a "Collecting: <name> (<MB> MB) ..." line. A source
  // that is not here counts as missing; one that is no regular file (a
  // folder, FIFO or device), cannot be read or is not audio or video as not
  // collected; both keep their paths.
  // A copy that cannot be written (a full disk) or a folder that cannot be
  // made ends the collection with Error, what it made still to undo().
  void collect(const std::vector<std::string>& sources);

  // The path the document names for `source`: its copy, else `source`.
  std::string path_for(const std::string& source) const;

  // The document is in place: the copies stay with it.
  void keep();
  // Removes this collection's copies, then its folder when nothing else is
  // in it; nothing once keep() was called.
  void undo() noexcept;

  // The folder of the copies (the one asked for until the first is made).
  const std::filesystem::path& folder() const;
  std::int64_t collected() const;  // copies made
  std::int64_t bytes() const;      // their size together
  std::int64_t failed() const;     // sources not collected: no file, unreadable, or not audio or video
  std::int64_t missing() const;    // sources that are not here
  // The sources not collected, in the order collected, with why
  // (CollectedMedia::reason).
  struct NotCollected {
    std::filesystem::path path;
    std::string reason;
  };
  const std::vector<NotCollected>& not_collected() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The report's lines on a collection: "Media: <n> referenced media file(s)
// (<MB> MB) " and `placement` (where the copies went and how to move them)
// when copies were made, then a WARNING naming each source not collected
// and why, the count of those not collected, the count of those not here,
// or the NOTE that there was nothing to gather. `document`: "AAF" or "XML".
VELMORA_SET_EXPORT_EXPORT void report_collection(ExportReport& report, const MediaCollection& collection,
                                                 std::string_view document, std::string_view placement);


}  // namespace velmora
