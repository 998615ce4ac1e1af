/*
 * Resolves a Live track's group chain. build_track_index maps each track Id to its element.
 * group_ancestors follows TrackGroupId values through that index from the nearest group outward.
 * The effective_* functions and group_uncomposed combine the track's own values with those of
 * every group above it. Build the index once and pass it to each call.
 */
#include <cmath>
#include <unordered_set>

#include "velmora/live_set/live_set.hpp"
#include "velmora/mixer/internal.hpp"
#include "velmora/mixer/mixer.hpp"

namespace velmora {

TrackIndex build_track_index(pugi::xml_node root) {
  TrackIndex index;
  const pugi::xml_node tracks = find_path(root, ".//Tracks");
  for (const pugi::xml_node track : tracks.children()) {
    if (track.type() != pugi::node_element) continue;
    const pugi::xml_attribute id = track.attribute("Id");
    // Tracks sharing an Id: the later one wins.
    if (id) index.insert_or_assign(id.value(), track);
  }
  return index;
}

std::optional<std::string> _parent_group_id(pugi::xml_node track) {
  const pugi::xml_attribute value = track.child("TrackGroupId").attribute("Value");
  // A missing value or -1 means the track is in no group.
  if (!value || std::string_view(value.value()) == "-1") return std::nullopt;
  return std::string(value.value());
}

std::vector<pugi::xml_node> group_ancestors(pugi::xml_node track, const TrackIndex& index) {
  std::vector<pugi::xml_node> groups;
  // Group links come from the file: a set may link groups in a circle, so
  // each id is followed once.
  std::unordered_set<std::string> seen;
  std::optional<std::string> current = _parent_group_id(track);
  while (current) {
    const auto found = index.find(*current);
    // An id missing from the index, or one already seen, ends the chain with the groups gathered
    // so far: T in A, A in B, B in A gives [A, B].
    if (found == index.end() || !seen.insert(*current).second) break;
    groups.push_back(found->second);
    current = _parent_group_id(found->second);
  }
  return groups;
}

double effective_track_volume(pugi::xml_node track, const TrackIndex& index) {
  double volume = read_track_volume(track);
  // Volumes multiply down the chain: a track at 0.5 inside a group at 0.5 gives 0.25.
  for (const pugi::xml_node group : group_ancestors(track, index)) volume *= read_track_volume(group);
  return volume;
}

bool effective_track_active(pugi::xml_node track, const TrackIndex& index) {
  if (!track_active(track)) return false;
  for (const pugi::xml_node group : group_ancestors(track, index)) {
    if (!track_active(group)) return false;
  }
  return true;
}

GroupUncomposed group_uncomposed(pugi::xml_node track, const TrackIndex& index) {
  GroupUncomposed result;
  for (const pugi::xml_node group : group_ancestors(track, index)) {
    // A group pan within 1e-6 of centre counts as centred; any other group pan, or any group
    // automation, is flagged in the result.
    if (std::fabs(read_track_pan(group)) > 1e-6) result.group_pan = true;
    if (read_volume_envelope(group) || read_pan_envelope(group)) result.group_automation = true;
  }
  return result;
}

}  // namespace velmora
