// The walk of a sequence's primary storyline and of everything connected to
// it, onto one timeline of exact seconds; transitions between clips of a
// storyline become crossfades through the folding engine.

#include <algorithm>

#include "velmora/finalcut_xml/finalcut_xml.hpp"
#include "velmora/finalcut_xml/shared.hpp"

namespace velmora {
namespace {

// Deeper nesting than any editor writes; it would only exhaust the stack.
constexpr int MAX_DEPTH = 400;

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

// A storyline's own items. `audio` and `video` placed directly in a
// storyline are clips like the others (older exports write sound that way).
bool is_storyline_item(pugi::xml_node el) { return has_tag(el, {"asset-clip", "clip", "gap", "audio", "video"}); }

// Timeline items that the walk does not enter (titles, generators' kin and
// the clips it cannot read) still carry the editor's markers.
bool carries_markers_only(pugi::xml_node el) {
  return has_tag(el, {"title", "ref-clip", "mc-clip", "sync-clip", "live-drawing"});
}

bool is_disabled(pugi::xml_node el) { return std::string_view(el.attribute("enabled").value()) == "0"; }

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

// The speed a clip plays at: its own map's within its containers'.
std::optional<ClipSpeed> combined_speed(const std::optional<ClipSpeed>& outer, const std::optional<TimeMap>& own) {
  if (!own) return outer;
  if (!own->rate || (outer && !outer->ratio)) return ClipSpeed{std::nullopt, own->keeps_pitch};
  const Rational ratio = *own->rate * (outer ? *outer->ratio : Rational(1));
  return ClipSpeed{ratio, own->keeps_pitch && (!outer || outer->keeps_pitch)};
}

// The level a `clip` container sets for what it holds.
struct ContainerLevel {
  std::optional<double> gain;
  Rational fade_in;
  Rational fade_out;
};

// Where a walked element sits: its parent's timeline position and local
// start, and what an enclosing `clip` container imposes on its contents.
struct Context {
  Rational parent_abs;
  Rational parent_start;
  // The part of the timeline in which the contents of the enclosing
  // containers are heard; media outside it is trimmed away.
  std::optional<std::pair<Rational, Rational>> window;
  bool disabled = false;
  ContainerLevel level;
  // A retimed container: its contents count in its original time, and play
  // at its speed.
  std::optional<TimeMap> contents_map;
  std::optional<ClipSpeed> speed;
};

struct PendingTransition {
  Rational zone_start;
  Rational zone_length;
};

class Walker {
 public:
  Walker(const AssetIndex& assets, FcpxmlContent& out) : assets_(assets), out_(out) {}

  void walk(pugi::xml_node el, const Context& ctx) {
    if (++depth_ > MAX_DEPTH) throw FatalInputError("The FCPXML nests its clips too deeply to be read.");
    walk_element(el, ctx);
    --depth_;
  }

  // One storyline: its items in order, transitions paired with the clips on
  // either side. `lane` is set on every entry a connected storyline's items
  // add; the primary storyline (no lane) pairs the first entry on lane 0.
  void walk_storyline(pugi::xml_node spine, const Context& child_ctx, std::optional<std::int64_t> lane,
                      const Rational& local_start, const Rational& position) {
    std::optional<PendingTransition> pending;
    std::optional<std::size_t> previous;
    for (pugi::xml_node child : spine.children()) {
      if (std::string_view(child.name()) == "transition") {
        pending = PendingTransition{position + (time_attr(child, "offset") - local_start),
                                    time_attr(child, "duration")};
        continue;
      }
      if (!is_storyline_item(child)) {
        if (carries_markers_only(child)) take_markers(child, child_ctx);
        continue;
      }
      const std::size_t first = out_.audio.size();
      walk(child, child_ctx);
      std::optional<std::size_t> current;
      if (lane) {
        for (std::size_t i = first; i < out_.audio.size(); ++i) out_.audio[i].lane = *lane;
        if (out_.audio.size() > first) current = out_.audio.size() - 1;
      } else {
        for (std::size_t i = first; i < out_.audio.size() && !current; ++i) {
          if (out_.audio[i].lane == 0) current = i;
        }
      }
      if (!current) {
        pending.reset();
        continue;
      }
      if (pending && previous) crossfade(*pending, out_.audio[*previous].clip, out_.audio[*current].clip, lane.has_value());
      previous = current;
      pending.reset();
    }
  }

 private:
  // The element's markers, placed on the timeline; those in media that an
  // enclosing container trims away are not seen.
  void take_markers(pugi::xml_node el, const Context& ctx) {
    const Rational start = time_attr(el, "start");
    const Rational position = ctx.parent_abs + (time_attr(el, "offset") - ctx.parent_start);
    for (pugi::xml_node marker : el.children("marker")) {
      const Rational at = position + (time_attr(marker, "start") - start);
      if (ctx.window && (at < ctx.window->first || at >= ctx.window->second)) continue;
      out_.markers.push_back(TimelineMarker{at, marker.attribute("value").value()});
    }
  }

  void walk_element(pugi::xml_node el, const Context& ctx) {
    const Rational offset = time_attr(el, "offset");
    const Rational start = time_attr(el, "start");
    const Rational local = ctx.contents_map ? ctx.contents_map->adjusted(offset) : offset;
    const Rational position = ctx.parent_abs + (local - ctx.parent_start);
    take_markers(el, ctx);

    const std::string_view tag = el.name();
    Context inner = ctx;
    inner.parent_abs = position;
    inner.parent_start = start;
    inner.contents_map.reset();
    if (tag == "spine") {
      inner.disabled = ctx.disabled || is_disabled(el);
      walk_storyline(el, inner, lane_of(el), start, position);
      return;
    }
    if (tag == "gap") {
      for (pugi::xml_node child : el.children()) {
        if (has_tag(child, {"asset-clip", "clip", "gap", "spine", "audio", "video"})) {
          walk(child, inner);
        } else if (carries_markers_only(child)) {
          take_markers(child, inner);
        }
      }
      return;
    }
    if (!is_clip_tag(el)) return;
    walk_clip(el, ctx, tag, position, start);

    // The contents of a `clip` container (its items without a lane) are
    // heard only within the container's own extent and at its level; what is
    // connected to it, like what is connected to any clip, is not.
    Context contents = inner;
    if (tag == "clip") {
      const Rational end = position + time_attr(el, "duration");
      std::pair<Rational, Rational> range{position, end};
      if (ctx.window) range = {std::max(range.first, ctx.window->first), std::min(range.second, ctx.window->second)};
      contents.window = range;
      contents.disabled = ctx.disabled || is_disabled(el);
      const ContainerLevel own = level_of(el);
      contents.level.fade_in = own.fade_in;
      contents.level.fade_out = own.fade_out;
      if (own.gain) contents.level.gain = ctx.level.gain.value_or(1.0) * *own.gain;
      contents.contents_map = time_map_of(el);
      contents.speed = combined_speed(ctx.speed, contents.contents_map);
    }
    const std::int64_t lane = lane_of(el);
    for (pugi::xml_node child : el.children()) {
      const bool content = tag == "clip" && lane_of(child) == 0;
      // A clip's detached sound sits in a gap inside it (lane -1 clip >
      // gap > audio): gaps are walked here as in a storyline.
      if (!has_tag(child, {"asset-clip", "clip", "audio", "video", "spine", "gap"})) {
        if (carries_markers_only(child)) take_markers(child, content ? contents : inner);
        continue;
      }
      const std::size_t first = out_.audio.size();
      walk(child, content ? contents : inner);
      // A container connected off the primary storyline puts what it holds
      // on its own lane, as a connected storyline does.
      if (content && lane != 0) {
        for (std::size_t i = first; i < out_.audio.size(); ++i) out_.audio[i].lane = lane;
      }
    }
  }

  static ContainerLevel level_of(pugi::xml_node el) {
    ContainerLevel level;
    const pugi::xml_node av = el.child("adjust-volume");
    if (!av) return level;
    level.gain = _db_to_gain(attr(av, "amount"));
    level.fade_in = time_attr(av.find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "fadeIn"; }),
                              "duration");
    level.fade_out = time_attr(
        av.find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "fadeOut"; }), "duration");
    return level;
  }

  void walk_clip(pugi::xml_node el, const Context& ctx, std::string_view tag, const Rational& position,
                 const Rational& start) {
    static const AssetRecord no_asset{};
    const AssetRecord* asset = &no_asset;
    if (const pugi::xml_attribute ref = el.attribute("ref")) {
      if (const auto it = assets_.find(std::string(ref.value())); it != assets_.end()) asset = &it->second;
    }
    // In a retimed container a clip's duration counts in original time; on
    // the timeline it lasts that over the container's speed.
    Rational duration = time_attr(el, "duration");
    if (ctx.contents_map && ctx.contents_map->rate) duration /= *ctx.contents_map->rate;
    const std::int64_t lane = lane_of(el);
    // A clip's own retime: its media is at the original time of its start.
    const std::optional<TimeMap> own_map = tag == "clip" ? std::nullopt : time_map_of(el);
    const std::optional<ClipSpeed> speed = combined_speed(ctx.speed, own_map);

    // What the clip contributes: a `video` element is picture only, an
    // `audio` element sound only; other clips carry what their asset has,
    // unless srcEnable switches one side off.
    const std::string_view src_enable = el.attribute("srcEnable").value();
    const bool picture_on = tag != "audio" && src_enable != "audio";
    const bool sound_on = tag != "video" && src_enable != "video";
    const bool to_audio = asset->has_audio && sound_on;
    const bool to_video = asset->has_video && picture_on && (lane >= 0 || !to_audio);
    if (!to_audio && !to_video) return;
    if (ctx.disabled || is_disabled(el)) {
      if (to_audio) ++out_.disabled;
      return;
    }

    // Only the part inside the enclosing containers is heard.
    Rational head, tail;
    if (ctx.window) {
      head = std::max(Rational(0), ctx.window->first - position);
      tail = std::max(Rational(0), position + duration - ctx.window->second);
      if (duration - head - tail <= Rational(0)) return;
    }
    const Rational media_rate = speed && speed->ratio ? *speed->ratio : Rational(1);
    const Rational clip_start = own_map ? own_map->original(start) + head * media_rate : start + head * media_rate;
    const Rational clip_dur = duration - head - tail;

    AafClip clip{
        .start_sec = position + head,
        .dur_sec = clip_dur,
        .name = std::string(el.attribute("name").value()),
        .path = asset->path,
        .src_off_sec = clip_start - asset->start,
    };
    if (speed && (!speed->ratio || *speed->ratio != Rational(1))) clip.speed = *speed;
    // Keyframes count in the clip's own time: adjusted where it has its own
    // map, its container's original time inside a retimed container.
    const Rational key_rate = own_map ? Rational(1) : media_rate;
    const Rational key_start = start + head * key_rate;
    if (const pugi::xml_node av = el.child("adjust-volume")) {
      clip.gain = _db_to_gain(attr(av, "amount"));
      const auto first_named = [&](const char* name) {
        return av.find_node([name](pugi::xml_node n) { return std::string_view(n.name()) == name; });
      };
      clip.fade_in_sec = time_attr(first_named("fadeIn"), "duration");
      clip.fade_out_sec = time_attr(first_named("fadeOut"), "duration");
      const pugi::xml_node animation = first_named("keyframeAnimation");
      if (animation && clip_dur > Rational(0)) {
        for (pugi::xml_node key : animation.children("keyframe")) {
          const std::optional<double> value = _db_to_gain(attr(key, "value"));
          if (!value) continue;
          const double at = ((time_attr(key, "time") - key_start) / (clip_dur * key_rate)).to_double();
          clip.gain_points.push_back(ClipKeyframe{std::clamp(at, 0.0, 1.0), *value});
        }
      }
    }
    apply_container_level(clip, ctx);

    if (to_video) out_.video.push_back(clip);
    if (to_audio) out_.audio.push_back(AudioEntry{lane, el.attribute("audioRole").value(), std::move(clip)});
  }

  // A container's gain multiplies its contents' gain; its fades belong to
  // the contents that reach its edges and have no fade of their own there.
  static void apply_container_level(AafClip& clip, const Context& ctx) {
    if (!ctx.window) return;
    if (ctx.level.gain) clip.gain = clip.gain.value_or(1.0) * *ctx.level.gain;
    if (clip.fade_in_sec == Rational(0) && ctx.level.fade_in > Rational(0) && clip.start_sec == ctx.window->first) {
      clip.fade_in_sec = std::min(ctx.level.fade_in, clip.dur_sec);
    }
    if (clip.fade_out_sec == Rational(0) && ctx.level.fade_out > Rational(0) &&
        clip.start_sec + clip.dur_sec == ctx.window->second) {
      clip.fade_out_sec = std::min(ctx.level.fade_out, clip.dur_sec);
    }
  }

  // Lengthening a clip by `head` before it and `tail` after it keeps every
  // point of its curves at its place on the timeline.
  static void lengthen(AafClip& clip, const Rational& head, const Rational& tail) {
    const double length = clip.dur_sec.to_double(), before = head.to_double();
    const double total = length + before + tail.to_double();
    if (length > 0 && total > 0) {
      for (auto* points : {&clip.gain_points, &clip.pan_points}) {
        for (ClipKeyframe& k : *points) k.position = (before + k.position * length) / total;
      }
    }
    clip.start_sec -= head;
    clip.src_off_sec -= head;
    clip.dur_sec += head + tail;
  }

  // The transition's zone [zs, zs + zl) with the edit point at B's start:
  // both clips are extended over the zone and folded.
  static void crossfade(const PendingTransition& t, AafClip& a_clip, AafClip& b_clip, bool connected) {
    const Rational cut = b_clip.start_sec;
    const Rational a = cut - t.zone_start;
    const Rational b = t.zone_start + t.zone_length - cut;
    if (!(a > Rational(0) && a < t.zone_length)) return;
    if (connected && a_clip.dur_sec < Rational(0)) return;
    lengthen(b_clip, a, Rational(0));
    // Both sides fold or neither: a crossfade folded on one side alone would
    // play half of it.
    AafClip a_folded = a_clip;
    lengthen(a_folded, Rational(0), b);
    if (!fold_xfade_a(a_folded, t.zone_length, a) || !fold_xfade_b(b_clip, t.zone_length, a)) return;
    a_clip = std::move(a_folded);
  }

  const AssetIndex& assets_;
  FcpxmlContent& out_;
  int depth_ = 0;
};

}  // namespace

FcpxmlContent _read(const std::filesystem::path& path) {
  const std::filesystem::path document = resolve_document(path);
  const pugi::xml_document doc = parse_fcpxml(document);
  const pugi::xml_node root = doc.document_element();
  const AssetIndex assets = _resources(root, std::filesystem::absolute(document).parent_path());
  const pugi::xml_node sequence = _first_fcpxml_sequence(root);
  const Rational tc_start = time_attr(sequence, "tcStart");
  const pugi::xml_node spine = sequence.child("spine");
  if (!spine) throw FatalInputError("No <spine> in the FCPXML sequence.");

  FcpxmlContent out;
  Walker walker(assets, out);
  Context ctx;
  ctx.parent_abs = Rational(0);
  ctx.parent_start = tc_start;
  walker.walk_storyline(spine, ctx, std::nullopt, tc_start, Rational(0));
  std::stable_sort(out.markers.begin(), out.markers.end(), [](const TimelineMarker& x, const TimelineMarker& y) {
    return x.sec != y.sec ? x.sec < y.sec : x.name < y.name;
  });
  return out;
}

}  // namespace velmora
