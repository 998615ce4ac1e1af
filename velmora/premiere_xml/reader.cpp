// Reading an xmeml sequence: clip items, level rides, the track walk with its
// transitions, the merge of exploded stereo pairs, and the three readers.

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "platform/utf8/utf8.hpp"
#include "velmora/premiere_xml/internal.hpp"
#include "velmora/premiere_xml/premiere_xml.hpp"
#include "velmora/xml_walk/xml_walk.hpp"

namespace velmora {

using namespace premiere_xml_internal;

namespace {

bool named(pugi::xml_node n, std::string_view name) { return name == n.name(); }

std::optional<double> finite_real(std::string_view text) {
  const auto value = parse_real(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::string base_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A clip item whose content is a nested sequence instead of a file.
bool holds_nested_sequence(pugi::xml_node ci) { return static_cast<bool>(ci.child("sequence")); }

// Premiere's time unit: pproTicksIn and pproTicksOut count the media in
// these ticks per second.
constexpr std::int64_t PPRO_TICKS_PER_SECOND = 254016000000;

// The speed of a clip item's "Time Remap" effect (effectid "timeremap"):
// none at 100 %. A reversed or variable-speed remap is a speed without a
// ratio. Premiere's Speed/Duration keeps the pitch only on request, and the
// interchange XML does not say, so the pitch follows the speed as it does
// by default.
std::optional<ClipSpeed> speed_of(pugi::xml_node ci) {
  std::optional<ClipSpeed> speed;
  for (pugi::xml_node filter : ci.children("filter")) {
    for (pugi::xml_node effect : filter.children("effect")) {
      if (ascii_lower(child_text(effect, "effectid")) != "timeremap") continue;
      std::optional<double> percent;
      bool reverse = false;
      bool variable = false;
      for (pugi::xml_node param : effect.children("parameter")) {
        const std::string id = ascii_lower(child_text(param, "parameterid"));
        const std::string value = ascii_lower(trim(child_text(param, "value")));
        if (id == "speed") percent = finite_real(value);
        if (id == "reverse") reverse = value == "true";
        if (id == "variablespeed") variable = !value.empty() && value != "0" && value != "false";
      }
      if (!percent || *percent == 100.0) {
        if (reverse || variable) speed = ClipSpeed{};
        continue;
      }
      speed = ClipSpeed{};
      if (!reverse && !variable && *percent > 0.0) {
        speed->ratio = Rational::from_double(*percent / 100.0).limit_denominator(std::int64_t{1000000});
      }
    }
  }
  return speed;
}

}  // namespace

ClipLevels _gain_from_levels(pugi::xml_node clipitem) {
  ClipLevels out;
  for_each_element(clipitem, [&](pugi::xml_node effect) {
    if (!named(effect, "effect") || ascii_lower(child_text(effect, "effectid")) != "audiolevels") return;
    for_each_element(effect, [&](pugi::xml_node param) {
      if (!named(param, "parameter") || ascii_lower(child_text(param, "parameterid")) != "level") return;
      if (param.child("value")) {
        if (const auto level = finite_real(child_text(param, "value"))) out.level = level;
      }
      for (pugi::xml_node kf : param.children("keyframe")) {
        std::string_view when_text = child_text(kf, "when");
        std::string_view value_text = child_text(kf, "value");
        if (when_text.empty()) when_text = "0";
        if (value_text.empty()) value_text = "0";
        const auto when = parse_real(when_text);
        const auto level = finite_real(value_text);
        if (!when || !level) continue;
        const auto frame = truncate_to_int64(*when);
        if (!frame) {
          throw PremiereXmlNumberError("The XML has a level keyframe whose <when> is not a frame number: \"" +
                                       std::string(trim(when_text)) + "\".");
        }
        out.keyframes.push_back({*frame, *level});
      }
    });
  });
  std::sort(out.keyframes.begin(), out.keyframes.end(), [](const LevelKeyframe& a, const LevelKeyframe& b) {
    return std::tie(a.when, a.level) < std::tie(b.when, b.level);
  });
  return out;
}

KeyframeFades _fades_from_keyframes(const std::vector<LevelKeyframe>& kfs, std::int64_t start, std::int64_t src_in,
                                    std::int64_t dur_f) {
  if (kfs.size() < 2) return {Rational(0), Rational(0), std::nullopt, std::nullopt};
  // Editors count keyframe times from the clip's timeline start, from its
  // source in point or from 0; take the origin that fits the clip's length
  // best (ties: start, then in).
  const Rational duration(dur_f);
  std::vector<Rational> best;
  std::optional<Rational> best_score;
  for (const std::int64_t origin : {start, src_in, std::int64_t{0}}) {
    std::vector<Rational> rel;
    for (const auto& kf : kfs) rel.push_back(Rational(kf.when) - Rational(origin));
    auto magnitude = [](const Rational& r) { return r.sign() < 0 ? -r : r; };
    const Rational score = magnitude(rel.front()) + magnitude(rel.back() - duration);
    if (!best_score || score < *best_score) {
      best_score = score;
      best = std::move(rel);
    }
  }
  double plateau = kfs.front().level;
  for (const auto& kf : kfs) plateau = std::max(plateau, kf.level);
  if (plateau <= 0.0) return {Rational(0), Rational(0), 0.0, std::nullopt};

  const bool has_in = kfs.front().level <= plateau * 0.05;
  const bool has_out = kfs.back().level <= plateau * 0.05;
  const std::size_t n = kfs.size();
  auto non_negative = [](const Rational& r) { return r.sign() < 0 ? Rational(0) : r; };
  const Rational fade_in = has_in ? non_negative(best[1] - best[0]) : Rational(0);
  const Rational fade_out = has_out ? non_negative(best[n - 1] - best[n - 2]) : Rational(0);

  const std::size_t inner_first = has_in ? 1 : 0;
  const std::size_t inner_end = has_out ? n - 1 : n;
  std::optional<std::vector<ClipKeyframe>> curve;
  if (inner_end > inner_first + 1 && dur_f > 0) {
    double lo = kfs[inner_first].level, hi = lo;
    for (std::size_t i = inner_first; i < inner_end; ++i) {
      lo = std::min(lo, kfs[i].level);
      hi = std::max(hi, kfs[i].level);
    }
    if (hi - lo > 1e-4) {
      curve.emplace();
      for (std::size_t i = 0; i < n; ++i) {
        const double position = std::clamp((best[i] / duration).to_double(), 0.0, 1.0);
        curve->push_back({position, kfs[i].level});
      }
    }
  }
  return {fade_in, fade_out, plateau, curve};
}

std::optional<TimelineClip> _clip_from_item(pugi::xml_node ci, const Rational& fps, Fcp7FileMap& files,
                                            const ClipItemEdges& edges) {
  std::int64_t start = whole_frames(ci, "start", -1);
  std::int64_t end = whole_frames(ci, "end", -1);
  if (start == -1 && edges.start_ov) start = *edges.start_ov;
  if (end == -1 && edges.end_ov) end = *edges.end_ov;
  if (start < 0 || end <= start) return std::nullopt;
  const std::int64_t src_in = whole_frames(ci, "in", 0);

  std::optional<std::string> path;
  if (const pugi::xml_node file = ci.child("file")) {
    const pugi::xml_attribute id_attr = file.attribute("id");
    const std::optional<std::string> id = id_attr ? std::optional<std::string>(id_attr.value()) : std::nullopt;
    if (!trim(child_text(file, "pathurl")).empty()) files[id] = _path_from_url(child_text(file, "pathurl"));
    if (const auto it = files.find(id); it != files.end()) path = it->second;
  }

  const ClipLevels levels = _gain_from_levels(ci);
  const Rational length = Rational(end) - Rational(start);
  const std::optional<std::int64_t> dur_f = to_int64(length.num());
  const KeyframeFades fades = _fades_from_keyframes(levels.keyframes, start, src_in, dur_f.value_or(0));

  std::optional<double> gain = levels.level;
  std::vector<ClipKeyframe> gain_points;
  Rational fade_in = edges.fade_in;
  Rational fade_out = edges.fade_out;
  // What the keyframes gave the clip: a curve, a fade, or a level other
  // than the one it has without them (flat keyframes at the clip's level
  // give nothing).
  LevelKeyframes from_keyframes;
  if (fades.curve) {
    gain_points = *fades.curve;
    gain = 1.0;
    from_keyframes.curve = true;
  } else {
    if (fades.plateau) {
      from_keyframes.gain = *fades.plateau != levels.level.value_or(1.0);
      gain = fades.plateau;
    }
    if (fade_in.sign() == 0 && fades.fade_in.sign() != 0) {
      fade_in = fades.fade_in / fps;
      from_keyframes.fades = true;
    }
    if (fade_out.sign() == 0 && fades.fade_out.sign() != 0) {
      fade_out = fades.fade_out / fps;
      from_keyframes.fades = true;
    }
  }
  if (from_keyframes.curve || from_keyframes.gain || from_keyframes.fades) {
    from_keyframes.count = static_cast<std::uint32_t>(levels.keyframes.size());
  }

  std::string name(child_text(ci, "name"));
  if (name.empty() && path) name = base_name(*path);
  // A speed-changed item counts its in and out in its own retimed frames:
  // the media starts at in x speed (exactly at pproTicksIn, where Premiere
  // gives it).
  const std::optional<ClipSpeed> speed = speed_of(ci);
  Rational src_off = Rational(std::max<std::int64_t>(src_in, 0)) / fps;
  if (speed && speed->ratio) {
    src_off *= *speed->ratio;
    if (const auto ticks = parse_whole(child_text(ci, "pproTicksIn")); ticks && *ticks >= 0) {
      src_off = Rational(*ticks) / Rational(PPRO_TICKS_PER_SECOND);
    }
  }
  TimelineClip clip{
      .start_sec = Rational(start) / fps,
      .dur_sec = length / fps,
      .name = name,
      .path = path,
      .src_off_sec = std::move(src_off),
      .gain = gain,
      .gain_points = std::move(gain_points),
      .fade_in_sec = fade_in,
      .fade_out_sec = fade_out,
      .xfade_pre_sec = edges.xfade_pre,
      .xfade_post_sec = edges.xfade_post,
      .from_crossfade = edges.xfade_pre.sign() != 0 || edges.from_crossfade,
      .level_keyframes = from_keyframes,
  };
  if (speed) clip.speed = *speed;
  return clip;
}

TrackWalk _walk_track(pugi::xml_node track, const Rational& fps, Fcp7FileMap& files) {
  std::vector<pugi::xml_node> items;
  for (pugi::xml_node c : track.children()) {
    if (named(c, "clipitem") || named(c, "transitionitem")) items.push_back(c);
  }
  auto is_transition = [&](std::size_t i) { return i < items.size() && named(items[i], "transitionitem"); };
  auto t_range = [](pugi::xml_node t) { return std::pair{whole_frames(t, "start", 0), whole_frames(t, "end", 0)}; };
  // "start-black" and "end-black": a fade from or to black.
  auto black = [](pugi::xml_node t) { return ascii_lower(child_text(t, "alignment")).find("black") != std::string::npos; };
  auto length = [&](std::int64_t ts, std::int64_t te) { return (Rational(te) - Rational(ts)) / fps; };

  auto disabled = [](pugi::xml_node ci) { return ascii_lower(trim(child_text(ci, "enabled"))) == "false"; };
  // Premiere marks each track it explodes from a stereo or 5.1 track; its
  // items play every channel of their file, whatever channel they name. A
  // mono track plays one channel of each item's file, the one its source
  // track names, whatever the item's channel type: that type tells the
  // source clip, and a stereo clip laid on two mono tracks is "stereo" on
  // both.
  const std::string track_type = ascii_lower(track.attribute("premiereTrackType").value());
  const bool mono_track = track_type == "mono" || ascii_lower(trim(track.attribute("monotrack").value())) == "true";
  const bool stereo_track = !track_type.empty() && !mono_track;
  // A clip that plays on the far side of a transition; a disabled one is
  // silent, so the transition fades from or to nothing.
  auto plays_at = [&](std::size_t k) { return k < items.size() && named(items[k], "clipitem") && !disabled(items[k]); };

  TrackWalk walk;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const pugi::xml_node ci = items[i];
    if (!named(ci, "clipitem")) continue;
    if (disabled(ci)) {
      ++walk.disabled;
      continue;
    }
    ClipItemEdges edges;
    std::optional<Rational> incoming_zone, outgoing_zone;
    // Whatever its alignment, a transition between two clips lies over
    // media of both: the outgoing item's -1 end is the transition's end,
    // the incoming item's -1 start is its start (its `in` is the media
    // there), and both play over the whole transition. The alignment only
    // says where the editor's cut lies, which the folding does not use.
    // Premiere also leaves an edge to a fade from or to black, and to a
    // transition at the free end of a track, as -1: those give it too and
    // fade the clip over the transition.
    if (i > 0 && is_transition(i - 1)) {
      const auto [ts, te] = t_range(items[i - 1]);
      edges.start_ov = ts;
      if (!black(items[i - 1]) && i >= 2 && plays_at(i - 2)) {
        incoming_zone = length(ts, te);
      } else {
        edges.fade_in = length(ts, te);
      }
    }
    if (is_transition(i + 1)) {
      const auto [ts, te] = t_range(items[i + 1]);
      edges.end_ov = te;
      if (!black(items[i + 1]) && plays_at(i + 2)) {
        outgoing_zone = length(ts, te);
      } else {
        edges.fade_out = length(ts, te);
      }
    }
    if (holds_nested_sequence(ci)) {
      // A nest has no media of its own; importing it as a clip without a
      // file would leave a silent gap where the user hears the nest.
      ++walk.nested;
      continue;
    }
    auto built = _clip_from_item(ci, fps, files, edges);
    if (!built) continue;
    TimelineClip& clip = *built;
    if (incoming_zone) fold_xfade_b(clip, *incoming_zone, *incoming_zone / Rational(2));
    if (outgoing_zone) fold_xfade_a(clip, *outgoing_zone, *outgoing_zone / Rational(2));
    // The channel of its file an item plays, counted over the file's audio
    // streams (a camera MXF's streams 1 and 2, a movie's stereo pair).
    const std::optional<std::int64_t> source_track = parse_whole(child_text(ci.child("sourcetrack"), "trackindex"));
    const bool channel_possible = source_track && *source_track >= 1 && *source_track <= (1 << 16);
    const std::string channel_type = ascii_lower(ci.attribute("premiereChannelType").value());
    std::optional<std::int64_t> mono_channel;
    std::optional<int> lone_channel;
    if (channel_type == "mono" || mono_track) {
      mono_channel = source_track;
      if (channel_possible) clip.source_channel = static_cast<int>(*source_track);
    } else if (channel_type.empty() && !stereo_track && channel_possible) {
      lone_channel = static_cast<int>(*source_track);
    }
    walk.clips.push_back({ci.attribute("id").value(), std::move(clip), mono_channel, lone_channel});
  }
  return walk;
}

Fcp7LinkGroups _link_groups(pugi::xml_node seq) {
  Fcp7LinkGroups groups;
  std::size_t number = 0;
  for_each_element(seq, [&](pugi::xml_node ci) {
    if (!named(ci, "clipitem")) return;
    const pugi::xml_attribute id_attr = ci.attribute("id");
    const std::optional<std::string> own = id_attr ? std::optional<std::string>(id_attr.value()) : std::nullopt;
    bool has_link = false;
    for (pugi::xml_node link : ci.children("link")) {
      has_link = true;
      const std::string_view ref = child_text(link, "linkclipref");
      if (ref.empty()) continue;
      const std::optional<std::string> key{std::string(ref)};
      if (groups.count(key)) continue;
      const auto own_group = groups.find(own);
      groups[key] = own_group != groups.end() ? own_group->second : number;
    }
    if (has_link) groups.try_emplace(own, number);
    ++number;
  });
  return groups;
}

std::pair<std::vector<TimelineTrack>, std::size_t> _merge_stereo_pairs(const std::vector<NamedWalk>& named_tracks,
                                                                        const Fcp7LinkGroups& link_groups) {
  // A Premiere stereo clip is two linked items, one per channel, that each
  // name the whole file: one of them is enough. Mono items of one file's
  // channels 1 and 2 are different sounds and both stay.
  using Key = std::tuple<std::size_t, std::string, Rational, Rational, Rational, std::optional<std::int64_t>, bool>;
  const auto key_of = [&](const WalkedClip& walked, bool muted) -> std::optional<Key> {
    const auto group = link_groups.find(std::optional<std::string>(walked.id));
    if (group == link_groups.end()) return std::nullopt;
    const TimelineClip& c = walked.clip;
    std::string media = c.path.value_or("");
    if (media.empty()) media = c.name.value_or("");
    return Key{group->second, media, c.start_sec, c.dur_sec, c.src_off_sec, walked.mono_channel, muted};
  };
  std::map<Key, std::size_t> repeats;
  for (const auto& track : named_tracks) {
    for (const auto& walked : track.clips) {
      if (auto key = key_of(walked, track.muted)) ++repeats[std::move(*key)];
    }
  }
  // Where the first of each repeat was kept: its track in `out` (the one
  // being filled when it is out.size()) and its place there.
  std::map<Key, std::pair<std::size_t, std::size_t>> first_of;
  std::size_t dropped = 0;
  std::vector<TimelineTrack> out;
  for (const auto& track : named_tracks) {
    TimelineTrack kept{track.name, {}, track.muted};
    for (const auto& walked : track.clips) {
      bool paired = false;
      if (auto key = key_of(walked, track.muted)) {
        paired = repeats.at(*key) > 1;
        const auto [first, fresh] = first_of.try_emplace(std::move(*key), out.size(), kept.clips.size());
        if (!fresh) {
          // The kept item plays this one's channel too, with the levels of
          // both: their keyframes count as its own.
          const auto [track_at, clip_at] = first->second;
          TimelineClip& repeated = track_at == out.size() ? kept.clips[clip_at] : out[track_at].clips[clip_at];
          repeated.level_keyframes.count += walked.clip.level_keyframes.count;
          ++dropped;
          continue;
        }
      }
      kept.clips.push_back(walked.clip);
      // An item that names one channel and has no stereo partner plays that
      // channel alone, as the editor plays it on a mono track; the kept
      // item of a pair plays the whole file.
      if (walked.lone_channel && !paired) kept.clips.back().source_channel = *walked.lone_channel;
    }
    if (!kept.clips.empty()) out.push_back(std::move(kept));
  }
  return {std::move(out), dropped};
}

namespace {

struct OpenSequence {
  pugi::xml_node seq;
  Rational fps;
};

pugi::xml_node media_kind(pugi::xml_node seq, const char* kind) { return seq.child("media").child(kind); }

// Reads the document at `path` with `read`, given its sequence; a fatal
// input error that the reading raises is told with the file's name in front
// (parsing errors already name it).
template <typename Read>
auto reading(const std::filesystem::path& path, Read&& read) {
  const pugi::xml_document doc = load_fcp7_xml(path);
  const auto named_error = [&](const std::exception& e) { return printable_path(path) + ": " + e.what(); };
  try {
    const pugi::xml_node seq = _first_sequence(doc.document_element());
    return read(OpenSequence{seq, _seq_fps(seq)});
  } catch (const PremiereXmlNumberError& e) {
    throw PremiereXmlNumberError(named_error(e));
  } catch (const FatalInputError& e) {
    throw FatalInputError(named_error(e));
  }
}

bool switched_off(pugi::xml_node track) { return ascii_lower(trim(child_text(track, "enabled"))) == "false"; }

}  // namespace

Fcp7Timeline read_fcp7_timeline(const std::filesystem::path& path) {
  return reading(path, [&](const OpenSequence& s) {
    Fcp7FileMap files;
    for_each_element(s.seq, [&](pugi::xml_node file) {
      if (!named(file, "file")) return;
      const std::string id = file.attribute("id").value();
      const std::string_view url = trim(child_text(file, "pathurl"));
      if (!id.empty() && !url.empty() && !files.count(id)) files[id] = _path_from_url(url);
    });
    const Fcp7LinkGroups groups = _link_groups(s.seq);

    std::vector<NamedWalk> named_tracks;
    std::size_t disabled = 0, nested = 0, position = 0;
    for (pugi::xml_node track : media_kind(s.seq, "audio").children("track")) {
      ++position;
      TrackWalk walk = _walk_track(track, s.fps, files);
      disabled += walk.disabled;
      nested += walk.nested;
      if (walk.clips.empty()) continue;
      std::string name = "A";
      name += std::to_string(position);
      named_tracks.push_back({std::move(name), std::move(walk.clips), switched_off(track)});
    }
    auto [tracks, dropped] = _merge_stereo_pairs(named_tracks, groups);
    const std::size_t impossible = drop_impossible_clips(tracks);

    Fcp7Timeline out;
    if (dropped) {
      out.notes.push_back("Stereo: " + std::to_string(dropped) +
                          " linked channel-pair clip(s) merged (Premiere exports stereo as two linked clips).");
    }
    if (disabled) {
      out.notes.push_back("NOTE: " + std::to_string(disabled) +
                          " disabled (muted) clip(s) in the Premiere sequence were skipped \xE2\x80\x94 they are "
                          "silent in the timeline and are not imported into Live.");
    }
    if (nested) {
      out.notes.push_back("NOTE: " + std::to_string(nested) +
                          " audio clip(s) in the Premiere sequence hold a nested sequence and were not imported "
                          "\xE2\x80\x94 nests are not expanded; export the nested sequence on its own to bring in "
                          "its audio.");
    }
    if (impossible) out.notes.push_back(impossible_clips_note(impossible, path));
    if (tracks.empty()) {
      // The notes would be lost with the reading: they say why nothing came.
      std::string sentence = "No audio clips found in the XML sequence.";
      for (const std::string& note : out.notes) {
        sentence += ' ';
        sentence.append(note, note.starts_with("NOTE: ") ? 6 : 0);
      }
      throw FatalInputError(sentence);
    }
    out.tracks = std::move(tracks);
    out.origin = _seq_origin(s.seq);
    return out;
  });
}

std::vector<TimelineClip> read_fcp7_video(const std::filesystem::path& path) {
  return reading(path, [&](const OpenSequence& s) {
    Fcp7FileMap files;
    for (pugi::xml_node track : media_kind(s.seq, "video").children("track")) {
      TrackWalk walk = _walk_track(track, s.fps, files);
      std::vector<TimelineClip> clips;
      for (auto& walked : walk.clips) {
        if (walked.clip.path && !walked.clip.path->empty() && clip_times_possible(walked.clip)) {
          clips.push_back(std::move(walked.clip));
        }
      }
      if (!clips.empty()) return clips;
    }
    return std::vector<TimelineClip>{};
  });
}

std::vector<TimelineMarker> read_fcp7_markers(const std::filesystem::path& path) {
  return reading(path, [&](const OpenSequence& s) {
    std::vector<TimelineMarker> markers;
    for (pugi::xml_node marker : s.seq.children("marker")) {
      if (!marker.child("in")) continue;
      const auto frame = parse_whole(child_text(marker, "in"));
      if (!frame) continue;
      // A marker before the start or past any timeline's end cannot be placed.
      const Rational time = Rational(*frame) / s.fps;
      if (!time_possible(time)) continue;
      markers.push_back({time, std::string(child_text(marker, "name"))});
    }
    std::stable_sort(markers.begin(), markers.end(), [](const TimelineMarker& a, const TimelineMarker& b) {
      return std::tie(a.sec, a.name) < std::tie(b.sec, b.name);
    });
    return markers;
  });
}

}  // namespace velmora
