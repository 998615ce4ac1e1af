// The three entry points of FCPXML import: audio tracks by role or lane,
// picture clips and markers.

#include <fmt/format.h>

#include <algorithm>

#include "platform/utf8/utf8.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"
#include "velmora/finalcut_xml/shared.hpp"

namespace velmora {
namespace {

// Final Cut gives a clip whose audioRole names a main role alone that role's
// first subrole: "dialogue" is heard as "dialogue.dialogue-1".
std::string full_role(const std::string& role) {
  if (role.empty() || role.find('.') != std::string::npos) return role;
  return role + "." + role + "-1";
}

struct RoleGroup {
  std::string key;
  std::string role;
  std::vector<std::int64_t> lanes;
  std::vector<TimelineClip> clips;
};

}  // namespace

std::vector<TimelineTrack> read_fcpxml_timeline(const std::filesystem::path& path, std::vector<std::string>* notes) {
  FcpxmlContent content = _read(path);
  const std::size_t impossible = std::erase_if(
      content.audio, [](const AudioEntry& entry) { return !clip_times_possible(entry.clip); });
  std::vector<std::string> lines;
  if (content.auditions > 0) {
    lines.push_back("WARNING: " + std::to_string(content.auditions) +
                    " audition(s) in the FCPXML are not supported and were skipped. In Final Cut, select them and "
                    "use Clip -> Audition -> 'Finalize Audition' before exporting the XML.");
  }
  if (content.disabled > 0) {
    lines.push_back("NOTE: " + std::to_string(content.disabled) +
                    " disabled clip(s) in the FCPXML were skipped \u2014 they are silent in the timeline and are "
                    "not imported into Live.");
  }
  if (content.mixed_roles > 0) {
    lines.push_back("NOTE: " + std::to_string(content.mixed_roles) +
                    " clip(s) in the FCPXML give their channels different audio roles \u2014 each came in whole, on "
                    "the track of its first channel's role.");
  }
  if (impossible > 0) lines.push_back(impossible_clips_note(impossible, path));
  if (content.audio.empty()) {
    // The lines would be lost with the reading: they say why nothing came.
    std::string sentence = printable_path(path) + ": No audio clips found in the FCPXML.";
    for (const std::string& line : lines) {
      sentence += ' ';
      sentence.append(line, line.find(": ") + 2);
    }
    throw FatalInputError(sentence);
  }
  if (notes) notes->insert(notes->end(), lines.begin(), lines.end());

  std::vector<RoleGroup> groups;
  for (AudioEntry& entry : content.audio) {
    const std::string key = entry.role.empty() ? "#lane" + std::to_string(entry.lane) : full_role(entry.role);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const RoleGroup& g) { return g.key == key; });
    if (it == groups.end()) it = groups.insert(groups.end(), RoleGroup{key, entry.role, {}, {}});
    it->lanes.push_back(entry.lane);
    it->clips.push_back(std::move(entry.clip));
  }
  std::stable_sort(groups.begin(), groups.end(), [](const RoleGroup& x, const RoleGroup& y) {
    return *std::max_element(x.lanes.begin(), x.lanes.end()) > *std::max_element(y.lanes.begin(), y.lanes.end());
  });

  std::vector<TimelineTrack> tracks;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    RoleGroup& group = groups[g];
    std::string name = group.role.substr(0, group.role.find('.'));
    if (name.empty()) name = fmt::format("A{}", g + 1);

    std::vector<TimelineClip>& clips = group.clips;
    std::stable_sort(clips.begin(), clips.end(),
                     [](const TimelineClip& x, const TimelineClip& y) { return x.start_sec < y.start_sec; });
    // An overlap that the later clip fades into over its whole length (within
    // 50 ms) is a crossfade the export flattened: fold it back.
    for (std::size_t i = 0; i + 1 < clips.size(); ++i) {
      TimelineClip& a = clips[i];
      TimelineClip& b = clips[i + 1];
      const Rational overlap = a.start_sec + a.dur_sec - b.start_sec;
      if (overlap <= Rational(0)) continue;
      const double off = (b.fade_in_sec - overlap).to_double();
      if (std::abs(off) > 0.05) continue;
      const Rational cut = overlap / Rational(2);
      TimelineClip a_folded = a;
      if (!fold_xfade_a(a_folded, overlap, cut) || !fold_xfade_b(b, overlap, cut)) continue;
      a = std::move(a_folded);
    }
    // Live plays one clip at a time on a track: what still overlaps goes onto
    // a layer of its own.
    std::vector<std::vector<TimelineClip>> layers;
    for (TimelineClip& clip : clips) {
      auto fits = std::find_if(layers.begin(), layers.end(), [&](const std::vector<TimelineClip>& layer) {
        return layer.back().start_sec + layer.back().dur_sec <= clip.start_sec;
      });
      if (fits == layers.end()) fits = layers.insert(layers.end(), std::vector<TimelineClip>{});
      fits->push_back(std::move(clip));
    }
    for (std::size_t k = 0; k < layers.size(); ++k) {
      tracks.push_back(TimelineTrack{k == 0 ? name : fmt::format("{} ({})", name, k + 1), std::move(layers[k])});
    }
    if (notes && layers.size() >= 2) {
      notes->push_back("NOTE: role '" + name + "' had " + std::to_string(layers.size() - 1) +
                       " overlapping layer(s) \u2014 they were split onto separate track(s) ('" + name +
                       " (2)' \u2026) so nothing is trimmed in Live.");
    }
  }
  return tracks;
}

std::vector<TimelineClip> read_fcpxml_video(const std::filesystem::path& path) {
  std::vector<TimelineClip> video = _read(path).video;
  std::erase_if(video, [](const TimelineClip& clip) { return !clip_times_possible(clip); });
  std::stable_sort(video.begin(), video.end(),
                   [](const TimelineClip& x, const TimelineClip& y) { return x.start_sec < y.start_sec; });
  return video;
}

std::vector<TimelineMarker> read_fcpxml_markers(const std::filesystem::path& path) {
  std::vector<TimelineMarker> markers = _read(path).markers;
  std::erase_if(markers, [](const TimelineMarker& marker) { return !time_possible(marker.sec); });
  return markers;
}

std::optional<TimelineOrigin> read_fcpxml_origin(const std::filesystem::path& path) {
  const std::filesystem::path document = resolve_document(path);
  const pugi::xml_document doc = parse_fcpxml(document);
  try {
    return _sequence_origin(doc.document_element(), _first_fcpxml_sequence(doc.document_element()));
  } catch (const FatalInputError& e) {
    throw FatalInputError(utf8::from_path(document) + ": " + e.what());
  }
}

}  // namespace velmora
