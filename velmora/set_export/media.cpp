// What both exports learn of a set beyond its arrangement audio: the media
// files as they are on this machine, and what of the set no export carries.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "platform/utf8/utf8.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/set_export/set_export.hpp"
#include "velmora/timeline/timeline.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

bool regular_file_here(const std::string& path) {
#ifndef _WIN32
  // A drive path names no file here; as a relative name it might.
  if (is_windows_absolute(path)) return false;
#endif
  std::error_code ec;
  return fs::is_regular_file(utf8::to_path(path), ec);
}

bool named(pugi::xml_node n, const char* name) { return std::strcmp(n.name(), name) == 0; }

// The clips of a track's session slots (Live keeps a slot's clip in
// `ClipSlot/ClipSlot/Value`).
std::int64_t session_clips(pugi::xml_node track) {
  std::int64_t n = 0;
  const pugi::xml_node slots = track.child("DeviceChain").child("MainSequencer").child("ClipSlotList");
  for (pugi::xml_node slot = slots.child("ClipSlot"); slot; slot = slot.next_sibling("ClipSlot")) {
    for (pugi::xml_node clip = slot.child("ClipSlot").child("Value").first_child(); clip; clip = clip.next_sibling()) {
      if (clip.type() == pugi::node_element) ++n;
    }
  }
  return n;
}

std::int64_t arrangement_midi_clips(pugi::xml_node track) {
  std::int64_t n = 0;
  const pugi::xml_node events = track.child("DeviceChain")
                                    .child("MainSequencer")
                                    .child("ClipTimeable")
                                    .child("ArrangerAutomation")
                                    .child("Events");
  for (pugi::xml_node clip = events.child("MidiClip"); clip; clip = clip.next_sibling("MidiClip")) ++n;
  return n;
}

}  // namespace

std::vector<std::pair<std::string, SourceMedia>> probe_clip_media(const std::vector<DeliveredClip*>& clips) {
  std::vector<std::pair<std::string, SourceMedia>> probed;
  std::unordered_map<std::string, std::size_t> index;
  for (DeliveredClip* c : clips) {
    if (!c->path || c->path->empty()) continue;
    if (index.try_emplace(*c->path, probed.size()).second) probed.emplace_back(*c->path, SourceMedia{});
  }
  // Each file once, after the list is known: probing may start the media
  // converter, and progress says how many files there are.
  for (std::size_t n = 0; n < probed.size(); ++n) {
    auto& [path, media] = probed[n];
    const std::string name = utf8::from_path(utf8::to_path(path).filename());
    emit_progress({"Probing media", "media file", n + 1, probed.size(), name});
    media.here = regular_file_here(path);
    if (!media.here) continue;
    const MediaFacts facts = probe_media(utf8::to_path(path));
    media.channels = facts.format.channels;
    media.bits = facts.format.bits;
    media.sample_rate = facts.format.sample_rate;
    media.frames = facts.frames;
  }
  for (DeliveredClip* c : clips) {
    if (!c->path || c->path->empty()) continue;
    const SourceMedia& media = probed[index.at(*c->path)].second;
    // The file's own length and rate stand in for what the set records (a
    // placeholder in a set the import made and Live has not saved).
    if (media.frames && media.sample_rate && *media.sample_rate > 0) {
      c->file_dur = *media.frames;
      c->file_sr = *media.sample_rate;
    }
  }
  return probed;
}

void end_at_media(TrackPlan& plan) {
  for (PlanEntry& e : plan) {
    const DeliveredClip& c = *e.clip;
    if (c.file_dur <= 0 || c.file_sr <= 0 || e.x_after) continue;
    // The media's last sample at SR, rounded down: a clip that needs less
    // than one sample more than that was cut by rounding, not by the user.
    const auto media_end = to_int64((Rational(c.file_dur) * Rational(SR) / Rational(c.file_sr)).floor());
    if (!media_end) continue;
    const std::int64_t over = e.src + e.dur - *media_end;
    if (over > 0 && over <= 1 && e.dur - over >= 1) e.dur -= over;
  }
}

std::vector<std::string> left_out_notes(pugi::xml_node root) {
  std::int64_t midi_tracks = 0, midi_clips = 0, session = 0, returns = 0;
  const pugi::xml_node tracks = find_path(root, ".//Tracks");
  for (pugi::xml_node t = tracks.first_child(); t; t = t.next_sibling()) {
    if (t.type() != pugi::node_element) continue;
    session += session_clips(t);
    if (named(t, "MidiTrack")) {
      if (const std::int64_t n = arrangement_midi_clips(t)) {
        ++midi_tracks;
        midi_clips += n;
      }
    } else if (named(t, "ReturnTrack")) {
      ++returns;
    }
  }
  const auto are = [](std::int64_t n) { return n == 1 ? " is" : " are"; };
  std::vector<std::string> notes;
  if (midi_tracks) {
    notes.push_back("NOTE: " + count_text(midi_tracks, "MIDI track") + " (" + count_text(midi_clips, "clip") + ")" + are(midi_tracks) +
                    " not exported: AAF and XML carry audio only. Render them to audio in Live to include them.");
  }
  if (session) {
    notes.push_back("NOTE: " + count_text(session, "session-view clip") + are(session) +
                    " not exported: only the arrangement is. Record them into the arrangement to include them.");
  }
  if (returns) {
    notes.push_back("NOTE: " + count_text(returns, "return track") + are(returns) +
                    " not exported: their effects, and what the tracks send to them, are not in the export.");
  }
  return notes;
}

std::optional<std::string> placeholder_note(pugi::xml_node root,
                                            const std::vector<std::pair<std::string, SourceMedia>>& probed) {
  if (dev_passthrough() || !is_unopened_import(root)) return std::nullopt;
  std::vector<std::string> missing;
  for (const auto& [path, media] : probed) {
    if (!media.here) missing.push_back(utf8::from_path(utf8::to_path(path).filename()));
  }
  if (missing.empty()) return std::nullopt;
  std::string names;
  constexpr std::size_t kShown = 5;
  for (std::size_t i = 0; i < missing.size() && i < kShown; ++i) names += (i ? ", " : "") + printable(missing[i]);
  if (missing.size() > kShown) names += " and " + std::to_string(missing.size() - kShown) + " more";
  return "NOTE: this Live set has not been opened and saved in Ableton Live yet, so the lengths of its media that "
         "are not here are placeholders (" +
         std::to_string(missing.size()) + " file(s): " + names +
         "). Open and save it in Live first for accurate media info.";
}

}  // namespace velmora
