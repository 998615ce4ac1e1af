// Internals of the Live Set to XML export, open to the library's own tests.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/core.hpp"
#include "velmora/live_set/live_set.hpp"
#include "velmora/markers/markers.hpp"
#include "velmora/mixer/mixer.hpp"
#include "velmora/set_export/set_export.hpp"
#include "velmora/xml_export/xml_export.hpp"

namespace velmora::xml_export_internal {

// The report of one export: every line is printed at once and kept for the
// report file.
using Report = ExportReport;

struct Counters {
  std::int64_t n_disabled = 0;        // disabled clips of every track, before any is dropped
  std::int64_t n_video_tracks = 0;    // tracks whose remaining clips all name movie files
  std::int64_t n_muted = 0;           // switched-off tracks left out
  std::int64_t n_muted_included = 0;  // switched-off tracks delivered (muted switch on)
  std::int64_t n_group_pan = 0;       // delivered tracks in a panned group
  std::int64_t n_group_auto = 0;      // delivered tracks in a group with automation
  std::int64_t n_overlap = 0;         // entries trimmed at an overlap plus clips dropped
  std::int64_t n_xf = 0;              // Live crossfades delivered as crossfades
  std::int64_t n_xf_dropped = 0;      // Live crossfades too short for the Premiere frame grid
};

// Everything the planning half of an export leaves for the delivery half.
// The plans point into `clips` and `picture_sound`, so the record stays where
// it was made.
struct XmlPlanning {
  XmlPlanning() = default;
  XmlPlanning(const XmlPlanning&) = delete;
  XmlPlanning& operator=(const XmlPlanning&) = delete;

  bool premiere = true;
  // The frame rate in force; empty before the set is read when the caller
  // chose the rate as imported (the set's imported timeline then gives it).
  std::optional<TimecodeRate> rate;
  TimelineOrigin timecode;  // the sequence's rate and start, from `rate` and the set's origin
  double bpm = 120.0;        // the tempo at the song start
  TempoMap tempo{120.0};     // where each beat falls in time
  std::optional<ExportedSet> set;  // read by plan_set_for_xml; the track nodes point into its tree
  std::vector<SessionTrack> view;
  std::vector<std::vector<DeliveredClip>> clips;  // per track of `view`, delivered_clips_of it
  std::optional<std::size_t> picture;  // position in `view`
  TrackPlan video_items;
  // An audible picture track is also delivered as sound, from copies of its
  // clips, so the picture keeps its own gain.
  std::vector<DeliveredClip> picture_sound;
  std::vector<PlannedTrack> plans;
  // The delivered media files, as probe_delivered_media found them.
  DeliveredMedia media;
  Counters n;
};

// True when `fmt` is one of XML_TARGETS.
bool known_target(std::string_view fmt);

// The frame rate a format carries for the rate asked (none: the choice
// FPS_NONE), after the fall-backs, with their NOTE lines: Premiere XML
// carries every rate, FCPXML the rates of its formats and 60 for 120.
TimecodeRate rate_in_force(bool premiere, const std::optional<TimecodeRate>& asked, Report& report);

// p.rate for the caller's choice, before the set is read: a row or none
// through rate_in_force; left empty for the rate as imported.
void settle_chosen_rate(XmlPlanning& p, const FrameRateChoice& choice, Report& report);

// Loads the set at `als_path` and plans it into `p` (p.premiere and p.rate
// set by the caller): the timecode (settle_timecode), tempo, warnings,
// picture track, delivered tracks with their gains rewritten, crossfades
// paired for the format and their lines.
void plan_set_for_xml(XmlPlanning& p, const std::filesystem::path& als_path, std::optional<double> bpm,
                      const Features& features, Report& report);

// The sequence's timecode: p.rate when the caller chose a rate (else the
// rate of the timeline the set was imported from, when the format carries
// it, else the fall-back of rate_in_force; 24 without such a timeline),
// from where that timeline started
// (read at the rate in force), else from 01:00:00:00; with the NOTE that
// says which start was taken.
void settle_timecode(XmlPlanning& p, const SetOrigin& set, Report& report);

// Settles the fade pairs of a plan made with crossfades: the earlier entry
// keeps the fade-out it has in `unpaired` (the same clips planned without
// crossfades), the later one its fade-in. Both formats deliver a fade pair
// as a fade-out and a fade-in that meet at the cut, so nothing of the later
// clip's media before the cut is needed.
void settle_fade_pairs(TrackPlan& plan, const TrackPlan& unpaired);

// Turns the Live crossfades of the plans into the form the format needs
// (Premiere: "xfade" on the later entry, or a clean cut when the crossfade
// spans no frame at `frame_rate`; FCPXML: the later entry moved n samples
// earlier over the earlier one's fade-out) and counts them.
void pair_crossfades(std::vector<PlannedTrack>& plans, bool premiere, const Rational& frame_rate, Counters& n);

// Samples at SR as whole frames at `frame_rate`, an exact half to even.
std::int64_t to_frames(std::int64_t samples, const Rational& frame_rate);

// The locators as markers: beats at `bpm` in seconds, as the closest
// fraction with a denominator of at most SR.
std::vector<TimelineMarker> locator_markers(const std::vector<AlsLocator>& locators, double bpm);
// The same through the set's tempo map.
std::vector<TimelineMarker> locator_markers(const std::vector<AlsLocator>& locators, const TempoMap& tempo);

}  // namespace velmora::xml_export_internal
