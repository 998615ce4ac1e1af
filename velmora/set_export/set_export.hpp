// Live Set to AAF export: a Live Set (.als) becomes an AAF composition that a
// video or audio editor opens, with its clips at their samples, fades,
// crossfades, clip gain, track pan and volume (static or automated), markers,
// colours, a timecode track and an optional picture reference track, and the
// referenced media optionally collected beside it.
//
// The track planner (in shared.hpp) and the plan records are shared with the
// Live Set to XML export: a Live track's freely overlapping clips become one
// linear list of entries in whole samples at SR (48000), with overlaps
// trimmed, Live's click-protection fades dropped and butt cuts turned into
// crossfades.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/core/core.hpp"
#include "velmora/live_set/live_set.hpp"
#include "velmora/mixer/mixer.hpp"

namespace velmora {

// ---------------------------------------------------------------------------
// Frame rates and targets.

// One row of the frame-rate table: the key the user chooses, the edit rate
// (rate_num / rate_den per second), the timecode's whole frames per second
// and whether the timecode counts drop-frame.
struct FpsMode {
  std::string_view key;
  long long rate_num = 0;
  long long rate_den = 1;
  int tc_fps = 0;
  bool drop = false;

  Rational edit_rate() const { return Rational::of(rate_num, rate_den); }
  TimecodeRate timecode() const { return {tc_fps, rate_den != 1, drop}; }
};

// The frame rates an export offers, in the order every list shows them.
inline constexpr std::array<FpsMode, 7> FPS_MODES = {{
    {"23.976", 24000, 1001, 24, false},
    {"24", 24, 1, 24, false},
    {"25", 25, 1, 25, false},
    {"29.97df", 30000, 1001, 30, true},
    {"30", 30, 1, 30, false},
    {"60", 60, 1, 60, false},
    {"120", 120, 1, 120, false},
}};

// The key for: no frame rate, no timecode track and no picture track.
inline constexpr std::string_view FPS_NONE = "none";

// Every accepted frame-rate key: the table's keys in order, then FPS_NONE.
inline constexpr std::array<std::string_view, 8> FPS_CHOICES = {"23.976", "24", "25", "29.97df",
                                                               "30",     "60", "120", "none"};

inline constexpr std::string_view DEFAULT_FPS = "24";

// The composition's timecode starts at this hour (01:00:00:00).
inline constexpr int TC_START_HOURS = 1;

// Where an export's timecode starts. A set imported from an editor keeps
// where that timeline started (read_set_origin); an export starts there, so
// that every clip lands at the timecode it came from.

// The timecode an export writes at `rate`: from the origin's start label
// read at that rate (start_frame_at) when the set has an origin, else from
// TC_START_HOURS.
TimelineOrigin export_timecode(const std::optional<TimelineOrigin>& origin, const TimecodeRate& rate);

// The NOTE line of an export that writes the timecode `written` for a set
// that says `set` of its start: which start it took (and at another rate
// how it read it), or that the start it names does not read; none for a set
// that names no start.
std::optional<std::string> start_note(const SetOrigin& set, const TimelineOrigin& written);

// The row of the frame-rate table for a timecode rate; a rate the table
// lacks (50, 59.94, 29.97 non-drop) as a row of its own with an empty key.
FpsMode fps_mode_of(const TimecodeRate& rate);

// Fades this long or shorter are Live's automatic click protection, not
// fades the user made; they are not exported.
inline constexpr double MIN_FADE_SEC = 0.01;

// The two AAF flavours: "resolve" keeps every position sample-exact at 48 kHz,
// "premiere" writes the sound tracks at the frame rate, positions rounded to
// whole frames.
inline constexpr std::array<std::string_view, 2> TARGETS = {"resolve", "premiere"};

// The mode of a frame-rate key, or nullopt (FPS_NONE and unknown keys).
std::optional<FpsMode> fps_mode(std::string_view key);

// ---------------------------------------------------------------------------
// Track plans. Every position and length is whole samples at SR (48000).

// A crossfade from one entry into the next, split at the edit point: `pre`
// samples before the cut and `post` after it. A Live crossfade (the earlier
// clip's fade-out into the later clip's crossfade pre-roll) is (n, 0): a
// zone of n samples ending at the cut, as Live plays it. A crossfade made
// from a fade-out meeting a fade-in has both parts above 0.
struct CrossfadeSplit {
  std::int64_t pre = 0;
  std::int64_t post = 0;
  friend bool operator==(const CrossfadeSplit&, const CrossfadeSplit&) = default;
};

// One clip of a planned track.
struct PlanEntry {
  // The clip the entry was planned from: the caller's record, not a copy.
  AlsClip* c = nullptr;
  std::int64_t off = 0;  // timeline start, the clip's own `off`
  std::int64_t dur = 0;  // length, at least 1; cut where the next clip starts inside it
  std::int64_t src = 0;  // media position played at `off`
  std::int64_t fi = 0;   // fade-in, 0 <= fi <= dur
  std::int64_t fo = 0;   // fade-out; as planned fi + fo <= dur
  // The crossfade into the next entry, which starts exactly at this one's end.
  std::optional<CrossfadeSplit> x_after{};
  // On the later entry of a crossfade: the `pre` of the crossfade it receives.
  // Its media starts that many samples before `src`.
  std::int64_t x_before = 0;
  bool overlap_trimmed = false;  // shortened because the next clip starts inside it
  bool fades_clamped = false;    // fade-in + fade-out exceeded the clip; fade-out shortened
  bool x_wide = false;           // the later entry of a Live crossfade

  // Set by the XML export only.
  // Premiere XML: on the later entry of a Live crossfade that does not round
  // to zero frames, a copy of the earlier entry's x_after.
  std::optional<CrossfadeSplit> xfade{};
  // FCPXML: on the later entry of a Live crossfade, its src and dur before it
  // was moved n samples earlier (the origin and span of its gain keyframes),
  // and the mark that it overlaps its predecessor on a lane of its own.
  std::optional<std::int64_t> src0{};
  std::optional<std::int64_t> dur0{};
  bool x_lane = false;
};

// A track's entries in the order of its clips.
using TrackPlan = std::vector<PlanEntry>;

// A delivered track as the XML writers take it.
struct PlannedTrack {
  std::string name;
  TrackPlan plan;
  bool muted = false;  // switched off in the set, delivered (muted switch on) as a track that does not play
};

// ---------------------------------------------------------------------------
// The export.

// What one export counted; the report lines are made from it.
struct ExportCounters {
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
struct ExportResult {
  std::int64_t n_out_clips = 0;  // entries written on sound tracks
  std::int64_t n_stretched = 0;  // time-stretched clips delivered as sound
  friend bool operator==(const ExportResult&, const ExportResult&) = default;
};

// The choices of one AAF export. A record built with no fields exports at
// the set's own tempo with Features{}, the frame rate the set was imported
// at, for "resolve", without collecting media; name the fields to change,
// e.g. {.fps = "25", .collect_media = true}.
struct SetExportOptions {
  std::optional<double> bpm{};  // replaces the set's own tempo
  Features features{};
  // A key of FPS_CHOICES; empty: the rate of the timeline the set was
  // imported from (read_set_origin), else DEFAULT_FPS.
  std::string fps{};
  std::string target{};        // one of TARGETS in any letter case; empty: "resolve"
  bool collect_media = false;  // copies every referenced file into "<stem> Media"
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
// Throws FatalInputError, before anything is written, for an unknown target
// or frame rate, a set without a readable tempo and no `bpm`, an output path
// that is the Live Set itself and one whose folder does not exist; the Live Set loader's errors pass
// unchanged. The AAF file is written under a temporary name and renamed over
// `aaf_path` only when complete, so a failed export leaves an earlier file
// there untouched.
ExportResult set_export(const std::filesystem::path& als_path, const std::filesystem::path& aaf_path,
                        const SetExportOptions& options = {});

}  // namespace velmora
