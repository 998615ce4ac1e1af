// What both exports learn of a set beyond its arrangement audio: the media
// files as they are on this machine, and what of the set no export carries.

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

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
  std::unordered_set<std::string> seen;
  for (DeliveredClip* c : clips) {
    if (!c->path || c->path->empty()) continue;
    if (seen.insert(*c->path).second) probed.emplace_back(*c->path, SourceMedia{});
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
    media.frames_estimated = facts.frames_estimated;
  }
  return probed;
}

namespace {

// A file's length in frames at its sample rate; `exact` when it was counted
// or recorded, not estimated.
struct FileLength {
  std::int64_t frames = 0;
  std::int64_t rate = 0;
  bool exact = false;
};

// How long the exports take a clip's file to be. A counted length is the
// file's; the set's record comes next: Live wrote it from its own decoding,
// which is the length an MP3's clips were placed against, where decoders
// disagree. A record stands only at the rate the file has now (a file of
// another rate has been replaced since), and the template's length, which
// a set the import made keeps until Live saves it, is a placeholder that
// says nothing of the file. The converter's estimate comes last.
std::optional<FileLength> file_length(const DeliveredClip& c, const SourceMedia& media) {
  const bool probed = media.frames && *media.frames > 0 && media.sample_rate && *media.sample_rate > 0;
  if (probed && !media.frames_estimated) return FileLength{*media.frames, *media.sample_rate, true};
  const bool recorded = c.file_dur > 0 && c.file_sr > 0 && std::to_string(c.file_dur) != VELMORA_SKELETON_DUR &&
                        (!media.sample_rate || *media.sample_rate == c.file_sr);
  if (recorded) return FileLength{c.file_dur, c.file_sr, true};
  if (probed) return FileLength{*media.frames, *media.sample_rate, false};
  return std::nullopt;
}

// "<track>: '<clip>' at <seconds> s (<file>)", as the report names a clip.
std::string clip_line(std::string_view track, const PlanEntry& e) {
  const DeliveredClip& c = *e.clip;
  const std::string file = utf8::from_path(utf8::to_path(*c.path).filename());
  return fmt::format("    {}: '{}' at {:.3f} s ({})", printable(track), printable(c.name.empty() ? file : c.name),
                     static_cast<double>(e.off) / static_cast<double>(SR), printable(file));
}

// The entries of a plan that start at or past the end of their file leave
// it, with the crossfades they take part in; their names go to `left_out`.
void leave_out_past_the_end(TrackPlan& plan, std::string_view track,
                            const std::unordered_map<const DeliveredClip*, std::int64_t>& media_end,
                            std::vector<std::string>& left_out) {
  std::vector<bool> gone(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const auto end = media_end.find(plan[i].clip);
    if (end == media_end.end() || plan[i].src < end->second) continue;
    gone[i] = true;
    left_out.push_back(clip_line(track, plan[i]));
    if (i > 0) plan[i - 1].x_after.reset();
    if (i + 1 < plan.size()) {
      plan[i + 1].x_before = 0;
      plan[i + 1].x_wide = false;
    }
  }
  std::size_t i = 0;
  std::erase_if(plan, [&](const PlanEntry&) { return gone[i++]; });
}

}  // namespace

FileEnds end_clips_with_their_files(const std::vector<DeliveredPlan>& plans,
                                    const std::vector<std::pair<std::string, SourceMedia>>& probed) {
  std::unordered_map<std::string, const SourceMedia*> media;
  for (const auto& [path, m] : probed) media.emplace(path, &m);
  // Each clip's file length, read from its record before the clip takes
  // the length in its place.
  std::unordered_map<DeliveredClip*, std::optional<FileLength>> lengths;
  for (const DeliveredPlan& delivered : plans) {
    for (const PlanEntry& e : *delivered.plan) {
      if (!e.clip->path || e.clip->path->empty()) continue;
      lengths.try_emplace(e.clip, file_length(*e.clip, *media.at(*e.clip->path)));
    }
  }
  std::unordered_map<const DeliveredClip*, std::int64_t> media_end;  // the last sample at SR, rounded down
  for (const auto& [clip, length] : lengths) {
    clip->file_dur = length ? length->frames : 0;
    if (length) clip->file_sr = length->rate;
    if (!length || !length->exact) continue;
    if (const std::optional<std::int64_t> end =
            to_int64((Rational(length->frames) * Rational(SR) / Rational(length->rate)).floor())) {
      media_end.emplace(clip, *end);
    }
  }
  FileEnds ends;
  for (const DeliveredPlan& delivered : plans) {
    TrackPlan& plan = *delivered.plan;
    leave_out_past_the_end(plan, delivered.track, media_end, ends.left_out);
    for (std::size_t i = 0; i < plan.size(); ++i) {
      PlanEntry& e = plan[i];
      const auto end = media_end.find(e.clip);
      if (end == media_end.end() || e.x_after) continue;
      const std::int64_t over = e.src + e.dur - end->second;
      const std::int64_t received = i > 0 && plan[i - 1].x_after ? plan[i - 1].x_after->post : 0;
      const std::int64_t dur = e.dur - over;
      if (over <= 0 || dur < std::max<std::int64_t>(1, received)) continue;
      e.dur = dur;
      e.fade_out = std::min(e.fade_out, dur);
      e.fade_in = std::min(e.fade_in, dur - e.fade_out);
      // A sample over is the rounding of a clip that plays its file to the
      // end, not a clip that reaches past it.
      if (over <= 1) continue;
      if (e.clip->looped) {
        ++ends.looped_cut;
      } else {
        ends.cut.push_back(clip_line(delivered.track, e));
      }
    }
  }
  return ends;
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
