// Element paths, `Value` settings, beat text and the set-level questions
// (tempo, unopened import, tempo automation).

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

namespace {

// A parsed element path: the tags of a chain of children, searched from
// any depth when `anywhere` (a leading ".//"). Paths are parsed on every
// look-up, so the usual short ones are held without an allocation.
class ElementPath {
 public:
  bool anywhere = false;

  void push_back(std::string_view step) {
    if (count_ < fixed_.size()) {
      fixed_[count_++] = step;
      return;
    }
    if (more_.empty()) more_.assign(fixed_.begin(), fixed_.end());
    more_.push_back(step);
    ++count_;
  }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::string_view operator[](size_t i) const { return more_.empty() ? fixed_[i] : more_[i]; }

 private:
  std::array<std::string_view, 8> fixed_{};
  std::vector<std::string_view> more_;
  size_t count_ = 0;
};

ElementPath parse_path(std::string_view path) {
  ElementPath p;
  if (path.substr(0, 3) == ".//") {
    p.anywhere = true;
    path.remove_prefix(3);
  } else {
    while (path.substr(0, 2) == "./") path.remove_prefix(2);
  }
  while (!path.empty()) {
    const size_t slash = path.find('/');
    p.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return p;
}

bool tag_is(pugi::xml_node n, std::string_view tag) {
  if (n.type() != pugi::node_element) return false;
  if (tag == "*") return true;
  // Compared without measuring the whole name first; a name never holds a
  // NUL, so a tag that does matches nothing.
  const char* name = n.name();
  for (const char c : tag) {
    if (*name != c || c == '\0') return false;
    ++name;
  }
  return *name == '\0';
}

// True when `n` ends the chain of `steps` (its parent ends the chain without
// the last step, and so on up).
bool ends_chain(pugi::xml_node n, const ElementPath& steps) {
  for (size_t i = steps.size(); i-- > 0; n = n.parent()) {
    if (!tag_is(n, steps[i])) return false;
  }
  return true;
}

// Every match of a chain of direct children, in document order (the chain
// has a fixed depth, so a depth-first walk along it is document order).
void match_children(pugi::xml_node el, const ElementPath& steps, size_t i,
                    std::vector<pugi::xml_node>* all, pugi::xml_node* first) {
  for (pugi::xml_node c = el.first_child(); c; c = c.next_sibling()) {
    if (!tag_is(c, steps[i])) continue;
    if (i + 1 == steps.size()) {
      if (first) {
        *first = c;
        return;
      }
      all->push_back(c);
    } else {
      match_children(c, steps, i + 1, all, first);
      if (first && *first) return;
    }
  }
}

void find_matches(pugi::xml_node el, std::string_view path, std::vector<pugi::xml_node>* all, pugi::xml_node* first) {
  const ElementPath p = parse_path(path);
  if (!el || p.empty()) return;
  if (!p.anywhere) {
    match_children(el, p, 0, all, first);
    return;
  }
  // Below `el` at any depth: test each element, in document order, for being
  // the end of the chain whose top sits somewhere below `el`.
  const int needed = static_cast<int>(p.size());
  const pugi::xml_node found = walk_below(el, [&](pugi::xml_node n, int depth) {
    if (depth < needed || !ends_chain(n, p)) return false;
    if (first) return true;
    all->push_back(n);
    return false;
  });
  if (first) *first = found;
}

}  // namespace

pugi::xml_node find_path(pugi::xml_node el, std::string_view path) {
  pugi::xml_node first;
  find_matches(el, path, nullptr, &first);
  return first;
}

std::vector<pugi::xml_node> find_all_path(pugi::xml_node el, std::string_view path) {
  std::vector<pugi::xml_node> all;
  find_matches(el, path, &all, nullptr);
  return all;
}

void for_each_element(pugi::xml_node el, const std::function<void(pugi::xml_node)>& visit) {
  if (!el) return;
  if (el.type() == pugi::node_element) visit(el);
  walk_below(el, [&](pugi::xml_node n, int) {
    visit(n);
    return false;
  });
}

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

std::vector<TempoEvent> tempo_events(pugi::xml_node automation) {
  std::vector<TempoEvent> events;
  walk_below(automation, [&](pugi::xml_node e, int) {
    if (std::strcmp(e.name(), "FloatEvent") != 0) return false;
    const std::optional<double> time = parse_real(e.attribute("Time").value());
    const std::optional<double> bpm = positive_tempo(e.attribute("Value").value());
    if (!time || !std::isfinite(*time) || !bpm) return false;
    events.push_back({*time <= kSongStartSentinel ? std::nullopt : std::optional(*time), *bpm});
    return false;
  });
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

TempoSettings read_tempo_settings(pugi::xml_node root) {
  const TempoWalk w = walk_tempo(root, false);
  const pugi::xml_node automation = changing_automation(w);
  if (!automation) return {w.tempo, false, {}};
  return {w.tempo, true, tempo_events(automation)};
}

}  // namespace velmora
