// Repairs of a track's arrangement clip list: Live expects the AudioClip
// elements in ascending time and numbered 0, 1, 2 ... in that order.

#include <algorithm>
#include <cmath>

#include "velmora/live_set/internal.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora {

namespace {

// Where a clip sits in the arrangement, in beats. The `Time` attribute wins
// when it is there (even unreadable); older writers leave only CurrentStart.
double clip_time(pugi::xml_node clip) {
  std::string text;
  if (const pugi::xml_attribute time = clip.attribute("Time"); time && *time.value() != '\0') {
    text = time.value();
  } else if (std::optional<std::string> start = get_val(clip, "CurrentStart"); start && !start->empty()) {
    text = std::move(*start);
  } else {
    return 0.0;
  }
  // nan would break the ordering of the sort; an infinite time is no place
  // in the arrangement either. Both count as unreadable.
  const std::optional<double> beats = parse_real(text);
  return beats && std::isfinite(*beats) ? *beats : 0.0;
}

bool is_text(pugi::xml_node node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

struct PlacedClip {
  pugi::xml_node clip;
  std::vector<pugi::xml_node> trailing_text;  // the indentation that follows the clip
  double time = 0.0;
};

}  // namespace

void sort_events_chronologically(pugi::xml_node events_el) {
  std::vector<PlacedClip> clips;
  for (pugi::xml_node clip : events_el.children("AudioClip")) {
    PlacedClip placed{clip, {}, clip_time(clip)};
    for (pugi::xml_node next = clip.next_sibling(); next && is_text(next); next = next.next_sibling()) {
      placed.trailing_text.push_back(next);
    }
    clips.push_back(std::move(placed));
  }
  std::vector<PlacedClip> sorted = clips;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const PlacedClip& a, const PlacedClip& b) { return a.time < b.time; });
  const bool unchanged = std::equal(clips.begin(), clips.end(), sorted.begin(),
                                    [](const PlacedClip& a, const PlacedClip& b) { return a.clip == b.clip; });
  if (unchanged) return;
  // Appending moves each clip, with its text, behind everything else; other
  // children thus end up ahead of the clips, in their own order.
  for (const PlacedClip& placed : sorted) {
    events_el.append_move(placed.clip);
    for (pugi::xml_node text : placed.trailing_text) events_el.append_move(text);
  }
}

void renumber_clip_ids(pugi::xml_node events_el) {
  long long next_id = 0;
  for (pugi::xml_node clip : events_el.children("AudioClip")) {
    pugi::xml_attribute id = clip.attribute("Id");
    if (!id) id = clip.append_attribute("Id");
    id.set_value(next_id++);
  }
}

void live_set_internal::restore_track_invariants(pugi::xml_node root) {
  for (const auto& [audio_index, track] : iter_audio_tracks(root)) {
    (void)audio_index;
    const pugi::xml_node events = track_events(track);
    if (!events) continue;
    sort_events_chronologically(events);
    renumber_clip_ids(events);
  }
}

}  // namespace velmora
