// Internals of the Live Set to AAF export, open to the library's own tests.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora::set_export_internal {

// Seconds to whole samples at SR, rounded half to even (saturating at the
// int64 range).
std::int64_t seconds_to_samples(double seconds);

// The keyframes of an envelope under the beats b0 .. b1, values mapped,
// placed by their share of the clip's time through `tempo` when given.
std::optional<std::vector<ClipKeyframe>> clip_keyframes(const std::vector<EnvelopePoint>& env, double b0, double b1,
                                                        const std::function<double(double)>& map_value,
                                                        const TempoMap* tempo = nullptr);

// ---------------------------------------------------------------------------
// Timing.

// Sample positions to the unit the sound tracks are written in: samples for
// "resolve"; for "premiere" whole frames of the edit rate, exact, halves to
// the even neighbour (960 samples at 25 fps are half a frame: 0).
struct Quantiser {
  bool premiere = false;
  long long rate_num = 48000;  // the sound tracks' edit rate
  long long rate_den = 1;
  std::int64_t operator()(std::int64_t samples) const;
};

using velmora::samples_to_frames;  // public: the XML export counts frames alike

// ---------------------------------------------------------------------------
// Planning pass.

// A planned track: the set's AudioTrack and its plan.
struct SetTrackPlan {
  std::string name;
  pugi::xml_node track;
  // The track's clips as delivered (delivered_clips_of), which the plan's
  // entries point at, and the set's track they were made from.
  std::vector<DeliveredClip> clips;
  const SessionTrack* source = nullptr;
  TrackPlan plan;

  // The clip element in the set of an entry's clip.
  pugi::xml_node element_of(const PlanEntry& e) const {
    return source->clips[static_cast<std::size_t>(e.clip - clips.data())].el;
  }
};

struct PlanningPass {
  std::vector<SetTrackPlan> plans;
  std::vector<std::size_t> video_idxs;  // plans of movie clips only
  std::optional<std::size_t> picture_idx;
  std::int64_t timeline_end = 0;  // samples
};

// Plans every track (entries point at the plans' own clips, and each plan at
// its track of `tracks`, which must outlive every use of element_of), counts
// disabled clips, overlaps and click-protection fades, and chooses the
// picture track (only with `write_tc` and the video switch).
PlanningPass plan_set(std::vector<SessionTrack>& tracks, const Features& features, bool write_tc,
                      const TrackIndex& gidx, ExportCounters& counters);

// The plan becomes a sound track: not the picture track, and audible or the
// muted switch on.
bool delivers_audio(const PlanningPass& pass, std::size_t index, const Features& features, const TrackIndex& gidx);

// ---------------------------------------------------------------------------
// Sound track layout in output units.

// One written entry of a sound track.
struct LaidEntry {
  const PlanEntry* entry = nullptr;
  std::int64_t t_off = 0, t_dur = 0, t_src = 0;
  std::int64_t fin = 0, fout = 0;  // fades, 0 when a crossfade stands there
  std::int64_t lead = 0;           // units the segment starts before t_off (incoming crossfade)
  std::int64_t post = 0;           // units the segment runs past its end (outgoing fade-pair crossfade)
  bool crossfade_in = false;
  std::optional<std::int64_t> xfade_length{};  // outgoing crossfade transition
  std::int64_t xfade_cut = 0;
};

// The entries of a plan as the sound track writes them: start, length,
// source, fades and crossfades in output units. Entries that quantise to no
// length leave ("premiere"), and with them the crossfades they take part
// in; fades and crossfades shrink where rounding would make two transitions
// overlap or one longer than a segment beside it.
std::vector<LaidEntry> lay_out(const TrackPlan& plan, const Quantiser& q);

// ---------------------------------------------------------------------------
// Segment builders.

// The builders of one file, remembering what repeats from clip to clip:
// the identifications of the definitions referred to, the MobIDs of the
// sources and the stored form of each value. A file's objects come out the
// same as from the functions below.
class SegmentBuilder {
 public:
  explicit SegmentBuilder(aaf::File& f) : f_(f) {}

  aaf::Object wrap_gain(const aaf::Object& segment, double gain, std::int64_t length);
  aaf::Object wrap_gain_curve(const aaf::Object& segment, const std::vector<ClipKeyframe>& keyframes,
                              std::int64_t length);
  aaf::Object wrap_pan(const aaf::Object& segment, double pan01, std::int64_t length);
  aaf::Object wrap_pan_curve(const aaf::Object& segment, const std::vector<ClipKeyframe>& keyframes,
                             std::int64_t length);
  aaf::Object stereo_clip(const aaf::Object& master, const std::vector<std::uint32_t>& slot_ids, std::int64_t length,
                          std::int64_t start);
  // The same for a chain that lives as long as the builder (its master's
  // MobID is read once).
  aaf::Object stereo_clip(const SourceChain& chain, std::int64_t length, std::int64_t start);
  aaf::Object transition(std::int64_t length, std::int64_t cut_point);
  // What a sound component's DataDefinition is set from.
  aaf::Value sound();

 private:
  aaf::Object stereo_clip(const aaf::MobId& master_id, const std::vector<std::uint32_t>& slot_ids,
                          std::int64_t length, std::int64_t start);
  aaf::Object operation_group(std::string_view operation, std::int64_t length);
  aaf::Object wrap_constant(const aaf::Object& segment, std::string_view operation, std::string_view parameter,
                            double value, std::int64_t length);
  aaf::Object wrap_curve(const aaf::Object& segment, std::string_view operation, std::string_view parameter,
                         const std::vector<ClipKeyframe>& keyframes, std::int64_t length);
  aaf::Object parameter(std::string_view class_name, std::string_view definition);
  // A reference to the definition of that name: its identification once
  // the dictionary has it, else the name (set() then says what is missing).
  aaf::Value definition(aaf::DefinitionKind kind, std::string_view name);
  aaf::StoredRational rational(double value);

  struct Known {
    aaf::DefinitionKind kind;
    std::string_view name;
    aaf::Value ref;
  };
  aaf::File& f_;
  std::vector<Known> known_;
  std::unordered_map<double, aaf::StoredRational> rationals_;
  std::unordered_map<const SourceChain*, aaf::MobId> master_ids_;
};

aaf::Object _wrap_gain(aaf::File& f, const aaf::Object& segment, double gain, std::int64_t length);
aaf::Object _wrap_gain_curve(aaf::File& f, const aaf::Object& segment, const std::vector<ClipKeyframe>& keyframes,
                             std::int64_t length);
aaf::Object _wrap_pan(aaf::File& f, const aaf::Object& segment, double pan01, std::int64_t length);
aaf::Object _wrap_pan_curve(aaf::File& f, const aaf::Object& segment, const std::vector<ClipKeyframe>& keyframes,
                            std::int64_t length);
aaf::Object _make_stereo_clip(aaf::File& f, const aaf::Object& master, const std::vector<std::uint32_t>& slot_ids,
                              std::int64_t length, std::int64_t start);
aaf::Object _make_transition(aaf::File& f, std::int64_t length, std::int64_t cut_point);

// ---------------------------------------------------------------------------
// Report.

using velmora::tempo_text;  // public: the XML export reports alike


}  // namespace velmora::set_export_internal
