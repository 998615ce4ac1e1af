// The walk of a sequence's primary storyline and of everything connected to
// it, onto one timeline of exact seconds: clips, the contents of clip,
// synchronized, compound and multicam clips, and the transitions between the
// clips of a storyline, which become crossfades through the folding engine
// (or fades where nothing plays on one side).

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/utf8/utf8.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"
#include "velmora/finalcut_xml/shared.hpp"

namespace velmora {
namespace {

// Deeper nesting than any editor writes; it would only exhaust the stack.
constexpr int MAX_DEPTH = 400;

// Compound and multicam clips are read once for every place they are used;
// a document whose compound clips use one another over and over would
// otherwise expand without bound. Real projects walk a few thousand
// elements.
constexpr std::size_t MAX_WALKED = 500'000;

std::optional<std::string_view> attr(pugi::xml_node el, const char* name) {
  const pugi::xml_attribute a = el.attribute(name);
  if (!a) return std::nullopt;
  return std::string_view(a.value());
}

Rational time_attr(pugi::xml_node el, const char* name) { return _parse_rt(attr(el, name)); }

std::int64_t lane_of(pugi::xml_node el) {
  const std::string_view text = el.attribute("lane").value();
  if (text.empty()) return 0;
  const std::optional<std::int64_t> lane = parse_whole(text);
  if (!lane) {
    throw FatalInputError("The FCPXML has a lane that is not a whole number (\"" + std::string(text) + "\").");
  }
  return *lane;
}

bool has_tag(pugi::xml_node el, std::initializer_list<std::string_view> tags) {
  const std::string_view name = el.name();
  return std::find(tags.begin(), tags.end(), name) != tags.end();
}

bool is_clip_tag(pugi::xml_node el) { return has_tag(el, {"asset-clip", "clip", "audio", "video"}); }

// Clips that hold other story elements: their contents are heard within
// their own extent (and, with a split edit, their sound within its own).
bool is_container_tag(pugi::xml_node el) { return has_tag(el, {"clip", "sync-clip", "ref-clip", "mc-clip"}); }

// A storyline's own items. `audio` and `video` placed directly in a
// storyline are clips like the others (older exports write sound that way).
bool is_storyline_item(pugi::xml_node el) {
  return has_tag(el, {"asset-clip", "clip", "gap", "audio", "video", "sync-clip", "ref-clip", "mc-clip"});
}

// Titles and drawings: picture the walk does not read. They still carry the
// editor's markers and whatever is connected to them (a music bed hung on a
// title).
bool is_graphic(pugi::xml_node el) { return has_tag(el, {"title", "live-drawing"}); }

// What may hang on a clip or sit inside a container and is walked.
bool is_walked_child(pugi::xml_node el) {
  return is_graphic(el) ||
         has_tag(el, {"asset-clip", "clip", "audio", "video", "spine", "gap", "sync-clip", "ref-clip", "mc-clip"});
}

bool is_marker(pugi::xml_node el) { return has_tag(el, {"marker", "chapter-marker"}); }

bool is_disabled(pugi::xml_node el) { return std::string_view(el.attribute("enabled").value()) == "0"; }

// An audio component switched off in the inspector.
bool is_inactive(pugi::xml_node el) {
  return is_disabled(el) || std::string_view(el.attribute("active").value()) == "0";
}

// A span of the timeline.
struct Window {
  Rational from;
  Rational to;
};

Window narrowed(const std::optional<Window>& outer, Window own) {
  if (outer) {
    own.from = std::max(own.from, outer->from);
    own.to = std::min(own.to, outer->to);
  }
  return own;
}

// A clip's retime (its `timeMap`): `time` is the clip's adjusted local time,
// `value` the original time its media and contained items count in. Live
// plays one speed per clip: a map of one rate throughout (two points, or
// more on one line) is carried; any other (a speed ramp, a reversal, a
// freeze) has no rate, and the clip plays at normal speed from the earliest
// media it shows, in its place.
struct TimeMap {
  Rational t0, v0;
  std::optional<Rational> rate;  // original seconds per adjusted second
  bool keeps_pitch = true;

  // The original time at adjusted time `t`, and back; where the map has no
  // rate, the first point's offset alone.
  Rational original(const Rational& t) const { return v0 + (t - t0) * rate.value_or(Rational(1)); }
  Rational adjusted(const Rational& v) const { return t0 + (v - v0) / rate.value_or(Rational(1)); }
};

std::optional<TimeMap> time_map_of(pugi::xml_node el) {
  const pugi::xml_node map = el.child("timeMap");
  if (!map) return std::nullopt;
  std::vector<std::pair<Rational, Rational>> points;
  for (pugi::xml_node pt : map.children("timept")) {
    points.emplace_back(_parse_rt(attr(pt, "time")), _parse_rt(attr(pt, "value")));
  }
  if (points.empty()) return std::nullopt;
  TimeMap out{points.front().first, points.front().second, std::nullopt,
              std::string_view(map.attribute("preservesPitch").value()) != "0"};
  std::optional<Rational> rate;
  bool one_rate = true;
  for (std::size_t i = 1; i < points.size() && one_rate; ++i) {
    const Rational dt = points[i].first - points[i - 1].first;
    const Rational dv = points[i].second - points[i - 1].second;
    one_rate = dt.sign() > 0 && dv.sign() > 0 && (!rate || dv / dt == *rate);
    rate = dt.sign() > 0 ? std::optional<Rational>(dv / dt) : std::nullopt;
  }
  if (one_rate) {
    out.rate = rate;
    return out;
  }
  // No rate Live can play: the media the clip shows from its start, on the
  // line through the map's ends, played forward from the earlier end.
  const auto& [t_first, v_first] = points.front();
  const auto& [t_last, v_last] = points.back();
  if (t_last > t_first) {
    const Rational slope = (v_last - v_first) / (t_last - t_first);
    const Rational start = time_attr(el, "start");
    const Rational end = start + time_attr(el, "duration");
    out.t0 = start;
    out.v0 = std::min(v_first + (start - t_first) * slope, v_first + (end - t_first) * slope);
  }
  return out;
}

// The frames per second of a conform-rate's srcFrameRate: the DTD's list,
// whose NTSC rates are written rounded ("23.98" is 24000/1001 frames a
// second); none for a text outside it.
std::optional<Rational> source_frame_rate(std::string_view text) {
  static constexpr std::pair<std::string_view, std::int64_t> NTSC[] = {
      {"23.98", 24000}, {"29.97", 30000}, {"47.95", 48000}, {"59.94", 60000}, {"119.88", 120000}};
  for (const auto& [name, frames] : NTSC) {
    if (text == name) return Rational::of(frames, 1001);
  }
  for (const std::string_view whole : {"24", "25", "30", "48", "50", "60", "90", "100", "120"}) {
    if (text == whole) return Rational(*parse_whole(text));
  }
  return std::nullopt;
}

// The rates Final Cut conforms to one another share a family: a timebase,
// with 25 counted as 24 and 50 as 48.
std::int64_t conform_family(std::int64_t timebase) {
  if (timebase == 25 || timebase == 50) return timebase / 25 * 24;
  return timebase;
}

// Media seconds a conformed clip plays per second of the timeline. Final Cut
// retimes a clip only between frame rates close to each other, showing one
// media frame per timeline frame: 23.98, 24 and 25 with one another, 29.97
// with 30, and the same for their doubles (Apple's FCPXML reference,
// conform-rate); 25 fps media in a 24 fps timeline plays at 24/25. Between
// rates further apart (23.98 in 50p or 59.94p, 25 in 29.97, 24 in 60) it
// shows the media in real time and drops or repeats frames (the frame
// sampling of Final Cut's user guide), except that NTSC-rate media in a
// timeline of a whole rate runs at its timebase, 1000/1001 fast: Final Cut
// shows a marker at media 16.60 s of a 23.98 clip at the start of a 50p
// project at 16.58 s, not at 15.92 s as a conform to 25p (the reference's
// chart) would put it. None where a rate is no timecode rate.
std::optional<Rational> conform_rate(const Rational& source, const Rational& timeline) {
  const std::optional<TimecodeRate> media = timecode_rate(source, false);
  const std::optional<TimecodeRate> project = timecode_rate(timeline, false);
  if (!media || !project) return std::nullopt;
  if (conform_family(media->timebase) == conform_family(project->timebase)) return timeline / source;
  if (media->ntsc && !project->ntsc) return Rational::of(1001, 1000);
  return std::nullopt;
}

// A clip whose media's frame rate Final Cut conforms to the timeline's
// (`conform-rate`, scaleEnabled defaulting to 1) plays its media at the rate
// above. Its local time (its start, markers, keyframes and the offsets of
// what hangs on it) is the media's, while its duration is the timeline's. As
// a retime it is the map through the clip's start at that rate. A clip with
// a timeMap of its own is read by that map alone, and scaleEnabled "0"
// (frames dropped or repeated) plays the media as it is.
std::optional<TimeMap> conform_map_of(pugi::xml_node el, const std::optional<Rational>& timeline_rate) {
  const pugi::xml_node conform = el.child("conform-rate");
  if (!conform || !timeline_rate || el.child("timeMap")) return std::nullopt;
  if (std::string_view(conform.attribute("scaleEnabled").value()) == "0") return std::nullopt;
  const std::optional<Rational> source = source_frame_rate(conform.attribute("srcFrameRate").value());
  if (!source) return std::nullopt;
  const std::optional<Rational> rate = conform_rate(*source, *timeline_rate);
  if (!rate || *rate == Rational(1)) return std::nullopt;
  const Rational start = time_attr(el, "start");
  return TimeMap{start, start, *rate, true};
}

// The speed a clip plays at: its own map's within its containers'.
std::optional<ClipSpeed> combined_speed(const std::optional<ClipSpeed>& outer, const std::optional<TimeMap>& own) {
  if (!own) return outer;
  if (!own->rate || (outer && !outer->ratio)) return ClipSpeed{std::nullopt, own->keeps_pitch};
  const Rational ratio = *own->rate * (outer ? *outer->ratio : Rational(1));
  return ClipSpeed{ratio, own->keeps_pitch && (!outer || outer->keeps_pitch)};
}

// The range of an element's sound on its local time: `audioStart` and
// `audioDuration` give a split edit (J/L cut) its own; without them the
// sound has the element's range.
struct SoundRange {
  Rational start;
  Rational duration;
};
SoundRange sound_range(pugi::xml_node el, const Rational& start, const Rational& duration) {
  return {_parse_rt(attr(el, "audioStart"), start), _parse_rt(attr(el, "audioDuration"), duration)};
}

// A level curve on the timeline: (time, linear gain) in document order.
using TimedLevels = std::vector<std::pair<Rational, double>>;

// The keyframes of an `adjust-volume`, on the element's local time: the
// `keyframe` children of its first `keyframeAnimation`, or, as FCPXML 1.2
// writes them, the `keyValues` and `keyTimes` lists of its `param`.
TimedLevels volume_keyframes(pugi::xml_node av) {
  TimedLevels out;
  const pugi::xml_node animation =
      av.find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "keyframeAnimation"; });
  if (animation) {
    for (pugi::xml_node key : animation.children("keyframe")) {
      if (const std::optional<double> value = _db_to_gain(attr(key, "value"))) {
        out.emplace_back(time_attr(key, "time"), *value);
      }
    }
    return out;
  }
  const pugi::xml_node param = av.find_node([](pugi::xml_node n) {
    return std::string_view(n.name()) == "param" && n.attribute("keyValues") && n.attribute("keyTimes");
  });
  if (!param) return out;
  const auto split = [](std::string_view list) {
    std::vector<std::string_view> parts;
    while (!list.empty()) {
      const auto semi = list.find(';');
      parts.push_back(list.substr(0, semi));
      list.remove_prefix(semi == std::string_view::npos ? list.size() : semi + 1);
    }
    return parts;
  };
  const auto values = split(param.attribute("keyValues").value());
  const auto times = split(param.attribute("keyTimes").value());
  for (std::size_t i = 0; i < std::min(values.size(), times.size()); ++i) {
    if (const std::optional<double> value = _db_to_gain(values[i])) out.emplace_back(_parse_rt(times[i]), *value);
  }
  return out;
}

// A clip's level curve over its whole span from keyframes at `positions`
// (fractions of the clip, possibly outside 0..1): the level holds before
// the first keyframe and after the last, and where keyframes lie beyond an
// edge, the level at the edge lies on the line between its neighbours.
// Final Cut draws that line in decibels, so the edge value is found there.
std::vector<ClipKeyframe> level_over_span(std::vector<ClipKeyframe> points) {
  points.erase(std::remove_if(points.begin(), points.end(),
                              [](const ClipKeyframe& k) { return !std::isfinite(k.position) || !(k.value > 0); }),
               points.end());
  if (points.empty()) return {};
  std::stable_sort(points.begin(), points.end(),
                   [](const ClipKeyframe& a, const ClipKeyframe& b) { return a.position < b.position; });
  const auto level_at = [&](double x) {
    if (x <= points.front().position) return points.front().value;
    if (x >= points.back().position) return points.back().value;
    const auto after =
        std::find_if(points.begin(), points.end(), [&](const ClipKeyframe& k) { return k.position > x; });
    const ClipKeyframe& a = *(after - 1);
    const ClipKeyframe& b = *after;
    const double t = (x - a.position) / (b.position - a.position);
    return a.value * std::pow(b.value / a.value, t);
  };
  std::vector<ClipKeyframe> out{{0.0, level_at(0.0)}};
  for (const ClipKeyframe& k : points) {
    if (k.position > 0.0 && k.position < 1.0) out.push_back(k);
  }
  out.push_back({1.0, level_at(1.0)});
  return out;
}

// The level a container sets for what it holds: a gain, edge fades and a
// curve on the timeline.
struct ContainerLevel {
  std::optional<double> gain;
  Rational fade_in;
  Rational fade_out;
  TimedLevels curve;
};

// Audio roles switched off in a container's inspector: for its storyline's
// own clips and for the clips connected inside it (a synchronized clip
// names the two apart; a compound or multicam clip's list covers both).
struct MutedRoles {
  std::vector<std::string> storyline;
  std::vector<std::string> connected;
};

// Two role texts name the same audio when they are equal, or when one is
// the other's main role without a subrole ("dialogue" is heard as
// "dialogue.dialogue-1").
bool same_role(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto main = [](std::string_view r) { return r.substr(0, r.find('.')); };
  const bool a_main = a.find('.') == std::string_view::npos, b_main = b.find('.') == std::string_view::npos;
  return (a_main || b_main) && main(a) == main(b);
}

// Where a walked element sits: its parent's timeline position and local
// start, and what the enclosing containers impose on their contents.
struct Context {
  Rational parent_abs;
  Rational parent_start;
  // The part of the timeline in which the contents of the enclosing
  // containers are seen, and the part in which their sound is heard (the
  // same unless a split edit gives the sound its own); what lies outside
  // is trimmed away.
  std::optional<Window> extent;
  std::optional<Window> sound;
  bool disabled = false;
  bool picture_on = true;  // the enclosing containers' srcEnable
  bool sound_on = true;
  // Inside the media of a compound or multicam clip: its markers belong to
  // that clip's own timeline, not to the one being read.
  bool own_media = false;
  ContainerLevel level;
  std::vector<const MutedRoles*> muted;
  // The role an enclosing container's channel sources give its sound (the
  // outermost one's), and whether they switch all of it off.
  std::optional<std::string> role;
  bool channels_silent = false;
  // A retimed container: its contents count in its original time, and play
  // at its speed.
  std::optional<TimeMap> contents_map;
  std::optional<ClipSpeed> speed;
  // A conformed clip: what is connected to it has its offset in the clip's
  // local time, the media's.
  std::optional<TimeMap> anchor_map;
  // Frames per second of the timeline being walked (its sequence's format),
  // which conformed clips are conformed to; none when its format is unknown.
  std::optional<Rational> frame_rate;
};

struct PendingTransition {
  Rational zone_start;
  Rational zone_length;
};

// The role a clip's sound takes: that of its first channel source that
// plays and names one (a channel's role wins over the clip's audioRole),
// whether any channel source plays at all, and whether its playing sources
// name different roles.
struct ChannelRoles {
  std::optional<std::string> role;
  bool silent = false;
  bool mixed = false;
};
ChannelRoles channel_roles(pugi::xml_node el) {
  ChannelRoles out;
  bool any = false, playing = false;
  for (pugi::xml_node source : el.children("audio-channel-source")) {
    any = true;
    if (is_inactive(source)) continue;
    playing = true;
    const std::string_view role = source.attribute("role").value();
    if (role.empty()) continue;
    if (!out.role) {
      out.role = std::string(role);
    } else if (*out.role != role) {
      out.mixed = true;
    }
  }
  out.silent = any && !playing;
  return out;
}

class Walker {
 public:
  Walker(const AssetIndex& assets, const std::map<std::string, pugi::xml_node>& media,
         const std::map<std::string, Rational>& frame_rates, FcpxmlContent& out)
      : assets_(assets), media_(media), frame_rates_(frame_rates), out_(out) {}

  void walk(pugi::xml_node el, const Context& ctx) {
    if (++depth_ > MAX_DEPTH) throw FatalInputError("The FCPXML nests its clips too deeply to be read.");
    if (++walked_ > MAX_WALKED) {
      throw FatalInputError("The FCPXML's compound clips use one another too often to be read (more than " +
                            std::to_string(MAX_WALKED) + " clips).");
    }
    walk_element(el, ctx);
    --depth_;
  }

  // One storyline: its items in order, transitions paired with the clips on
  // either side. `lane` is set on every entry a connected storyline's items
  // add; in a primary storyline (no lane) only an item's entries on lane 0
  // meet a transition.
  void walk_storyline(pugi::xml_node spine, const Context& child_ctx, std::optional<std::int64_t> lane,
                      const Rational& local_start, const Rational& position) {
    std::optional<PendingTransition> pending;
    std::vector<std::size_t> previous;  // the entries of the last item that sounded
    for (pugi::xml_node child : spine.children()) {
      if (std::string_view(child.name()) == "transition") {
        pending = PendingTransition{position + (time_attr(child, "offset") - local_start),
                                    time_attr(child, "duration")};
        continue;
      }
      if (!is_storyline_item(child) && !is_graphic(child)) {
        pass_over(child, child_ctx);
        continue;
      }
      const std::size_t first = out_.audio.size();
      walk(child, child_ctx);
      std::vector<std::size_t> current;
      for (std::size_t i = first; i < out_.audio.size(); ++i) {
        if (lane) out_.audio[i].lane = *lane;
        if (lane || out_.audio[i].lane == 0) current.push_back(i);
      }
      // What hangs on a title plays on the storyline's lane, but the title
      // neither takes a transition nor drops it.
      if (is_graphic(child)) continue;
      if (current.empty()) {
        // Nothing sounds on this side of the transition: the clips before it
        // fade out over it, and one after it has nothing to cross from.
        if (pending) {
          for (const std::size_t i : previous) fade_out_over(*pending, out_.audio[i].clip);
        }
        pending.reset();
        previous.clear();
        continue;
      }
      if (pending && !previous.empty()) {
        if (previous.size() == current.size()) {
          // The channels of one item cross with those of the other, in order.
          for (std::size_t k = 0; k < current.size(); ++k) {
            crossfade(*pending, out_.audio[previous[k]].clip, out_.audio[current[k]].clip, lane.has_value());
          }
        } else if (lane) {
          crossfade(*pending, out_.audio[previous.back()].clip, out_.audio[current.back()].clip, true);
        } else {
          crossfade(*pending, out_.audio[previous.front()].clip, out_.audio[current.front()].clip, false);
        }
      } else if (pending) {
        for (const std::size_t i : current) fade_in_over(*pending, out_.audio[i].clip);
      }
      previous = std::move(current);
      pending.reset();
    }
    if (pending) {
      for (const std::size_t i : previous) fade_out_over(*pending, out_.audio[i].clip);
    }
  }

 private:
  // The element's markers and chapter markers, placed on the timeline; those
  // in media that an enclosing container trims away are not seen.
  void take_markers(pugi::xml_node el, const Context& ctx) {
    if (ctx.own_media) return;
    const Rational start = time_attr(el, "start");
    const Rational offset = time_attr(el, "offset");
    const Rational position =
        ctx.parent_abs + ((ctx.anchor_map ? ctx.anchor_map->adjusted(offset) : offset) - ctx.parent_start);
    const std::optional<TimeMap> conform = conform_map_of(el, ctx.frame_rate);
    for (pugi::xml_node marker : el.children()) {
      if (!is_marker(marker)) continue;
      const Rational local = time_attr(marker, "start");
      const Rational at = position + ((conform ? conform->adjusted(local) : local) - start);
      if (ctx.extent && (at < ctx.extent->from || at >= ctx.extent->to)) continue;
      out_.markers.push_back(TimelineMarker{at, marker.attribute("value").value()});
    }
  }

  void walk_element(pugi::xml_node el, const Context& ctx) {
    const Rational offset = time_attr(el, "offset");
    const Rational start = time_attr(el, "start");
    const Rational local = ctx.contents_map ? ctx.contents_map->adjusted(offset)
                           : ctx.anchor_map ? ctx.anchor_map->adjusted(offset)
                                            : offset;
    const Rational position = ctx.parent_abs + (local - ctx.parent_start);
    take_markers(el, ctx);

    const std::string_view tag = el.name();
    Context inner = ctx;
    inner.parent_abs = position;
    inner.parent_start = start;
    inner.contents_map.reset();
    inner.anchor_map = conform_map_of(el, ctx.frame_rate);
    if (tag == "spine") {
      inner.disabled = ctx.disabled || is_disabled(el);
      walk_storyline(el, inner, lane_of(el), start, position);
      return;
    }
    if (tag == "gap" || is_graphic(el)) {
      walk_children(el, inner);
      return;
    }
    if (is_container_tag(el)) {
      walk_container(el, ctx, inner, tag, position, start);
      return;
    }
    if (!is_clip_tag(el)) return;
    walk_clip(el, ctx, tag, position, start);
    // What is connected to a clip plays on its own, beside the clip.
    walk_children(el, inner);
  }

  void walk_children(pugi::xml_node el, const Context& ctx) {
    for (pugi::xml_node child : el.children()) {
      if (is_walked_child(child)) {
        walk(child, ctx);
      } else {
        pass_over(child, ctx);
      }
    }
  }

  // An item the walk does not enter: an audition, which it cannot read, is
  // counted and still carries the editor's markers.
  void pass_over(pugi::xml_node el, const Context& ctx) {
    if (std::string_view(el.name()) != "audition") return;
    ++out_.auditions;
    take_markers(el, ctx);
  }

  // A clip, synchronized, compound or multicam clip: its contents are heard
  // only within its extent (its sound within the sound's range of a split
  // edit), at its level, with what it switches off left out; what is
  // connected to it, like what is connected to any clip, is not. A
  // synchronized clip has nothing connected to it: the clips on its lanes
  // (a field recorder's sound below the camera) are its contents too.
  void walk_container(pugi::xml_node el, const Context& ctx, const Context& inner, std::string_view tag,
                      const Rational& position, const Rational& start) {
    const Rational duration = time_attr(el, "duration");
    const SoundRange sound = sound_range(el, start, duration);
    const Rational sound_at = position + (sound.start - start);
    Context contents = inner;
    contents.extent = narrowed(ctx.extent, {position, position + duration});
    contents.sound = narrowed(ctx.sound, {sound_at, sound_at + sound.duration});
    contents.disabled = ctx.disabled || is_disabled(el);
    const std::string_view src_enable = el.attribute("srcEnable").value();
    contents.picture_on = ctx.picture_on && src_enable != "audio";
    contents.sound_on = ctx.sound_on && src_enable != "video";
    const std::optional<TimeMap> conform = conform_map_of(el, ctx.frame_rate);
    const ContainerLevel own = level_of(el, position, start, conform);
    contents.level.fade_in = own.fade_in;
    contents.level.fade_out = own.fade_out;
    if (own.gain) contents.level.gain = ctx.level.gain.value_or(1.0) * *own.gain;
    if (!own.curve.empty()) contents.level.curve = own.curve;
    contents.contents_map = conform ? conform : time_map_of(el);
    contents.anchor_map.reset();
    contents.speed = combined_speed(ctx.speed, contents.contents_map);
    const ChannelRoles channels = channel_roles(el);
    if (!contents.role) contents.role = channels.role;
    contents.channels_silent = ctx.channels_silent || channels.silent;
    if (channels.mixed) ++out_.mixed_roles;

    MutedRoles muted;
    for (pugi::xml_node source : el.children("audio-role-source")) add_muted(source, muted, true, true);
    for (pugi::xml_node source : el.children("sync-source")) {
      const std::string_view id = source.attribute("sourceID").value();
      for (pugi::xml_node r : source.children("audio-role-source")) {
        add_muted(r, muted, id != "connected", id != "storyline");
      }
    }

    const std::int64_t lane = lane_of(el);
    // A container connected off the primary storyline puts what it holds on
    // its own lane, as a connected storyline does.
    const auto held = [&](auto&& walk_contents) {
      const std::size_t first = out_.audio.size();
      walk_contents();
      if (lane != 0) {
        for (std::size_t i = first; i < out_.audio.size(); ++i) out_.audio[i].lane = lane;
      }
    };

    if (tag == "ref-clip" || tag == "mc-clip") {
      // Their contents are another timeline, kept in the resources; the
      // clip's start picks the part of it that plays.
      contents.own_media = true;
      const pugi::xml_node media = media_of(el);
      // Its contents lie on that timeline, at that timeline's frame rate.
      const pugi::xml_node timeline = tag == "ref-clip" ? media.child("sequence") : media.child("multicam");
      if (const auto rate = frame_rates_.find(timeline.attribute("format").value()); rate != frame_rates_.end()) {
        contents.frame_rate = rate->second;
      }
      const std::string id = el.attribute("ref").value();
      if (media && std::find(expanding_.begin(), expanding_.end(), id) != expanding_.end()) {
        throw FatalInputError("The FCPXML has a compound clip that contains itself (\"" + id + "\").");
      }
      expanding_.push_back(id);
      if (tag == "ref-clip") {
        const pugi::xml_node spine = media.child("sequence").child("spine");
        if (spine) {
          if (!muted.storyline.empty() || !muted.connected.empty()) contents.muted.push_back(&muted);
          held([&] { walk_storyline(spine, contents, std::nullopt, start, position); });
        }
      } else {
        walk_angles(el, media.child("multicam"), contents, muted, held, start, position);
      }
      expanding_.pop_back();
      // Everything else it holds hangs on it.
      walk_children(el, inner);
      return;
    }

    if (!muted.storyline.empty() || !muted.connected.empty()) contents.muted.push_back(&muted);
    for (pugi::xml_node child : el.children()) {
      const bool content = tag == "sync-clip" || lane_of(child) == 0;
      if (!is_walked_child(child)) {
        pass_over(child, content ? contents : inner);
        continue;
      }
      if (content) {
        held([&] { walk(child, contents); });
      } else {
        walk(child, inner);
      }
    }
  }

  // A multicam clip plays the sound of its active audio angle and the
  // picture of its active video angle (the mc-source with srcEnable "all",
  // "audio" or "video"); without an mc-source, its first angle is active.
  template <typename Held>
  void walk_angles(pugi::xml_node el, pugi::xml_node multicam, Context contents, MutedRoles& muted, Held& held,
                   const Rational& start, const Rational& position) {
    const auto angle = [&](std::string_view id) {
      for (pugi::xml_node a : multicam.children("mc-angle")) {
        if (std::string_view(a.attribute("angleID").value()) == id) return a;
      }
      return pugi::xml_node();
    };
    pugi::xml_node sound_angle, picture_angle;
    bool any_source = false;
    for (pugi::xml_node source : el.children("mc-source")) {
      any_source = true;
      const std::string_view enable = source.attribute("srcEnable").value();
      const std::string_view id = source.attribute("angleID").value();
      if (!sound_angle && (enable.empty() || enable == "all" || enable == "audio")) {
        sound_angle = angle(id);
        for (pugi::xml_node r : source.children("audio-role-source")) add_muted(r, muted, true, true);
      }
      if (!picture_angle && (enable.empty() || enable == "all" || enable == "video")) picture_angle = angle(id);
    }
    if (!any_source) sound_angle = picture_angle = multicam.child("mc-angle");
    if (!muted.storyline.empty() || !muted.connected.empty()) contents.muted.push_back(&muted);
    if (sound_angle && sound_angle == picture_angle) {
      held([&] { walk_storyline(sound_angle, contents, std::nullopt, start, position); });
      return;
    }
    if (sound_angle) {
      Context sound_only = contents;
      sound_only.picture_on = false;
      held([&] { walk_storyline(sound_angle, sound_only, std::nullopt, start, position); });
    }
    if (picture_angle) {
      Context picture_only = contents;
      picture_only.sound_on = false;
      held([&] { walk_storyline(picture_angle, picture_only, std::nullopt, start, position); });
    }
  }

  static void add_muted(pugi::xml_node source, MutedRoles& muted, bool storyline, bool connected) {
    const std::string role = source.attribute("role").value();
    if (role.empty() || !is_inactive(source)) return;
    if (storyline) muted.storyline.push_back(role);
    if (connected) muted.connected.push_back(role);
  }

  pugi::xml_node media_of(pugi::xml_node el) const {
    const auto it = media_.find(el.attribute("ref").value());
    return it == media_.end() ? pugi::xml_node() : it->second;
  }

  static bool role_switched_off(const Context& ctx, std::string_view role, bool connected) {
    for (const MutedRoles* m : ctx.muted) {
      for (const std::string& r : connected ? m->connected : m->storyline) {
        if (same_role(r, role)) return true;
      }
    }
    return false;
  }

  static ContainerLevel level_of(pugi::xml_node el, const Rational& position, const Rational& start,
                                 const std::optional<TimeMap>& conform) {
    ContainerLevel level;
    const pugi::xml_node av = el.child("adjust-volume");
    if (!av) return level;
    level.gain = _db_to_gain(attr(av, "amount"));
    level.fade_in = time_attr(av.find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "fadeIn"; }),
                              "duration");
    level.fade_out = time_attr(
        av.find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "fadeOut"; }), "duration");
    for (auto& [time, value] : volume_keyframes(av)) {
      level.curve.emplace_back(position + ((conform ? conform->adjusted(time) : time) - start), value);
    }
    return level;
  }

  void walk_clip(pugi::xml_node el, const Context& ctx, std::string_view tag, const Rational& position,
                 const Rational& start) {
    static const AssetRecord no_asset{};
    const AssetRecord* asset = &no_asset;
    if (const pugi::xml_attribute ref = el.attribute("ref")) {
      if (const auto it = assets_.find(std::string(ref.value())); it != assets_.end()) asset = &it->second;
    }
    // In a retimed container a clip counts in original time; on the
    // timeline it lasts that over the container's speed.
    const Rational scale =
        ctx.contents_map && ctx.contents_map->rate ? Rational(1) / *ctx.contents_map->rate : Rational(1);
    const Rational duration = time_attr(el, "duration") * scale;
    const std::int64_t lane = lane_of(el);
    // A clip's own retime: its media is at the original time of its start.
    // A conformed clip's own time is already its media's: it plays at the
    // conformed rate from its start.
    const std::optional<TimeMap> own_map = time_map_of(el);
    const std::optional<TimeMap> conform = conform_map_of(el, ctx.frame_rate);
    const Retimed retimed{own_map, combined_speed(ctx.speed, own_map ? own_map : conform)};

    // What the clip contributes: a `video` element is picture only, an
    // `audio` element sound only; other clips carry what their asset has,
    // unless srcEnable switches one side off, here or on a container.
    const std::string_view src_enable = el.attribute("srcEnable").value();
    const bool picture_on = ctx.picture_on && tag != "audio" && src_enable != "audio";
    const bool sound_on = ctx.sound_on && tag != "video" && src_enable != "video";
    bool to_audio = asset->has_audio && sound_on;
    const bool to_video = asset->has_video && picture_on && (lane >= 0 || !to_audio);
    if (!to_audio && !to_video) return;
    if (ctx.disabled || is_disabled(el)) {
      if (to_audio) ++out_.disabled;
      return;
    }
    const ChannelRoles channels = channel_roles(el);
    std::string role = ctx.role.value_or(channels.role.value_or(el.attribute("audioRole").value()));
    if (to_audio && (ctx.channels_silent || channels.silent || role_switched_off(ctx, role, lane != 0))) {
      ++out_.disabled;
      to_audio = false;
    }

    if (to_video) {
      if (auto clip = placed(el, *asset, position, duration, start, ctx.extent, ctx, retimed)) {
        out_.video.push_back(std::move(*clip));
      }
    }
    if (!to_audio) return;
    // A split edit gives the sound its own range of the clip's local time.
    const SoundRange sound = sound_range(el, start, time_attr(el, "duration"));
    const Rational sound_offset = (conform ? conform->adjusted(sound.start) : sound.start) - start;
    auto clip = placed(el, *asset, position + sound_offset * scale, sound.duration * scale, sound.start, ctx.sound,
                       ctx, retimed);
    if (!clip) return;
    if (channels.mixed && !ctx.role) ++out_.mixed_roles;
    out_.audio.push_back(AudioEntry{lane, std::move(role), std::move(*clip)});
  }

  // A clip's own time map and the speed it plays at.
  struct Retimed {
    std::optional<TimeMap> own;
    std::optional<ClipSpeed> speed;
  };

  // The clip of `el` that lies on the timeline from `at` for `length`, its
  // media from `media_at` (its own time) on, trimmed to `window`; none when
  // nothing of it is left.
  std::optional<TimelineClip> placed(pugi::xml_node el, const AssetRecord& asset, const Rational& at,
                                const Rational& length, const Rational& media_at, const std::optional<Window>& window,
                                const Context& ctx, const Retimed& retimed) const {
    Rational head, tail;
    if (window) {
      head = std::max(Rational(0), window->from - at);
      tail = std::max(Rational(0), at + length - window->to);
      if (length - head - tail <= Rational(0)) return std::nullopt;
    }
    // Seconds of media per second of timeline; the clip's own time counts
    // at its own map's rate (it is the adjusted time), else at the speed of
    // its containers.
    const Rational media_rate = retimed.speed && retimed.speed->ratio ? *retimed.speed->ratio : Rational(1);
    const Rational own_rate = retimed.own ? Rational(1) : media_rate;
    const Rational clip_start = media_at + head * own_rate;
    const Rational clip_dur = length - head - tail;
    const Rational media_start = retimed.own ? retimed.own->original(clip_start) : clip_start;
    TimelineClip clip{
        .start_sec = at + head,
        .dur_sec = clip_dur,
        .name = std::string(el.attribute("name").value()),
        .path = asset.path,
        .src_off_sec = media_start - asset.start,
    };
    if (retimed.speed && (!retimed.speed->ratio || *retimed.speed->ratio != Rational(1))) {
      clip.speed = *retimed.speed;
    }
    if (const pugi::xml_node av = el.child("adjust-volume")) {
      clip.gain = _db_to_gain(attr(av, "amount"));
      const auto first_named = [&](const char* name) {
        return av.find_node([name](pugi::xml_node n) { return std::string_view(n.name()) == name; });
      };
      clip.fade_in_sec = time_attr(first_named("fadeIn"), "duration");
      clip.fade_out_sec = time_attr(first_named("fadeOut"), "duration");
      if (clip_dur > Rational(0)) {
        std::vector<ClipKeyframe> points;
        for (const auto& [time, value] : volume_keyframes(av)) {
          points.push_back({((time - clip_start) / (clip_dur * own_rate)).to_double(), value});
        }
        for (const ClipKeyframe& k : level_over_span(std::move(points))) clip.gain_points.push_back(k);
      }
    }
    apply_container_level(clip, ctx, window);
    return clip;
  }

  // A container's gain multiplies its contents' gain; its fades belong to
  // the contents that reach its edges and have no fade of their own there;
  // its curve is the level of contents that have none of their own.
  static void apply_container_level(TimelineClip& clip, const Context& ctx, const std::optional<Window>& window) {
    if (!window) return;
    if (ctx.level.gain) clip.gain = clip.gain.value_or(1.0) * *ctx.level.gain;
    if (clip.fade_in_sec == Rational(0) && ctx.level.fade_in > Rational(0) && clip.start_sec == window->from) {
      clip.fade_in_sec = std::min(ctx.level.fade_in, clip.dur_sec);
    }
    if (clip.fade_out_sec == Rational(0) && ctx.level.fade_out > Rational(0) &&
        clip.start_sec + clip.dur_sec == window->to) {
      clip.fade_out_sec = std::min(ctx.level.fade_out, clip.dur_sec);
    }
    if (clip.gain_points.empty() && !ctx.level.curve.empty() && clip.dur_sec > Rational(0)) {
      std::vector<ClipKeyframe> points;
      for (const auto& [time, value] : ctx.level.curve) {
        points.push_back({((time - clip.start_sec) / clip.dur_sec).to_double(), value});
      }
      for (const ClipKeyframe& k : level_over_span(std::move(points))) clip.gain_points.push_back(k);
    }
  }

  // Lengthening a clip by `head` before it and `tail` after it keeps every
  // point of its curves at its place on the timeline; a clip played at
  // another speed starts that much earlier in its media at its speed.
  static void lengthen(TimelineClip& clip, const Rational& head, const Rational& tail) {
    const double length = clip.dur_sec.to_double(), before = head.to_double();
    const double total = length + before + tail.to_double();
    if (length > 0 && total > 0) {
      for (auto* points : {&clip.gain_points, &clip.pan_points}) {
        for (ClipKeyframe& k : *points) k.position = (before + k.position * length) / total;
      }
    }
    clip.start_sec -= head;
    clip.src_off_sec -= clip.speed && clip.speed->ratio ? head * *clip.speed->ratio : head;
    clip.dur_sec += head + tail;
  }

  // The transition's zone [zs, zs + zl) with the edit point at B's start:
  // both clips are extended over the zone and folded.
  static void crossfade(const PendingTransition& t, TimelineClip& a_clip, TimelineClip& b_clip, bool connected) {
    const Rational cut = b_clip.start_sec;
    // Only clips that meet at the edit cross there (a clip connected to an
    // item, or sound a split edit moves off the edit, does not).
    if (a_clip.start_sec + a_clip.dur_sec != cut) return;
    const Rational a = cut - t.zone_start;
    const Rational b = t.zone_start + t.zone_length - cut;
    if (!(a > Rational(0) && a < t.zone_length)) return;
    if (connected && a_clip.dur_sec < Rational(0)) return;
    lengthen(b_clip, a, Rational(0));
    // Both sides fold or neither: a crossfade folded on one side alone would
    // play half of it.
    TimelineClip a_folded = a_clip;
    lengthen(a_folded, Rational(0), b);
    if (!fold_xfade_a(a_folded, t.zone_length, a) || !fold_xfade_b(b_clip, t.zone_length, a)) return;
    a_clip = std::move(a_folded);
  }

  // A transition with nothing before it fades the clip after it in over the
  // part of the zone the clip covers (at a storyline's start Final Cut puts
  // the whole zone on the clip); one with nothing after it fades the clip
  // before it out. The clip keeps a longer fade of its own.
  static void fade_in_over(const PendingTransition& t, TimelineClip& clip) {
    const Rational zone_end = t.zone_start + t.zone_length;
    if (clip.start_sec < t.zone_start || clip.start_sec >= zone_end) return;
    clip.fade_in_sec = std::max(clip.fade_in_sec, std::min(zone_end - clip.start_sec, clip.dur_sec));
  }
  static void fade_out_over(const PendingTransition& t, TimelineClip& clip) {
    const Rational end = clip.start_sec + clip.dur_sec;
    if (end <= t.zone_start || end > t.zone_start + t.zone_length) return;
    clip.fade_out_sec = std::max(clip.fade_out_sec, std::min(end - t.zone_start, clip.dur_sec));
  }

  const AssetIndex& assets_;
  const std::map<std::string, pugi::xml_node>& media_;
  const std::map<std::string, Rational>& frame_rates_;
  FcpxmlContent& out_;
  std::vector<std::string> expanding_;  // the compound and multicam clips being read, outermost first
  int depth_ = 0;
  std::size_t walked_ = 0;
};

// The `media` resources (compound and multicam clips) by id, from the same
// `resources` the assets come from.
std::map<std::string, pugi::xml_node> media_resources(pugi::xml_node root) {
  std::map<std::string, pugi::xml_node> out;
  pugi::xml_node resources = root.child("resources");
  if (!resources) resources = root.child("project").child("resources");
  for (pugi::xml_node media : resources.children("media")) out[media.attribute("id").value()] = media;
  return out;
}

// The frames per second of the `format` resources by id, from their frame
// duration; formats without a readable one are left out.
std::map<std::string, Rational> format_frame_rates(pugi::xml_node root) {
  std::map<std::string, Rational> out;
  pugi::xml_node resources = root.child("resources");
  if (!resources) resources = root.child("project").child("resources");
  for (pugi::xml_node format : resources.children("format")) {
    const Rational frame = time_attr(format, "frameDuration");
    if (frame.sign() > 0) out[format.attribute("id").value()] = Rational(1) / frame;
  }
  return out;
}

}  // namespace

FcpxmlContent _read(const std::filesystem::path& path) {
  const std::filesystem::path document = resolve_document(path);
  const pugi::xml_document doc = parse_fcpxml(document);
  const pugi::xml_node root = doc.document_element();
  try {
    const AssetIndex assets = _resources(root, std::filesystem::absolute(document).parent_path());
    const std::map<std::string, pugi::xml_node> media = media_resources(root);
    const std::map<std::string, Rational> frame_rates = format_frame_rates(root);
    const pugi::xml_node sequence = _first_fcpxml_sequence(root);
    const Rational tc_start = time_attr(sequence, "tcStart");
    const pugi::xml_node spine = sequence.child("spine");
    if (!spine) throw FatalInputError("No <spine> in the FCPXML sequence.");

    FcpxmlContent out;
    Walker walker(assets, media, frame_rates, out);
    Context ctx;
    ctx.parent_abs = Rational(0);
    ctx.parent_start = tc_start;
    if (const auto rate = frame_rates.find(sequence.attribute("format").value()); rate != frame_rates.end()) {
      ctx.frame_rate = rate->second;
    }
    walker.walk_storyline(spine, ctx, std::nullopt, tc_start, Rational(0));
    std::stable_sort(out.markers.begin(), out.markers.end(), [](const TimelineMarker& x, const TimelineMarker& y) {
      return x.sec != y.sec ? x.sec < y.sec : x.name < y.name;
    });
    return out;
  } catch (const FatalInputError& e) {
    throw FatalInputError(printable_path(document) + ": " + e.what());
  }
}

}  // namespace velmora
