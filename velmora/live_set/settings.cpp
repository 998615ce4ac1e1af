// `Value` settings, beat text and the set-level questions (tempo, unopened
// import, tempo automation).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>

#include "platform/process/process.hpp"
#include "velmora/live_set/internal.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora {

using live_set_internal::walk_below;

std::optional<std::string> get_val(pugi::xml_node el, std::string_view tag) {
  return live_set_internal::value_of(find_path(el, tag));
}

bool set_val(pugi::xml_node el, std::string_view tag, std::string_view value) {
  pugi::xml_node target = find_path(el, tag);
  if (!target) return false;
  pugi::xml_attribute a = target.attribute("Value");
  if (!a) a = target.append_attribute("Value");
  a.set_value(value.data(), value.size());
  return true;
}

std::string fmt_beats(double x) { return fmt_g10(x); }

std::string fmt_beats(const Rational& x) { return fmt_g10(x.to_double()); }

namespace {

// Events at or before this beat hold the value before the song start.
constexpr double kSongStartSentinel = -63072000.0;

std::optional<double> positive_tempo(const char* text) {
  if (*text == '\0') return std::nullopt;
  const auto value = parse_real(text);
  if (!value || !std::isfinite(*value) || *value <= 0.0) return std::nullopt;
  return value;
}

// The automation events of a Tempo element itself: where Live 8 and 9 keep
// its automation (and Live 8 its value before the song start).
pugi::xml_node own_events(pugi::xml_node tempo) { return tempo.child("ArrangerAutomation").child("Events"); }

// A Tempo element's `Manual` value when it reads as a finite positive
// number; without a `Manual` (Live 8), the value of its own automation
// before the song start. A tempo of "inf", "nan", 0 or below is as
// unreadable as "abc": every caller divides by it.
std::optional<double> manual_tempo(pugi::xml_node tempo) {
  if (const pugi::xml_node manual = tempo.child("Manual")) return positive_tempo(manual.attribute("Value").value());
  for (pugi::xml_node e = own_events(tempo).child("FloatEvent"); e; e = e.next_sibling("FloatEvent")) {
    const std::optional<double> time = parse_real(e.attribute("Time").value());
    if (time && *time <= kSongStartSentinel) return positive_tempo(e.attribute("Value").value());
  }
  return std::nullopt;
}

bool is_tempo(const char* name) { return name[0] == 'T' && std::strcmp(name, "Tempo") == 0; }

// What the tempo readers take from the whole tree: the first readable tempo,
// the first Tempo element, the tempo's automation target (the first Tempo
// with one) and every envelope, in one walk; with `all` false the walk ends
// at the tempo.
struct TempoWalk {
  std::optional<double> tempo;
  pugi::xml_node first_tempo;
  std::string target;
  std::vector<pugi::xml_node> envelopes;
};

TempoWalk walk_tempo(pugi::xml_node root, bool tempo_only) {
  TempoWalk w;
  const auto visit = [&](pugi::xml_node n, int) {
    const char* name = n.name();
    if (is_tempo(name)) {
      if (!w.first_tempo) w.first_tempo = n;
      if (!w.tempo) w.tempo = manual_tempo(n);
      if (tempo_only) return w.tempo.has_value();
      if (w.target.empty()) {
        const char* id = n.child("AutomationTarget").attribute("Id").value();
        if (*id != '\0') w.target = id;
      }
    } else if (!tempo_only && name[0] == 'A' && std::strcmp(name, "AutomationEnvelope") == 0) {
      w.envelopes.push_back(n);
    }
    return false;
  };
  if (root.type() == pugi::node_element && visit(root, 0)) return w;
  walk_below(root, visit);
  return w;
}

// More than one distinct event value below `el`. Distinct texts, not
// numbers: "120" and "120.0" count as two values.
bool changes(pugi::xml_node el) {
  std::set<std::string_view> values;
  walk_below(el, [&](pugi::xml_node e, int) {
    if (std::strcmp(e.name(), "FloatEvent") != 0) return false;
    if (const pugi::xml_attribute v = e.attribute("Value")) values.insert(v.value());
    return values.size() > 1;
  });
  return values.size() > 1;
}

// The element that holds the tempo's automation when it changes the tempo:
// the first envelope of the automation target with more than one distinct
// event value, else the first Tempo's own events (Live 8 and 9) when they do.
pugi::xml_node changing_automation(const TempoWalk& w) {
  if (!w.target.empty()) {
    for (const pugi::xml_node n : w.envelopes) {
      const pugi::xml_attribute pointee = find_path(n, ".//EnvelopeTarget/PointeeId").attribute("Value");
      if (!pointee || w.target != pointee.value()) continue;
      if (changes(n)) return n;
    }
  }
  if (const pugi::xml_node events = own_events(w.first_tempo); events && changes(events)) return events;
  return {};
}

// The events below `automation` at a finite time whose value reads as a
// number, whatever the number, in document order.
void append_float_events(pugi::xml_node automation, std::vector<TempoEvent>& events) {
  walk_below(automation, [&](pugi::xml_node e, int) {
    if (std::strcmp(e.name(), "FloatEvent") != 0) return false;
    const std::optional<double> time = parse_real(e.attribute("Time").value());
    const std::optional<double> value = parse_real(e.attribute("Value").value());
    if (!time || !std::isfinite(*time) || !value) return false;
    events.push_back({*time <= kSongStartSentinel ? std::nullopt : std::optional(*time), *value});
    return false;
  });
}

std::vector<TempoEvent> tempo_events(pugi::xml_node automation) {
  std::vector<TempoEvent> events;
  append_float_events(automation, events);
  std::erase_if(events, [](const TempoEvent& e) { return !std::isfinite(e.bpm) || e.bpm <= 0.0; });
  // The value before the song start first; a step keeps its document order.
  std::stable_sort(events.begin(), events.end(), [](const TempoEvent& a, const TempoEvent& b) {
    return a.beats.value_or(kSongStartSentinel) < b.beats.value_or(kSongStartSentinel);
  });
  return events;
}

}  // namespace

std::optional<double> read_tempo(pugi::xml_node root) { return walk_tempo(root, true).tempo; }

bool is_unopened_import(pugi::xml_node root) {
  bool seen = false;
  bool mismatch = false;
  const auto check = [&](pugi::xml_node n, int) {
    if (std::strcmp(n.name(), "SampleRef") != 0) return false;
    seen = true;
    const pugi::xml_attribute dur = n.child("DefaultDuration").attribute("Value");
    const pugi::xml_attribute crc = n.child("FileRef").child("OriginalCrc").attribute("Value");
    const pugi::xml_attribute size = n.child("FileRef").child("OriginalFileSize").attribute("Value");
    // Compared as text: the import writes a checksum and a file size of 0
    // (and the template's length where it cannot read the file's own), Live
    // writes the media's real size and checksum.
    const bool placeholder_size = (dur && std::strcmp(dur.value(), VELMORA_SKELETON_DUR) == 0) ||
                                  (size && std::strcmp(size.value(), "0") == 0);
    mismatch = !placeholder_size || !crc || std::strcmp(crc.value(), "0") != 0;
    return mismatch;
  };
  if (root.type() == pugi::node_element && check(root, 0)) return false;
  walk_below(root, check);
  return seen && !mismatch;
}

bool dev_passthrough() {
  const std::optional<std::string> value = process::environment_variable("VELMORA_DEV_PASSTHROUGH");
  return value && !value->empty();
}

bool has_tempo_automation(pugi::xml_node root) { return static_cast<bool>(changing_automation(walk_tempo(root, false))); }

std::vector<TempoEvent> tempo_automation_events(pugi::xml_node root) {
  const TempoWalk w = walk_tempo(root, false);
  std::vector<TempoEvent> events;
  if (!w.target.empty()) {
    for (const pugi::xml_node n : w.envelopes) {
      const pugi::xml_attribute pointee = find_path(n, ".//EnvelopeTarget/PointeeId").attribute("Value");
      if (pointee && w.target == pointee.value()) append_float_events(n, events);
    }
  }
  if (w.first_tempo) {
    const std::size_t own = events.size();
    append_float_events(own_events(w.first_tempo), events);
    // Without a Manual (Live 8) the value before the song start is the
    // tempo itself, which read_tempo gives.
    if (!w.first_tempo.child("Manual")) {
      const auto before_start = [](const TempoEvent& e) { return !e.beats; };
      events.erase(std::remove_if(events.begin() + static_cast<std::ptrdiff_t>(own), events.end(), before_start),
                   events.end());
    }
  }
  return events;
}

TempoSettings read_tempo_settings(pugi::xml_node root) {
  const TempoWalk w = walk_tempo(root, false);
  const pugi::xml_node automation = changing_automation(w);
  if (!automation) return {w.tempo, false, {}};
  return {w.tempo, true, tempo_events(automation)};
}

}  // namespace velmora
