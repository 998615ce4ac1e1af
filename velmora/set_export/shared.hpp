// Not part of the public surface: the helpers of the AAF exporter that the
// XML exporter, the desktop program and the tests share with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/set_export/set_export.hpp"

namespace velmora {

// Plans one track. `clips` are the track's clips in ascending `off` (as
// collect_session_clips gives them), already without the clips the caller
// does not deliver; the entries point at them, so they must outlive the
// plan. Only `fades` and `crossfades` of `features` are read. An earlier clip
// is cut where a later one starts (a clip that loses all its length leaves
// the plan), fades of MIN_FADE_SEC or shorter are dropped, the fade-out gives
// way when both fades do not fit, and butt cuts between clips with media
// become Live crossfades or fade-pair crossfades.
TrackPlan _plan_track(const std::vector<AlsClip*>& clips, const Features& features);
// The same for every clip of the list.
TrackPlan _plan_track(std::vector<AlsClip>& clips, const Features& features);

// The stretch of a volume envelope (linear gains) under a clip from beat b0
// to beat b1, as keyframes at 0.0, at every envelope point strictly inside
// and at 1.0, each value multiplied by `clip_gain`. The first value is read
// after a step at b0, the last before a step at b1. None when b1 <= b0.
std::optional<std::vector<ClipKeyframe>> _clip_volume_keyframes(const std::vector<EnvelopePoint>& env, double b0,
                                                                double b1, double clip_gain);
// The same for a pan envelope (Live pan -1 .. 1), values on the AAF scale
// (0 left, 0.5 centre, 1 right), not limited.
std::optional<std::vector<ClipKeyframe>> _clip_pan_keyframes(const std::vector<EnvelopePoint>& env, double b0,
                                                             double b1);

// The same where the tempo may change under the clip: each keyframe sits at
// its share of the clip's time through `tempo`.
std::optional<std::vector<ClipKeyframe>> _clip_volume_keyframes(const std::vector<EnvelopePoint>& env, double b0,
                                                                double b1, double clip_gain, const TempoMap& tempo);
std::optional<std::vector<ClipKeyframe>> _clip_pan_keyframes(const std::vector<EnvelopePoint>& env, double b0,
                                                             double b1, const TempoMap& tempo);

// "<count> <word>", with "s" appended unless the count is 1.
std::string _n(std::int64_t count, std::string_view word);

// The WARNING and NOTE lines both exports write, kept in one place so that
// the two say the same thing in the same words; where an export adds words
// of its own, the caller passes them (with their leading blank).
std::string tempo_automation_warning(double bpm);
// `advice`: what the user can do, or nothing.
std::string group_pan_note(std::int64_t tracks, std::string_view advice);
std::string group_automation_note(std::int64_t tracks);
// `placement`: what the trimming keeps of the positions, as a sentence.
std::string overlap_note(std::int64_t edges, std::string_view placement);
std::string looped_warning(std::int64_t clips);
// `path` printable already; `document` "AAF" or "XML".
std::string not_media_warning(std::string_view path, std::string_view document);
// `collect_advice` ends the sentence after "turn on 'Collect media'".
std::string missing_media_warning(std::int64_t files, std::string_view collect_advice);
std::string fade_clamp_note(std::int64_t clips);
std::string nonlinear_fades_note(std::int64_t fades);
std::string picture_track_line(std::int64_t clips);
// The switched-off tracks and disabled clips: "Muted: ... included" with the
// muted switch on, else the NOTE that they were skipped; none when there are
// none of either.
std::optional<std::string> muted_line(bool muted_on, std::int64_t tracks, std::int64_t disabled_clips);

// Refuses an output whose folder does not exist, with a sentence naming the
// folder (FatalInputError), before anything is read or written.
void refuse_missing_output_folder(const std::filesystem::path& out_path);

// ---------------------------------------------------------------------------
// What the exports learn beyond the set's arrangement audio.

// A media file as it is on this machine; what cannot be learned is absent.
struct SourceMedia {
  bool here = false;  // a regular file at the path
  std::optional<std::int64_t> channels;
  std::optional<std::int64_t> bits;
  std::optional<std::int64_t> sample_rate;
  std::optional<std::int64_t> frames;  // the file's length at its sample rate
};

// Probes the file of every clip once, in order of first use (a file that
// is not here is not probed), and gives each clip whose file tells its
// length that length and rate in place of what the set records. The
// paths with what was learned, in that order.
std::vector<std::pair<std::string, SourceMedia>> probe_clip_media(const std::vector<AlsClip*>& clips);

// Entries that run past the end of their media by a sample at most (the
// rounding of a clip that plays its file to the end) end with the media.
// Entries leading into a crossfade keep their length.
void end_at_media(TrackPlan& plan);

// One NOTE per kind of the set's content that no export carries: MIDI
// tracks with arrangement clips, session-view clips and return tracks.
std::vector<std::string> left_out_notes(pugi::xml_node root);

// For a set the import made and Live has not saved: the NOTE naming the
// probed files that are not here, whose lengths are the template's
// placeholders. None when every file is here, for other sets and when
// VELMORA_DEV_PASSTHROUGH is set.
std::optional<std::string> placeholder_note(pugi::xml_node root,
                                            const std::vector<std::pair<std::string, SourceMedia>>& probed);

// ---------------------------------------------------------------------------
// The opening both exports share: reading the set, the clips and tracks they
// deliver, the media those name, and the report the lines go into.

// The lines of one export's report: each is printed through emit() as it
// comes and kept for the report file.
struct ExportReport {
  std::vector<std::string> lines;
  void operator()(std::string line);
};

// Writes the report file "<stem> Report.txt" into `out_dir` (save_report,
// with the set and the output as the user named them) and prints the line
// that names it.
void save_export_report(const ExportReport& report, const std::filesystem::path& out_dir, const std::string& stem,
                        const std::filesystem::path& als_path, const std::filesystem::path& out_path);

// Refuses an output that is the Live Set itself, under its own name or
// another one for the same file (a link), with a sentence naming the
// output (FatalInputError): the export would replace the set it reads.
// `document`: "AAF" or "XML".
void refuse_output_over_input(const std::filesystem::path& als_path, const std::filesystem::path& out_path,
                              std::string_view document);

// A Live Set as an export reads it. Its nodes point into `doc`, so it is
// read where it stays.
struct ExportedSet {
  // Loads the set at `als_path` for reading, with its group index and
  // tempo. The Live Set loader's errors pass unchanged.
  ExportedSet(const std::filesystem::path& als_path, std::optional<double> bpm);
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

// The clips of a track an export delivers: every clip with the muted
// switch, else the enabled ones; adds the track's disabled clips to
// `n_disabled` either way.
std::vector<AlsClip*> delivered_clips(SessionTrack& track, const Features& features, std::int64_t& n_disabled);

// _plan_track, adding to `n_overlap` the entries the planning trimmed at an
// overlap and the clips it dropped.
TrackPlan plan_counting_overlaps(const std::vector<AlsClip*>& clips, const Features& features,
                                 std::int64_t& n_overlap);

// The clip's file is a movie, by its extension (VIDEO_EXTS, any letter case).
bool names_movie(const AlsClip& clip);
// Every entry's clip names a movie file (an empty plan never does).
bool all_video(const TrackPlan& plan);

// A track whose plan is all movie clips (all_video).
struct PictureCandidate {
  std::size_t index = 0;    // the caller's position of the track
  bool active = true;       // the track and its groups are on
  std::size_t entries = 0;  // the entries of its plan
};

// The picture track of the candidates: a switched-off one first (the
// picture track an import adds is off), then the one with the fewest
// entries, then the earliest. None without candidates.
std::optional<std::size_t> choose_picture_track(const std::vector<PictureCandidate>& candidates);

// Probes the media of the delivered plans (probe_clip_media), ends their
// entries with their media (end_at_media) and reports the set's NOTE lines:
// the placeholder lengths of an unopened import, then what no export
// carries. The paths with what was learned, in order of first use.
std::vector<std::pair<std::string, SourceMedia>> probe_delivered_media(const std::vector<TrackPlan*>& plans,
                                                                       pugi::xml_node root, ExportReport& report);

}  // namespace velmora
