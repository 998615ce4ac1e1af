// The sound tracks and the picture track of an AAF composition.

#include <fmt/format.h>

#include <algorithm>

#include "velmora/aaf_reader/internal.hpp"

namespace velmora::aaf_reader_internal {

// Usage_TopLevel: the composition an editor exported as the timeline.
const Auid& usage_top_level() {
  static const Auid id = Auid::parse("0d010102-0101-0700-060e-2b3404010101");
  return id;
}

// Usage_SubClip: a composition that plays a stretch of a master clip.
const Auid& usage_sub_clip() {
  static const Auid id = Auid::parse("0d010102-0101-0500-060e-2b3404010101");
  return id;
}

NodePtr choose_composition(const NodeList& mobs) {
  NodePtr first;
  for (const auto& mob : mobs) {
    if (!mob || mob->class_name() != "CompositionMob") continue;
    // A usage code stored as another type is no top-level usage.
    if (lenient([&] { return mob->usage_code(); }) == usage_top_level()) return mob;
    if (!first) first = mob;
  }
  return first;
}

namespace {

// The clips of a slot's segment or a nested scope's candidate: a sequence is
// walked, also inside the track pan or volume groups that Media Composer and
// Premiere wrap around a track's sequence; a lone source clip or operation
// group is one clip at the start; anything else (a filler, an essence group,
// a selector) gives none.
std::vector<TimelineClip> segment_clips(const NodePtr& segment, const Rational& rate, bool with_ops_and_fades,
                                   std::size_t* muted_clips = nullptr) {
  const auto cls = segment->class_name();
  if (cls == "Selector" && muted_clips) *muted_clips += muted_alternates(*segment);
  if (cls != "Sequence" && cls != "SourceClip" && cls != "OperationGroup") return {};
  NodeList groups;
  if (const NodePtr sequence = nested_sequence(segment, groups)) {
    return walk_sequence(*sequence, rate, groups, muted_clips);
  }
  return {lone_clip(segment, rate, with_ops_and_fades)};
}

bool is_sound_slot(const NodePtr& slot, NodePtr& segment) {
  // Event slots (markers) and static slots are not timeline tracks.
  if (!slot || slot->class_name() != "TimelineMobSlot") return false;
  segment = slot->segment();
  if (!segment) return false;
  const auto kind = segment->media_kind();
  return !kind || *kind == "Sound" || *kind == "sound";
}

}  // namespace

std::vector<TimelineTrack> read_timeline(const NodeList& mobs) { return composition_tracks(choose_composition(mobs)); }

std::vector<TimelineTrack> composition_tracks(const NodePtr& composition, std::size_t* muted_clips) {
  if (!composition) throw FatalInputError("No timeline (CompositionMob) found in the AAF.");
  const NodeList slots = composition->slots();
  // A slot without a name takes the editor's own track name: "A" and its
  // track number (PhysicalTrackNumber), or its place among the sound slots
  // when the numbers are missing or repeat.
  std::vector<std::optional<std::int64_t>> numbers;
  for (const auto& slot : slots) {
    NodePtr segment;
    if (is_sound_slot(slot, segment)) numbers.push_back(lenient([&] { return slot->physical_track_number(); }));
  }
  const bool numbered = std::all_of(numbers.begin(), numbers.end(), [&](const auto& n) {
    return n && *n > 0 && std::count(numbers.begin(), numbers.end(), n) == 1;
  });

  std::vector<TimelineTrack> tracks;
  std::size_t position = 0;
  for (const auto& slot : slots) {
    NodePtr segment;
    if (!is_sound_slot(slot, segment)) continue;
    const std::optional<std::int64_t> number = numbers[position++];
    auto clips = segment_clips(segment, slot_edit_rate(*slot), true, muted_clips);
    if (clips.empty()) continue;
    std::string name = slot->name().value_or("");
    if (name.empty()) name = fmt::format("A{}", numbered ? *number : static_cast<std::int64_t>(position));
    tracks.push_back({std::move(name), std::move(clips)});
  }
  return tracks;
}

NodeList scope_candidates(const NodePtr& segment) {
  if (segment->class_name() == "NestedScope") {
    return elements(lenient_list(*segment, &Node::scope_slots));
  }
  return {segment};
}

std::vector<TimelineClip> read_video(const NodeList& mobs) { return composition_video(choose_composition(mobs)); }

std::vector<TimelineClip> composition_video(const NodePtr& composition) {
  if (!composition) return {};
  for (const auto& slot : composition->slots()) {
    if (!slot || slot->class_name() != "TimelineMobSlot") continue;
    const NodePtr segment = slot->segment();
    if (!segment || segment->media_kind() != "Picture") continue;
    const Rational rate = slot_edit_rate(*slot);
    for (const auto& candidate : scope_candidates(segment)) {
      if (!candidate) continue;
      auto clips = segment_clips(candidate, rate, false);
      std::erase_if(clips, [](const TimelineClip& clip) { return !clip.path || clip.path->empty(); });
      if (!clips.empty()) return clips;
    }
  }
  return {};
}

}  // namespace velmora::aaf_reader_internal
