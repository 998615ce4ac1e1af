// Audio tracks, their arrangement clips and the clip details the export side
// reads. Lenient: a missing element or unreadable number gives the neutral
// result.

#include <cstring>

#include "velmora/live_set/internal.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora {

namespace {

// A positive whole number from a `Value` text (a real truncated toward
// zero), or nullopt. "inf", "nan" and values beyond 64 bits are unreadable.
std::optional<std::int64_t> positive_whole(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  const auto real = parse_real(*text);
  if (!real) return std::nullopt;
  const auto whole = truncate_to_int64(*real);
  if (!whole || *whole <= 0) return std::nullopt;
  return whole;
}

}  // namespace

std::vector<std::pair<int, pugi::xml_node>> iter_audio_tracks(pugi::xml_node root) {
  std::vector<std::pair<int, pugi::xml_node>> tracks;
  const pugi::xml_node list = find_path(root, ".//Tracks");
  int index = 0;
  for (pugi::xml_node child = list.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && std::strcmp(child.name(), "AudioTrack") == 0) {
      tracks.emplace_back(index++, child);
    }
  }
  return tracks;
}

pugi::xml_node track_events(pugi::xml_node track) {
  // Live 10 and later keep arrangement clips under Sample; older sets and
  // some tracks use ClipTimeable. A found path wins even when empty.
  if (pugi::xml_node e = find_path(track, ".//MainSequencer/Sample/ArrangerAutomation/Events")) return e;
  if (pugi::xml_node e = find_path(track, ".//MainSequencer/ClipTimeable/ArrangerAutomation/Events")) return e;
  pugi::xml_node found;
  for_each_element(track, [&](pugi::xml_node n) {
    if (!found && n != track && std::strcmp(n.name(), "Events") == 0 && n.child("AudioClip")) found = n;
  });
  return found;
}

std::vector<pugi::xml_node> iter_audio_clips(pugi::xml_node track) {
  std::vector<pugi::xml_node> clips;
  for (pugi::xml_node clip : track_events(track).children("AudioClip")) clips.push_back(clip);
  return clips;
}

std::string track_name(pugi::xml_node track, std::string fallback) {
  auto name = get_val(track, ".//Name/EffectiveName");
  // Live 8 keeps only the name the user gave.
  if (!name || name->empty()) name = get_val(track, ".//Name/UserName");
  if (!name || name->empty()) return fallback;
  return *name;
}

std::string clip_name(pugi::xml_node clip) { return get_val(clip, "Name").value_or(""); }

namespace {

std::optional<std::string> path_below(pugi::xml_node file_ref) {
  auto path = live_set_internal::value_of(live_set_internal::first_children<1>(file_ref, {"Path"})[0]);
  if (!path || path->empty()) return std::nullopt;
  return path;
}

std::optional<std::int64_t> whole_value(pugi::xml_node el) {
  const pugi::xml_attribute a = el.attribute("Value");
  if (!a) return std::nullopt;
  // Plain digits, as Live writes lengths and rates, of fewer than 16: exact
  // as a real, so read as the whole number they are.
  const char* text = a.value();
  std::int64_t whole = 0;
  int digits = 0;
  for (; text[digits] >= '0' && text[digits] <= '9' && digits < 16; ++digits) whole = whole * 10 + (text[digits] - '0');
  if (digits > 0 && digits < 16 && text[digits] == '\0') {
    if (whole <= 0) return std::nullopt;
    return whole;
  }
  return positive_whole(std::string(text));
}

}  // namespace

std::int64_t clip_file_duration(pugi::xml_node clip) {
  return whole_value(find_path(clip, ".//SampleRef/DefaultDuration")).value_or(0);
}

std::int64_t clip_file_sample_rate(pugi::xml_node clip, std::int64_t def) {
  return whole_value(find_path(clip, ".//SampleRef/DefaultSampleRate")).value_or(def);
}

namespace live_set_internal {

std::optional<std::string> clip_filepath(pugi::xml_node clip) {
  return path_below(find_path(clip, ".//SampleRef/FileRef"));
}

SampleRefDetails sample_ref_details(pugi::xml_node clip, std::int64_t default_rate) {
  // The first of each below a SampleRef, at any depth, in document order:
  // what the three ".//SampleRef/..." look-ups find one by one.
  // Whether the current level's parent is a SampleRef is asked once per
  // parent, on the way down and back up, rather than of every element.
  pugi::xml_node file_ref, duration, rate;
  // The first letter turns nearly every name away without a call.
  const auto is_sample_ref = [](pugi::xml_node n) {
    const char* name = n.name();
    return name[0] == 'S' && std::strcmp(name, "SampleRef") == 0;
  };
  pugi::xml_node n = clip.first_child();
  int depth = 1;
  bool in_sample_ref = false;
  while (n && !(file_ref && duration && rate)) {
    if (n.type() == pugi::node_element) {
      if (in_sample_ref && depth >= 2) {
        const char* name = n.name();
        if (!file_ref && std::strcmp(name, "FileRef") == 0) file_ref = n;
        else if (!duration && std::strcmp(name, "DefaultDuration") == 0) duration = n;
        else if (!rate && std::strcmp(name, "DefaultSampleRate") == 0) rate = n;
      }
      if (pugi::xml_node c = n.first_child()) {
        in_sample_ref = is_sample_ref(n);
        n = c;
        ++depth;
        continue;
      }
    }
    while (n && !n.next_sibling()) {
      n = n.parent();
      if (--depth == 0) n = pugi::xml_node();
      else in_sample_ref = is_sample_ref(n.parent());
    }
    if (n) n = n.next_sibling();
  }
  return {file_ref, whole_value(duration).value_or(0), whole_value(rate).value_or(default_rate)};
}

}  // namespace live_set_internal

double clip_gain(pugi::xml_node clip) {
  return live_set_internal::gain_setting(live_set_internal::first_children<1>(clip, {"SampleVolume"})[0]);
}

namespace live_set_internal {

double gain_setting(pugi::xml_node sample_volume) {
  const auto text = live_set_internal::value_of(sample_volume);
  if (!text) return 1.0;
  const auto value = parse_real(*text);
  if (!value) return 1.0;
  // Not-a-number fails the comparison and gives 0.0 as well.
  return *value > 0.0 ? *value : 0.0;
}

}  // namespace live_set_internal

}  // namespace velmora
