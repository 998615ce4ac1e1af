// The reader against the real files: what it reads from each AAF file is
// compared with the independent reader's dump beside it. The expected
// tracks are worked out from the dump's own text, so the AAF object layer,
// the object view and the walk are all checked against data they never saw.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>
#include <set>
#include <sstream>

#include "tests/support/dump.hpp"
#include "tests/support/support.hpp"
#include "velmora/aaf_reader/aaf_reader.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
const fs::path kCorpus = test_support::corpus_path("aaf");

// --- The dump (parsed by the shared test support) and its fields.

using test_support::dump_field;
using test_support::dump_quoted_field;
using test_support::DumpLine;

std::int64_t int_field(const std::string& text, const std::string& key) {
  const auto f = dump_field(text, key);
  return f && *f != "None" ? std::stoll(*f) : 0;
}
// "a/b" or "n" as an exact rational.
std::optional<Rational> rational_text(const std::string& text) {
  try {
    const auto slash = text.find('/');
    if (slash == std::string::npos) return Rational(std::stoll(text));
    return Rational::of(std::stoll(text.substr(0, slash)), std::stoll(text.substr(slash + 1)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// --- What the reader should give, worked out from the dump.

struct Expected {
  Rational start, dur, src, fade_in, fade_out;
  // A crossfade as Live plays it: wholly before the edit, the earlier clip's
  // fade-out over the later clip's media before its start (`pre`).
  Rational pre;
  bool xfade_in = false, xfade_out = false;
  std::optional<double> gain, pan;
  std::vector<ClipKeyframe> gain_points, pan_points;
};
struct ExpectedTrack {
  std::string name;
  std::vector<Expected> clips;
};

bool is_clip(const std::string& cls) {
  return cls == "SourceClip" || cls == "OperationGroup" || cls == "Sequence" || cls == "EssenceGroup";
}
bool is_parameter(const std::string& cls) { return cls == "ConstantValue" || cls == "VaryingValue"; }

const DumpLine* first_source_clip(const DumpLine& line, int depth = 0) {
  if (depth > 6) return nullptr;
  if (line.cls() == "SourceClip") return &line;
  for (const auto& child : line.children) {
    if (const auto* found = first_source_clip(child, depth + 1)) return found;
  }
  return nullptr;
}

// "a/b" as an exact rational, for values and control points.
Rational exact(const std::string& text) {
  const auto r = rational_text(text);
  if (!r) throw std::runtime_error("not a number: " + text);
  return *r;
}

// The 36 characters of the AUID that stands just before `tail` in a line.
std::string auid_before(const std::string& text, const std::string& tail) {
  const auto at = text.find(tail);
  return at == std::string::npos || at < 36 ? "" : text.substr(at - 36, 36);
}

// Parameters are told by their definitions: Amplitude and Media Composer's
// clip-gain ratio are gain, Pan is pan; flags, LFE and surround curves, and
// dissolve levels are neither.
const std::string kAmplitude = "e4962321-2267-11d3-8a4c-0050040ef7d2";
const std::string kClipGainRatio = "47c00f7d-fb55-11d3-9ff7-0004ac969f50";
const std::string kPan = "e4962322-2267-11d3-8a4c-0050040ef7d2";

struct Ops {
  std::optional<double> gain, pan;
  std::vector<ClipKeyframe> gain_points, pan_points;
};

std::vector<ClipKeyframe> curve_points(const DumpLine& varying) {
  // Every curve of the corpus is linear (Pro Tools leaves the name of its
  // linear definition empty).
  const std::string interpolation = *dump_field(varying.text, "interp");
  if (interpolation != "LinearInterp" && !interpolation.empty()) {
    throw std::runtime_error("a curve interpolated as " + interpolation);
  }
  std::vector<ClipKeyframe> points;
  for (const auto& cp : varying.children) {
    points.push_back({exact(*dump_field(cp.text, "t")).to_double(), exact(*dump_field(cp.text, "v")).to_double()});
  }
  return points;
}

// A clip's own linear gain or pan curve as it plays over the clip, as
// pyaaf2's VaryingValue.value_at reads it: the first point's value before
// that point, the last point's from the last on, a straight line between
// two points. The clip's edges carry the values there, and the points
// between them stay; points outside the clip (a trimmed clip's) only give
// the values at its edges. The clip ends on the value the curve reaches
// there: of several points at its end, the first.
std::vector<ClipKeyframe> over_the_clip(std::vector<ClipKeyframe> points) {
  if (points.empty()) return points;
  std::stable_sort(points.begin(), points.end(),
                   [](const ClipKeyframe& a, const ClipKeyframe& b) { return a.position < b.position; });
  const auto value_at = [&](double t) {
    if (t < points.front().position) return points.front().value;
    for (std::size_t i = 1; i < points.size(); ++i) {
      const ClipKeyframe& a = points[i - 1];
      const ClipKeyframe& b = points[i];
      if (t < b.position) return a.value + (b.value - a.value) * (t - a.position) / (b.position - a.position);
    }
    return points.back().value;
  };
  std::vector<ClipKeyframe> out{{0.0, value_at(0.0)}};
  for (const ClipKeyframe& p : points) {
    if (p.position > 0.0 && p.position < 1.0) out.push_back(p);
  }
  const auto at_end =
      std::find_if(points.begin(), points.end(), [](const ClipKeyframe& p) { return p.position == 1.0; });
  out.push_back({1.0, at_end != points.end() ? at_end->value : value_at(1.0)});
  return out;
}

// One gain or pan group's own parameters.
Ops own_ops(const DumpLine& group) {
  Ops ops;
  const auto name_at = group.text.find(" op=\"");
  const auto name_end = group.text.find('"', name_at + 5);
  std::string name = group.text.substr(name_at + 5, name_end - name_at - 5);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string auid = group.text.substr(name_end + 2, 36);
  const bool gain = auid == "9d2ea894-0968-11d3-8a38-0050040ef7d2" ||
                    (name.find("gain") != std::string::npos && name.find("pan") == std::string::npos);
  const bool pan = !gain && (auid == "9d2ea893-0968-11d3-8a38-0050040ef7d2" ||
                             (name.size() >= 9 && name.substr(name.size() - 9) == "audio pan"));
  for (const auto& child : group.children) {
    if (child.cls() == "ConstantValue") {
      const std::string def = auid_before(child.text, " = ");
      const bool is_gain = gain && (def == kAmplitude || def == kClipGainRatio);
      if (!is_gain && !(pan && def == kPan)) continue;
      const auto eq = child.text.find(" = ");
      const double value = exact(child.text.substr(eq + 3, child.text.find(" type=") - eq - 3)).to_double();
      if (is_gain) {
        ops.gain = ops.gain.value_or(1.0) * value;
      } else if (!ops.pan) {
        ops.pan = value;
      }
    } else if (child.cls() == "VaryingValue") {
      const std::string def = auid_before(child.text, " interp=");
      if (gain && (def == kAmplitude || def == kClipGainRatio)) {
        if (ops.gain_points.empty()) ops.gain_points = curve_points(child);
      } else if (pan && def == kPan) {
        if (ops.pan_points.empty()) ops.pan_points = curve_points(child);
      }
    }
  }
  return ops;
}

// `inner` heard through `outer`: gains in series multiply, outer pan and
// curves stand.
void through(Ops& outer, const Ops& inner) {
  if (inner.gain) outer.gain = outer.gain.value_or(1.0) * *inner.gain;
  if (outer.gain_points.empty()) outer.gain_points = inner.gain_points;
  if (!outer.pan) outer.pan = inner.pan;
  if (outer.pan_points.empty()) outer.pan_points = inner.pan_points;
}

// A clip component's gain and pan; of side-by-side inputs the first that has
// a value gives it.
Ops clip_ops(const DumpLine& component, int depth = 0) {
  Ops ops;
  if (depth > 6 || component.cls() != "OperationGroup") return ops;
  ops = own_ops(component);
  Ops inner;
  for (const auto& child : component.children) {
    if (is_parameter(child.cls())) continue;
    const Ops branch = clip_ops(child, depth + 1);
    if (!inner.gain) inner.gain = branch.gain;
    if (inner.gain_points.empty()) inner.gain_points = branch.gain_points;
    if (!inner.pan) inner.pan = branch.pan;
    if (inner.pan_points.empty()) inner.pan_points = branch.pan_points;
  }
  through(ops, inner);
  return ops;
}

// A group's input segments, without its parameters.
std::vector<const DumpLine*> inputs(const DumpLine& group) {
  std::vector<const DumpLine*> out;
  for (const auto& child : group.children) {
    if (!is_parameter(child.cls())) out.push_back(&child);
  }
  return out;
}

// A group that changes the speed of what it holds (Media Composer's motion
// effects); it is one clip, whatever it holds.
bool is_speed_group(const DumpLine& line) {
  return line.cls() == "OperationGroup" && (line.text.find(" op=\"Motion Control\" ") != std::string::npos ||
                                            line.text.find(" op=\"Audio Warp\" ") != std::string::npos);
}

// The rate that the sequence inside a Media Composer speed group counts in
// when the media's frame rate is not the project's. The dump does not show
// the sequences' ComponentAttributeList; pyaaf2 1.7.1 reads it as
// _MIXMATCH_RATE_NUM 30, _MIXMATCH_RATE_DENOM 1 on every such sequence of
// MC_Audio_Warp.aaf (30 fps media in a 25 fps sequence).
std::optional<Rational> mixmatch_rate(const std::string& file) {
  if (file == "MC_Audio_Warp.aaf") return Rational(30);
  return std::nullopt;
}
std::string current_file;  // the corpus file being worked out

// The sequence a component holds: itself, or at the end of one-input groups.
const DumpLine* held_sequence(const DumpLine& component, std::vector<const DumpLine*>& groups) {
  const DumpLine* line = &component;
  for (int depth = 0; depth <= 6; ++depth) {
    if (line->cls() == "Sequence") return line;
    if (line->cls() != "OperationGroup" || inputs(*line).size() != 1 || is_speed_group(*line)) break;
    groups.push_back(line);
    line = inputs(*line).front();
  }
  groups.clear();
  return nullptr;
}

// A curve laid over [start, start + length) edit units, cut to a clip, in
// exact arithmetic on the dump's rationals.
struct Laid {
  std::int64_t start = 0, length = 0;
  const DumpLine* varying = nullptr;
};
std::vector<ClipKeyframe> cut_to_clip(const Laid& laid, std::int64_t start, std::int64_t length) {
  std::vector<std::pair<Rational, Rational>> points;  // timeline position, value
  for (const auto& cp : laid.varying->children) {
    points.emplace_back(Rational(laid.start) + exact(*dump_field(cp.text, "t")) * Rational(laid.length),
                        exact(*dump_field(cp.text, "v")));
  }
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto value = [&](const Rational& x) {
    if (x <= points.front().first) return points.front().second;
    for (std::size_t i = 1; i < points.size(); ++i) {
      if (x <= points[i].first) {
        const auto& [x0, v0] = points[i - 1];
        const auto& [x1, v1] = points[i];
        return x1 == x0 ? v1 : v0 + (v1 - v0) * (x - x0) / (x1 - x0);
      }
    }
    return points.back().second;
  };
  const Rational s(start), e(start + length);
  std::vector<ClipKeyframe> out{{0.0, value(s).to_double()}};
  for (const auto& [x, v] : points) {
    if (x > s && x < e) out.push_back({((x - s) / Rational(length)).to_double(), v.to_double()});
  }
  out.push_back({1.0, value(e).to_double()});
  return out;
}

// What the groups around a nested sequence give every clip under them.
struct Around {
  std::optional<double> gain, pan;
  std::optional<Laid> gain_curve, pan_curve;
};

const DumpLine* first_varying(const DumpLine& group, const std::string& def) {
  for (const auto& child : group.children) {
    if (child.cls() == "VaryingValue" && auid_before(child.text, " interp=") == def && !child.children.empty()) {
      return &child;
    }
  }
  return nullptr;
}

Around around(Around outer, const std::vector<const DumpLine*>& groups, std::int64_t at) {
  for (const auto* group : groups) {
    const Ops ops = own_ops(*group);
    if (ops.gain) outer.gain = outer.gain.value_or(1.0) * *ops.gain;
    if (!outer.pan) outer.pan = ops.pan;
    const std::int64_t length = int_field(group->text, "len");
    if (!outer.gain_curve && !ops.gain_points.empty()) {
      const DumpLine* v = first_varying(*group, kAmplitude);
      outer.gain_curve = Laid{at, length, v ? v : first_varying(*group, kClipGainRatio)};
    }
    if (!outer.pan_curve && !ops.pan_points.empty()) outer.pan_curve = Laid{at, length, first_varying(*group, kPan)};
  }
  return outer;
}

// The dump's mobs by class and name, for following references.
struct Mobs {
  std::multimap<std::pair<std::string, std::string>, const DumpLine*> by_name;
  explicit Mobs(const std::vector<DumpLine>& dump) {
    for (const auto& line : dump) {
      if (line.text.rfind("MOB ", 0) != 0) continue;
      const std::string rest = line.text.substr(4);
      const std::string cls = rest.substr(0, rest.find(' '));
      by_name.insert({{cls, *dump_quoted_field(" x=" + rest.substr(cls.size() + 1), "x")}, &line});
    }
  }
  // The one mob a source clip references, or none when its name is shared.
  const DumpLine* target(const DumpLine& clip) const {
    const auto arrow = clip.text.find(" -> ");
    if (arrow == std::string::npos) return nullptr;
    const std::string rest = clip.text.substr(arrow + 4);
    const std::string cls = rest.substr(0, rest.find(' '));
    const auto name = dump_quoted_field(" x=" + rest.substr(cls.size() + 1), "x");
    if (!name || by_name.count({cls, *name}) != 1) return nullptr;
    return by_name.find({cls, *name})->second;
  }
};

std::optional<Rational> slot_rate(const DumpLine& slot) {
  auto rate = rational_text(*dump_field(slot.text, "rate")).value_or(Rational(0));
  if (rate.sign() == 0) rate = Rational(25);
  return rate.limit_denominator(velmora::MAX_RATE_DENOMINATOR);
}

// A source clip that references a composition plays that composition's
// clip: its start adds to the media offset, and a subclip's gain plays too.
void follow_compositions(const DumpLine* clip, const Mobs& mobs, Expected& e) {
  for (int n = 0; n < 6 && clip; ++n) {
    const DumpLine* mob = mobs.target(*clip);
    if (!mob || mob->text.rfind("MOB CompositionMob ", 0) != 0) return;
    const auto slot_id = clip->text.substr(clip->text.rfind(" slot ") + 6);
    const DumpLine* slot = nullptr;
    for (const auto& child : mob->children) {
      if (child.text.rfind("SLOT ", 0) == 0 && int_field(child.text, "id") == std::stoll(slot_id)) slot = &child;
    }
    if (!slot || slot->children.empty() || slot->children.front().cls() == "Sequence") return;
    const DumpLine& segment = slot->children.front();
    const DumpLine* inner = first_source_clip(segment);
    if (!inner) return;
    e.src += Rational(int_field(inner->text, "start")) / *slot_rate(*slot);
    if (mob->text.find(" usage=Usage_SubClip") != std::string::npos) {
      if (const auto gain = clip_ops(segment).gain) e.gain = e.gain.value_or(1.0) * *gain;
    }
    clip = inner;
  }
}

Expected expected_clip(const DumpLine& component, std::int64_t pos, const Rational& rate, const Mobs& mobs,
                       const Around& outer = {}) {
  Expected e;
  const std::int64_t length = int_field(component.text, "len");
  e.start = Rational(pos) / rate;
  e.dur = Rational(length) / rate;
  const Ops ops = clip_ops(component);
  e.gain = ops.gain;
  e.pan = ops.pan;
  e.gain_points = over_the_clip(ops.gain_points);
  e.pan_points = over_the_clip(ops.pan_points);
  if (const auto* sc = first_source_clip(component)) {
    const Rational source_rate = is_speed_group(component) ? mixmatch_rate(current_file).value_or(rate) : rate;
    e.src = Rational(int_field(sc->text, "start")) / source_rate;
    e.fade_in = Rational(int_field(sc->text, "FadeInLength")) / rate;
    e.fade_out = Rational(int_field(sc->text, "FadeOutLength")) / rate;
    follow_compositions(sc, mobs, e);
  }
  if (outer.gain) e.gain = e.gain.value_or(1.0) * *outer.gain;
  if (outer.pan) e.pan = outer.pan;
  if (outer.pan_curve && length > 0) e.pan_points = cut_to_clip(*outer.pan_curve, pos, length);
  if (outer.gain_curve && length > 0) {
    // No file in the corpus has both a track and a clip gain curve.
    if (!e.gain_points.empty()) throw std::runtime_error("track and clip gain curves");
    e.gain_points = cut_to_clip(*outer.gain_curve, pos, length);
  }
  return e;
}

struct SequenceWalk {
  const Rational& rate;
  const Mobs& mobs;
  std::vector<Expected> clips;
  std::int64_t last_end = -1;  // where the last clip built ends, edit units
  std::int64_t pending_fadein = 0;
  std::optional<Rational> pending_zone{};  // seconds: a transition between two clips

  void walk(const DumpLine& sequence, std::int64_t origin, const Around& outer, int depth) {
    std::int64_t pos = origin;
    const auto& c = sequence.children;
    for (std::size_t i = 0; i < c.size(); ++i) {
      const std::int64_t length = int_field(c[i].text, "len");
      if (c[i].cls() == "Transition") {
        const bool prev = i > 0 && is_clip(c[i - 1].cls()) && !clips.empty() && last_end == pos;
        pos -= length;
        const bool next = i + 1 < c.size() && is_clip(c[i + 1].cls());
        if (length <= 0) continue;
        if (prev && next) {
          pending_zone = Rational(length) / rate;
        } else if (next) {
          pending_fadein = length;
        } else if (prev && clips.back().dur >= Rational(length) / rate) {
          clips.back().fade_out = Rational(length) / rate;
        }
        continue;
      }
      std::vector<const DumpLine*> groups;
      const DumpLine* nested = is_clip(c[i].cls()) && depth < 6 ? held_sequence(c[i], groups) : nullptr;
      if (nested) {
        walk(*nested, pos, around(outer, groups, pos), depth + 1);
      } else if (is_clip(c[i].cls())) {
        Expected e = expected_clip(c[i], pos, rate, mobs, outer);
        if (pending_zone && length > 0) {
          // The edit moves to the zone's end when both clips keep a length of
          // their own beside it; otherwise they stay as the file has them.
          const Rational zone = *pending_zone;
          Expected& a = clips.back();
          const Rational a_len = a.dur - a.pre;
          if (a_len >= zone && e.dur > zone) {
            a.xfade_out = true;
            a.fade_out = zone;
            if (a.fade_in > a_len - zone) a.fade_in = a_len - zone;
            e.xfade_in = true;
            e.pre = zone;
            e.fade_in = Rational(0);
          }
        } else if (pending_fadein > 0 && length > 0 && e.dur >= Rational(pending_fadein) / rate) {
          e.fade_in = Rational(pending_fadein) / rate;
        }
        clips.push_back(e);
        last_end = pos + length;
        pending_fadein = 0;
        pending_zone.reset();
      } else {
        pending_fadein = 0;
        pending_zone.reset();
      }
      pos += length;
    }
  }
};

std::vector<ExpectedTrack> expected_tracks(const std::vector<DumpLine>& dump, std::string* composition_name) {
  const Mobs mobs(dump);
  const DumpLine* chosen = nullptr;
  for (const auto& line : dump) {
    if (line.text.rfind("MOB CompositionMob ", 0) != 0) continue;
    if (line.text.find(" usage=Usage_TopLevel") != std::string::npos) {
      chosen = &line;
      break;
    }
    if (!chosen) chosen = &line;
  }
  if (!chosen) throw std::runtime_error("no composition");
  *composition_name = *dump_quoted_field(" x=" + chosen->text.substr(std::string("MOB CompositionMob ").size()), "x");
  const auto is_sound = [](const DumpLine& slot) {
    if (slot.text.rfind("SLOT TimelineMobSlot ", 0) != 0 || slot.children.empty()) return false;
    const auto kind = dump_field(slot.children.front().text, "kind");
    return !kind || *kind == "None" || *kind == "Sound" || *kind == "LegacySound";
  };
  // An unnamed track is "A" and its track number (phys=), or its place among
  // the sound slots when the numbers are missing or repeat.
  std::vector<std::string> numbers;
  for (const auto& slot : chosen->children) {
    if (is_sound(slot)) numbers.push_back(dump_field(slot.text, "phys").value_or("None"));
  }
  const bool numbered = std::all_of(numbers.begin(), numbers.end(), [&](const std::string& n) {
    return n != "None" && std::stoll(n) > 0 && std::count(numbers.begin(), numbers.end(), n) == 1;
  });
  std::vector<ExpectedTrack> tracks;
  std::size_t position = 0;
  for (const auto& slot : chosen->children) {
    if (!is_sound(slot)) continue;
    const std::string number = numbered ? numbers[position] : std::to_string(position + 1);
    ++position;
    const DumpLine& segment = slot.children.front();
    const Rational rate = *slot_rate(slot);
    SequenceWalk walk{rate, mobs, {}};
    std::vector<const DumpLine*> groups;
    if (segment.cls() == "Sequence" || segment.cls() == "OperationGroup") {
      if (const DumpLine* sequence = held_sequence(segment, groups)) walk.walk(*sequence, 0, around({}, groups, 0), 0);
    }
    if (walk.clips.empty() && (segment.cls() == "SourceClip" || segment.cls() == "OperationGroup")) {
      walk.clips.push_back(expected_clip(segment, 0, rate, mobs));
    }
    std::string name = dump_quoted_field(slot.text, "name").value_or("");
    if (name.empty()) name = "A" + number;
    if (!walk.clips.empty()) tracks.push_back({name, walk.clips});
  }
  return tracks;
}

// Per clip, the media path and the number of files its channels come from,
// as pyaaf2 1.7.1 walks them (the reference chain to the first locator; a
// channel's file is its path, else its file source mob): file, track index,
// clip index, channel files, path ("-" for none).
struct Media {
  int channel_files = 1;
  std::optional<std::string> path;
};
std::map<std::tuple<std::string, std::size_t, std::size_t>, Media> media_table() {
  std::map<std::tuple<std::string, std::size_t, std::size_t>, Media> table;
  std::ifstream in(fs::path(VELMORA_SOURCE_DIR) / "tests" / "aaf_reader" / "corpus_media.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, '\t');) cells.push_back(cell);
    if (cells.size() != 5) throw std::runtime_error("bad row: " + line);
    table[{cells[0], std::stoul(cells[1]), std::stoul(cells[2])}] =
        Media{std::stoi(cells[3]),
              cells[4] == "-" ? std::nullopt : std::optional<std::string>(test_support::url_path_here(cells[4]))};
  }
  return table;
}

// The hosts that the file URLs of an AAF name ("file://host/path"), by the
// URL's percent-decoded path, from its dump's locator lines. A host names a
// network share: the path read is "//host" and the path.
std::map<std::string, std::string> locator_hosts(const fs::path& aaf) {
  std::map<std::string, std::string> hosts;
  std::ifstream in(test_support::dump_path(aaf));
  const std::string marker = "Locator 'file://";
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(marker);
    if (at == std::string::npos) continue;
    const std::size_t begin = at + marker.size();
    const std::size_t slash = line.find('/', begin);
    const std::size_t end = line.find('\'', begin);
    if (slash == std::string::npos || end == std::string::npos || slash > end) continue;
    std::string path;
    for (std::size_t i = slash; i < end; ++i) {
      if (line[i] == '%' && i + 2 < end) {
        path += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        path += line[i];
      }
    }
    hosts[path] = line.substr(begin, slash - begin);
  }
  return hosts;
}

// The AAF files of the corpus that have a dump.
std::vector<fs::path> corpus_files() {
  std::vector<fs::path> files;
  for (const char* folder : {"real", "generated"}) {
    for (const auto& entry : fs::directory_iterator(kCorpus / folder)) {
      if (entry.path().extension() == ".aaf" && fs::exists(test_support::dump_path(entry.path()))) {
        files.push_back(entry.path());
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(CorpusTimelines, AgreeWithTheIndependentDumps) {
  const auto media = media_table();
  std::size_t media_rows = 0;
  int files = 0, with_tracks = 0, folded = 0;
  std::set<std::string> editors;
  for (const auto& path : corpus_files()) {
    SCOPED_TRACE(path.filename().string());
    const std::string key = fs::relative(path, kCorpus).generic_string();
    current_file = path.filename().string();
    std::string composition;
    const auto want = expected_tracks(test_support::read_dump_tree(test_support::dump_path(path)), &composition);
    const auto got = read_aaf_timeline(path);
    // The path read for a row of the media table.
    const auto hosts = locator_hosts(path);
    const auto path_here = [&](const std::optional<std::string>& row) -> std::optional<std::string> {
      if (const auto h = row ? hosts.find(*row) : hosts.end();
          h != hosts.end() && !h->second.empty() && h->second != "localhost") {
        return "//" + h->second + *row;
      }
      return row;
    };
    {
      const aaf::File file = aaf::File::open(path);
      EXPECT_EQ(choose_composition(file).get<std::string>("Name"), composition);
    }
    ++files;
    for (const char* editor : {"MC_", "PT_", "PR_", "DR_"}) {
      if (path.filename().string().rfind(editor, 0) == 0 && !got.empty()) editors.insert(editor);
    }
    with_tracks += !got.empty();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t t = 0; t < want.size(); ++t) {
      SCOPED_TRACE(testing::Message() << "track " << t);
      EXPECT_EQ(got[t].name, want[t].name);
      ASSERT_EQ(got[t].clips.size(), want[t].clips.size());
      for (std::size_t i = 0; i < want[t].clips.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "clip " << i);
        const TimelineClip& g = got[t].clips[i];
        const Expected& e = want[t].clips[i];
        // A folded crossfade moves the edit to the zone's end; with its
        // pre-roll the later clip covers what the file gives it.
        EXPECT_EQ(g.from_crossfade, e.xfade_in || e.xfade_out);
        folded += g.from_crossfade;
        EXPECT_EQ(g.xfade_pre_sec, e.pre);
        EXPECT_EQ(g.xfade_post_sec, Rational(0));
        EXPECT_EQ(g.start_sec, e.start + e.pre);
        EXPECT_EQ(g.dur_sec, e.dur - e.pre);
        EXPECT_EQ(g.src_off_sec, e.src);
        EXPECT_EQ(g.fade_in_sec, e.fade_in);
        EXPECT_EQ(g.fade_out_sec, e.fade_out);
        ASSERT_EQ(g.gain.has_value(), e.gain.has_value());
        if (e.gain) {
          EXPECT_DOUBLE_EQ(*g.gain, *e.gain);
        }
        EXPECT_EQ(g.pan, e.pan);
        for (const auto& [got_points, want_points] :
             {std::pair{&g.gain_points, &e.gain_points}, std::pair{&g.pan_points, &e.pan_points}}) {
          ASSERT_EQ(got_points->size(), want_points->size());
          for (std::size_t k = 0; k < want_points->size(); ++k) {
            EXPECT_NEAR((*got_points)[k].position, (*want_points)[k].position, 1e-12);
            EXPECT_NEAR((*got_points)[k].value, (*want_points)[k].value, 1e-12);
          }
        }
        // No clip that plays imports silent.
        EXPECT_TRUE(!g.gain || *g.gain > 0.0);
        const auto m = media.find({key, t, i});
        ASSERT_NE(m, media.end());
        ++media_rows;
        EXPECT_EQ(g.path, path_here(m->second.path));
        EXPECT_EQ(g.channel_files, m->second.channel_files);
      }
    }
  }
  // Every clip pyaaf2 found was read.
  EXPECT_EQ(media_rows, media.size());
  // Every file of the corpus was read; most have sound, and crossfades fold.
  EXPECT_GE(files, 45);
  EXPECT_GE(with_tracks, 30);
  EXPECT_GT(folded, 10);
  // Files from Media Composer, Pro Tools, Premiere and Resolve each gave tracks.
  EXPECT_EQ(editors.size(), 4u);
}

TEST(CorpusTimelines, ClipFieldsOfAProToolsFile) {
  const auto tracks = read_aaf_timeline(kCorpus / "real" / "PT_WAV_External.aaf");
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].name, "Audio 1");
  ASSERT_EQ(tracks[0].clips.size(), 1u);
  const TimelineClip& c = tracks[0].clips[0];
  EXPECT_EQ(c.start_sec, Rational(3601));
  EXPECT_EQ(c.dur_sec, Rational(1));
  EXPECT_EQ(c.src_off_sec, Rational(1));
  EXPECT_EQ(c.name, "1000hz-18dbs16b44.1k-01");  // the master mob's name
  EXPECT_EQ(c.path, test_support::url_path_here("/c:/Users/user/Desktop/LibAAFTestFiles/res/1000hz-18dbs16b44.1k.wav"));
  EXPECT_EQ(c.media_key, media_key(aaf::MobId::parse(
                             "urn:smpte:umid:060a2b34.01010105.01010f10.13000000.30b49cb1.98eb00a5.ca3418c0.4da9a950")));
  EXPECT_EQ(c.channel_files, 1);
  // Pro Tools leaves its gain definition unnamed: found by identifier.
  EXPECT_FALSE(c.gain);
  EXPECT_EQ(c.gain_points, (std::vector<ClipKeyframe>{{0.0, 1.0}, {1.0, 1.0}}));
  EXPECT_FALSE(c.from_crossfade);
}

// Files from real editors whose track groups, Avid parameters, multi-file
// clips and subclips lost audio before; the values are the dumps' own.
TEST(CorpusTimelines, TrackPanGroupAroundASequence) {
  // Premiere 23.5: a "Mono Audio Pan" group (Pan value 25000000/100000000)
  // around track 1's sequence of three 48-frame clips at 0, 75 and 150, at
  // 25 frames a second; the third in a gain group of 1.
  const auto tracks = read_aaf_timeline(kCorpus / "real" / "PR_Audio_Pan-noBTM.aaf");
  ASSERT_EQ(tracks.size(), 2u);
  ASSERT_EQ(tracks[0].clips.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const TimelineClip& c = tracks[0].clips[i];
    EXPECT_EQ(c.start_sec * Rational(SR), Rational(std::int64_t{144000} * static_cast<std::int64_t>(i)));
    EXPECT_EQ(c.dur_sec * Rational(SR), Rational(92160));
    EXPECT_EQ(c.src_off_sec, Rational(0));
    EXPECT_EQ(c.pan, 0.25);
    // The URL names the host si.francetv.fr: a network share, on every
    // system.
    EXPECT_EQ(c.path,
              "//si.francetv.fr/process_limo/SDG/Utilisateurs/Adrien GESTA-FLINE/prjcts_prs/libaaf/res/1000hz-18dbs16b44.1k.wav");
  }
  EXPECT_FALSE(tracks[0].clips[0].gain);
  EXPECT_EQ(tracks[0].clips[2].gain, 1.0);
  // Track 2: stereo clips whose two channels are slots 1 and 2 of one WAVE
  // file: one file.
  ASSERT_EQ(tracks[1].clips.size(), 3u);
  for (const auto& c : tracks[1].clips) EXPECT_EQ(c.channel_files, 1);
}

TEST(CorpusTimelines, MediaComposerClipGain) {
  // Media Composer 23.12, 30000/1001 frames a second. Every gain group holds
  // the integer flag PanVol_IsTrimGainEffect = 0 besides its levels.
  const auto tracks = read_aaf_timeline(kCorpus / "real" / "MC_Audio_Levels.aaf");
  ASSERT_EQ(tracks.size(), 5u);
  const double unit = 536870912.0;
  // A1: clip 1 has only a clip-gain ratio curve (unity gain under it), clip 2
  // Amplitude 758350319/2^29 (+3 dB) and a ratio curve. Both curves end at
  // 29/30, and their last value holds to the clip's end.
  const TimelineClip& a = tracks[0].clips.at(0);
  EXPECT_FALSE(a.gain);
  EXPECT_EQ(a.gain_points, (std::vector<ClipKeyframe>{
                               {0.0, 1.0}, {13.0 / 30, 2599706 / unit}, {29.0 / 30, 1.0}, {1.0, 1.0}}));
  EXPECT_EQ(a.src_off_sec, Rational::of(1001, 1000));  // 30 frames
  const TimelineClip& b = tracks[0].clips.at(1);
  EXPECT_EQ(b.gain, 758350319 / unit);
  EXPECT_EQ(b.gain_points.size(), 5u);
  // A2: one ratio point of 1348558759/2^29 (+8 dB) at 13/30, its value over
  // the whole clip.
  EXPECT_FALSE(tracks[1].clips.at(0).gain);
  const double a2 = 1348558759 / unit;
  EXPECT_EQ(tracks[1].clips.at(0).gain_points, (std::vector<ClipKeyframe>{{0.0, a2}, {13.0 / 30, a2}, {1.0, a2}}));
  // A3: the subclip "1000hz-18dbs16b44.1k.wav.Sub.01" starts 30 frames into
  // its master clip and carries its own gain of 239811427/2^29 (-7 dB); the
  // timeline's gain group adds 675880433/2^29 (+2 dB).
  const TimelineClip& sub = tracks[2].clips.at(0);
  EXPECT_EQ(sub.name, "1000hz-18dbs16b44.1k.wav.Sub.01");
  EXPECT_EQ(sub.src_off_sec, Rational::of(1001, 1000));
  EXPECT_DOUBLE_EQ(*sub.gain, (675880433 / unit) * (239811427 / unit));
  EXPECT_EQ(sub.path, test_support::url_path_here("/D:/Avid MediaFiles/MXF/1/1000hz-18dA01.65A40B01E984A.mxf"));
  // A4, A5: clips of an adjusted clip (its own +6 dB is heard only in the
  // bin): the timeline's gain alone.
  EXPECT_EQ(tracks[3].clips.at(0).gain, 640540655 / unit);
  EXPECT_EQ(tracks[4].clips.at(0).gain, 1071198298 / unit);
}

TEST(CorpusTimelines, MultiMonoClipsCountTheirFiles) {
  // Pro Tools 23.12, track 2: each of its 11 clips is an "Audio Channel
  // Combiner" of two master mobs (".L" and ".R", each its own file).
  const auto pt = read_aaf_timeline(kCorpus / "real" / "PT_Fades.aaf");
  ASSERT_EQ(pt.size(), 2u);
  ASSERT_EQ(pt[1].clips.size(), 11u);
  for (const auto& c : pt[1].clips) EXPECT_EQ(c.channel_files, 2);
  for (const auto& c : pt[0].clips) EXPECT_EQ(c.channel_files, 1);
  EXPECT_EQ(pt[1].clips[3].name, "stereo-identif-01.L");
  // Media Composer 23.12, track 3: combiners of slots 1 and 2 of one master
  // mob, whose slots lead to two MXF files (A01, A02).
  const auto mc = read_aaf_timeline(kCorpus / "real" / "MC_Fades.aaf");
  ASSERT_EQ(mc.size(), 3u);
  ASSERT_EQ(mc[2].clips.size(), 5u);
  for (const auto& c : mc[2].clips) {
    EXPECT_EQ(c.channel_files, 2);
    EXPECT_EQ(c.path, test_support::url_path_here("/D:/Avid MediaFiles/MXF/1/stereo-ideA01.65B526B69015A.mxf"));
  }
  // Resolve 18.5: six channels of one 5.1 WAVE file, each through a file
  // mob of its own: one file.
  const auto dr = read_aaf_timeline(kCorpus / "real" / "DR_Multichannel_5.1_single_source.aaf");
  EXPECT_EQ(dr.at(0).clips.at(0).channel_files, 1);
}

TEST(CorpusTimelines, MediaComposerTrackPan) {
  // Media Composer 18.9: an "Audio Pan" group around the track's sequence
  // holds an LFE curve, surround curves and the integer AvidDefaultPan 16384
  // besides its Pan curve; only the Pan curve is the clip's pan.
  const auto tracks = read_aaf_timeline(kCorpus / "real" / "one_audio_clip.aaf");
  ASSERT_EQ(tracks.size(), 1u);
  ASSERT_EQ(tracks[0].clips.size(), 1u);
  const TimelineClip& c = tracks[0].clips[0];
  // Its points (0, 16384/32768) and (719/720, 16384/32768) over the track's
  // 720 frames, above the one clip of 720 frames, held to the clip's end.
  EXPECT_FALSE(c.pan);
  ASSERT_EQ(c.pan_points.size(), 3u);
  EXPECT_EQ(c.pan_points[0], (ClipKeyframe{0.0, 0.5}));
  EXPECT_DOUBLE_EQ(c.pan_points[1].position, 719.0 / 720);
  EXPECT_EQ(c.pan_points[1].value, 0.5);
  EXPECT_EQ(c.pan_points[2], (ClipKeyframe{1.0, 0.5}));
}

TEST(CorpusTimelines, NonAsciiMediaPaths) {
  const auto pt = read_aaf_timeline(kCorpus / "real" / "PT_UTF8_EssencePath.aaf");
  EXPECT_EQ(pt.at(0).clips.at(0).path,
            test_support::url_path_here(
                "/c:/Users/user/localshare/aaf/\u0627\u0644\u0641\u0648\u0636\u0649/PT_UTF8_EsszxcxBYZCdpbxHBBB.wav"));
  const auto pr = read_aaf_timeline(kCorpus / "real" / "PR_WAV_External_sub_sub_directory_UTF8.aaf");
  EXPECT_EQ(pr.at(0).clips.at(0).path,
            test_support::url_path_here("/G:/subdir1/M\u00e9dia AAF/\u82b1/bb6deb92-04b8-4b2a-9d6f-cd840000007c.wav"));
  // The media file sits in the corpus under the same folder names.
  EXPECT_TRUE(fs::exists(kCorpus / "real" / fs::path(u8"M\u00e9dia AAF/\u82b1") /
                         fs::path(*pr.at(0).clips.at(0).path).filename()));
}

TEST(CorpusTimelines, CrossfadesOfAGeneratedFile) {
  // A1: filler 25, clip 40, transition 10 (cut 5), gain group of 50, filler
  // 10, clip 20 with its own fades of 5; at 25 units a second.
  const auto tracks = read_aaf_timeline(kCorpus / "generated" / "full_4096.aaf");
  ASSERT_EQ(tracks.size(), 2u);
  const auto& a1 = tracks[0].clips;
  ASSERT_EQ(a1.size(), 3u);
  // The zone is 2.2 s .. 2.6 s; the edit lands at its end, where the first
  // clip ends in the file.
  EXPECT_EQ(a1[0].start_sec, Rational(1));
  EXPECT_EQ(a1[0].dur_sec, Rational::of(8, 5));
  EXPECT_EQ(a1[0].fade_out_sec, Rational::of(2, 5));
  EXPECT_EQ(a1[0].xfade_post_sec, Rational(0));
  EXPECT_FALSE(a1[0].path);  // embedded media: no file
  EXPECT_EQ(a1[1].start_sec, Rational::of(13, 5));
  EXPECT_EQ(a1[1].dur_sec, Rational::of(8, 5));
  EXPECT_EQ(a1[1].xfade_pre_sec, Rational::of(2, 5));
  EXPECT_EQ(a1[1].fade_in_sec, Rational(0));
  EXPECT_EQ(a1[1].src_off_sec, Rational::of(12, 25));
  EXPECT_EQ(a1[1].gain, 0.5);
  EXPECT_TRUE(a1[0].from_crossfade && a1[1].from_crossfade);
  EXPECT_EQ(a1[2].fade_in_sec, Rational::of(1, 5));
  EXPECT_EQ(a1[2].fade_out_sec, Rational::of(1, 5));
  // A2, at 48000 units a second: a pan curve (0, 0), (1/2, 1/2), (1, 1) over
  // 120000 units around a sequence of three clips (48000, 48000, 24000), the
  // second in a gain curve, the third in a constant pan of 1/4. Each clip
  // takes the part of the track's pan curve above it.
  const auto& a2 = tracks[1];
  EXPECT_EQ(a2.name, "A2");
  ASSERT_EQ(a2.clips.size(), 3u);
  const Rational starts[] = {Rational(0), Rational(1), Rational(2)};
  const Rational durs[] = {Rational(1), Rational(1), Rational::of(1, 2)};
  const std::vector<ClipKeyframe> pans[] = {
      {{0.0, 0.0}, {1.0, 0.4}}, {{0.0, 0.4}, {0.25, 0.5}, {1.0, 0.8}}, {{0.0, 0.8}, {1.0, 1.0}}};
  for (std::size_t i = 0; i < 3; ++i) {
    const TimelineClip& c = a2.clips[i];
    EXPECT_EQ(c.start_sec, starts[i]);
    EXPECT_EQ(c.dur_sec, durs[i]);
    ASSERT_EQ(c.pan_points.size(), pans[i].size());
    for (std::size_t k = 0; k < pans[i].size(); ++k) {
      EXPECT_DOUBLE_EQ(c.pan_points[k].position, pans[i][k].position);
      EXPECT_DOUBLE_EQ(c.pan_points[k].value, pans[i][k].value);
    }
  }
  EXPECT_EQ(a2.clips[0].path, "/media/tone_external.wav");
  EXPECT_EQ(a2.clips[1].gain_points, (std::vector<ClipKeyframe>{{0.0, 1.0}, {0.5, 0.25}, {1.0, 1.0}}));
  EXPECT_FALSE(a2.clips[1].gain);
  EXPECT_EQ(a2.clips[2].pan, 0.25);
  EXPECT_EQ(a2.clips[2].src_off_sec, Rational(1));

  const auto video = read_aaf_video(kCorpus / "generated" / "full_4096.aaf");
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0].start_sec, Rational(1));
  EXPECT_EQ(video[0].dur_sec, Rational(3));
  EXPECT_EQ(video[0].path, "/media/video clip.mov");
}

TEST(CorpusTimelines, PictureTrackInANestedScope) {
  // Media Composer's picture slot holds a nested scope of two sequences:
  // three clips (50, 51 and 74 frames at 24) and a mixdown; the first wins.
  const auto clips = read_aaf_video(kCorpus / "real" / "composite.aaf");
  ASSERT_EQ(clips.size(), 3u);
  const Rational starts[] = {Rational(0), Rational::of(50, 24), Rational::of(101, 24)};
  const Rational durs[] = {Rational::of(50, 24), Rational::of(51, 24), Rational::of(74, 24)};
  const Rational sources[] = {Rational(0), Rational::of(34, 24), Rational::of(299, 24)};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(clips[i].start_sec, starts[i]);
    EXPECT_EQ(clips[i].dur_sec, durs[i]);
    EXPECT_EQ(clips[i].src_off_sec, sources[i]);
    EXPECT_EQ(clips[i].path.value_or("").rfind(test_support::url_path_here("/C:/Avid MediaFiles/MXF/1/"), 0), 0u);
  }
  // Premiere's picture scope holds only a filler: no picture clips.
  EXPECT_TRUE(read_aaf_video(kCorpus / "real" / "PR_Fades.aaf").empty());
}

TEST(CorpusTimelines, TheFirstTopLevelCompositionOfSeveral) {
  const aaf::File file = aaf::File::open(kCorpus / "real" / "multiple_top_level_mobs.aaf");
  EXPECT_EQ(choose_composition(file).get<std::string>("Name"), "nestTest2");
  // Twenty compositions, the top-level one stored after others.
  const aaf::File many = aaf::File::open(kCorpus / "real" / "linear_speed_effects.aaf");
  EXPECT_EQ(choose_composition(many).get<aaf::Auid>("UsageCode"),
            aaf::Auid::parse("0d010102-0101-0700-060e-2b3404010101"));
}

// --- Files the reader refuses, each with its sentence.

TEST(CorpusTimelines, RefusedFiles) {
  try {
    read_aaf_timeline(kCorpus / "README.md");
    ADD_FAILURE() << "not an AAF file";
  } catch (const FatalInputError& e) {
    EXPECT_EQ(std::string(e.what()), "The file 'README.md' is not an AAF file.");
  }
  try {
    read_aaf_timeline(kCorpus / "real" / "broken" / "one_clip.aaf");
    ADD_FAILURE() << "truncated";
  } catch (const FatalInputError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("The file 'one_clip.aaf' is truncated", 0), 0u) << e.what();
  }
  EXPECT_THROW(read_aaf_video(kCorpus / "real" / "broken" / "one_clip.aaf"), FatalInputError);

  // A file without a composition: pyaaf2's minimal file, its one mob turned
  // into a master mob. A mob's class is its storage's class id, so the
  // change is the 16 bytes at offset 80 of the mob's directory entry.
  const test_support::TempDir dir;
  const fs::path path = dir / "no_composition.aaf";
  {
    std::string bytes = test_support::read_file(kCorpus / "generated" / "minimal.aaf");
    const std::string composition_class("\x01\x01\x01\x0d\x01\x01\x00\x35\x06\x0e\x2b\x34\x02\x06\x01\x01", 16);
    const std::string mobs_entry("M\0o\0b\0s\0-\0", 10);
    int patched = 0;
    for (auto at = bytes.find(composition_class); at != std::string::npos; at = bytes.find(composition_class, at + 1)) {
      if (at >= 80 && bytes.compare(at - 80, mobs_entry.size(), mobs_entry) == 0) {
        bytes[at + 7] = '\x36';  // MasterMob 0d010101-0101-3600-...
        ++patched;
      }
    }
    ASSERT_EQ(patched, 1);
    test_support::write_file(path, bytes);
  }
  {
    const aaf::File file = aaf::File::open(path);
    ASSERT_EQ(file.mobs().size(), 1u);
    EXPECT_EQ(file.mobs()[0].class_name(), "MasterMob");
    EXPECT_FALSE(choose_composition(file));
  }
  try {
    read_aaf_timeline(path);
    ADD_FAILURE() << "no composition";
  } catch (const FatalInputError& e) {
    EXPECT_STREQ(e.what(), "No timeline (CompositionMob) found in the AAF.");
  }
  EXPECT_TRUE(read_aaf_video(path).empty());
}

}  // namespace
}  // namespace velmora
