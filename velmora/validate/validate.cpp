#include "velmora/validate/validate.hpp"

#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <gmpxx.h>

#include "platform/utf8/utf8.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora {

namespace {

// A whole number as Live writes ids: blanks around an optional sign and
// decimal digits. No size limit, so a huge id never wraps.
std::optional<mpz_class> read_whole(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  std::string digits;
  if (text.front() == '+' || text.front() == '-') {
    if (text.front() == '-') digits += '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  digits.append(text);
  return mpz_class(digits, 10);
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// A tag that names an automation destination: "...Target", and the MIDI
// controller targets "ControllerTargets.0", ".1" ... that Live 8 to 12 keep
// in each MIDI track's `MidiControllers`.
bool is_target_tag(std::string_view tag) {
  if (ends_with(tag, "Target")) return true;
  constexpr std::string_view controller = "ControllerTargets.";
  if (tag.substr(0, controller.size()) != controller || tag.size() == controller.size()) return false;
  return tag.substr(controller.size()).find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_pointee(pugi::xml_node el) {
  if (!el.attribute("Id")) return false;
  const std::string_view tag = el.name();
  return is_target_tag(tag) || tag == "Pointee" || tag == "Locator";
}

// The first `n` code points of UTF-8 text.
std::string first_code_points(const std::string& text, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < n; ++count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// What every Live Set is made of: the root Ableton, its LiveSet, and in it
// the track list and the main track (MasterTrack until Live 11, MainTrack
// from Live 12). A document without them is no Live Set, whatever else holds.
void check_structure(pugi::xml_node root, std::vector<std::string>& problems) {
  const std::string lead = "Keine Live-Set-Struktur: ";
  if (std::strcmp(root.name(), "Ableton") != 0) {
    problems.push_back(lead + "Wurzel <" + printable(root.name()) + "> statt <Ableton>");
    return;
  }
  const pugi::xml_node set = root.child("LiveSet");
  if (!set) {
    problems.push_back(lead + "<Ableton> ohne <LiveSet>");
    return;
  }
  if (!set.child("Tracks")) problems.push_back(lead + "<LiveSet> ohne <Tracks>");
  if (!set.child("MasterTrack") && !set.child("MainTrack")) {
    problems.push_back(lead + "<LiveSet> ohne <MasterTrack> (Live 12: <MainTrack>)");
  }
}

// A clip's place in beats that Live can hold: a finite number, not before
// the start, and within the longest timeline at the highest tempo Live
// plays (999 BPM). A text that is no number at all is passed over here, as
// the order check passes it over.
bool beat_time_possible(std::string_view text) {
  const std::optional<double> beats = parse_real(text);
  constexpr double kLatestBeat = static_cast<double>(MAX_TIMELINE_SECONDS) * 999.0 / 60.0;
  return !beats || (std::isfinite(*beats) && *beats >= 0.0 && *beats <= kLatestBeat);
}

// Live opens a set only at a tempo it plays. The tempo is the first `Tempo`
// whose `Manual` reads as a number (Live 8 keeps none: there the value its
// automation holds before the song start); the points of its automation
// are tempos too.
void check_tempo(pugi::xml_node root, std::vector<std::string>& problems) {
  const auto manual = [](pugi::xml_node el) { return el.child("Manual").attribute("Value"); };
  const pugi::xml_node first = root.find_node([&](pugi::xml_node el) {
    return std::strcmp(el.name(), "Tempo") == 0 && manual(el) && parse_real(manual(el).value());
  });
  std::optional<std::string> shown;
  std::optional<double> tempo;
  if (first) {
    shown = manual(first).value();
    tempo = parse_real(*shown);
  } else if ((tempo = read_tempo(root))) {
    shown = fmt_beats(*tempo);
  }
  if (tempo && !(*tempo >= MIN_TEMPO_BPM && *tempo <= MAX_TEMPO_BPM)) {
    problems.push_back("Tempo (" + *shown + ") ausserhalb von 20 bis 999 BPM");
  }
  // Its tempo automation holds to the same range: the tempo a point sets is
  // the one Live plays there, whatever the manual tempo.
  std::vector<TempoEvent> outside = tempo_automation_events(root);
  std::erase_if(outside, [](const TempoEvent& e) { return e.bpm >= MIN_TEMPO_BPM && e.bpm <= MAX_TEMPO_BPM; });
  if (!outside.empty()) {
    const TempoEvent& named = outside.front();
    problems.push_back("Tempo-Automation: " + std::to_string(outside.size()) +
                       " Punkt(e) ausserhalb von 20 bis 999 BPM, z. B. " + fmt_beats(named.bpm) + " " +
                       (named.beats ? "bei Beat " + fmt_beats(*named.beats) : std::string("vor dem Songanfang")));
  }
}

// Live keeps its audio tracks before the return tracks: no audio track after
// the first return track.
void check_track_order(pugi::xml_node root, std::vector<std::string>& problems) {
  bool after_return = false;
  for (pugi::xml_node child : find_path(root, ".//Tracks").children()) {
    if (child.type() != pugi::node_element) continue;
    if (std::strcmp(child.name(), "ReturnTrack") == 0) after_return = true;
    if (after_return && std::strcmp(child.name(), "AudioTrack") == 0) {
      problems.emplace_back("AudioTrack nach ReturnTrack (Reihenfolge)");
      return;
    }
  }
}

// The copies saved inside each element, by pugixml's element record.
using CopiesAt = std::unordered_map<const void*, std::vector<const ElementCopies*>>;

const std::vector<const ElementCopies*>* copies_in(const CopiesAt& copies, pugi::xml_node el) {
  if (copies.empty()) return nullptr;
  const auto hit = copies.find(el.internal_object());
  return hit == copies.end() ? nullptr : &hit->second;
}

// A whole number of plain digits that fits a long, read without a GMP
// number: nearly every id.
std::optional<long> small_whole(std::string_view text) {
  if (text.empty() || text.size() > static_cast<size_t>(std::numeric_limits<long>::digits10)) return std::nullopt;
  long v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The automation pointees: unique ids, NextPointeeId above all of them, and
// envelope pointers that name a target.
void check_pointees(pugi::xml_node root, bool created, const CopiesAt& copies, std::vector<std::string>& problems) {
  struct Group {
    std::string id;
    std::vector<std::string> tags;
  };
  std::vector<Group> groups;  // in order of first appearance
  // Live numbers its locators in a sequence of their own, so in a set Live
  // saved a locator's id only clashes with another locator's. Our import
  // takes locator ids from the one pointee sequence, so in a set it has just
  // built every id is unique. Locator ids count for the maximum either way.
  std::unordered_map<std::string, size_t> group_of;
  std::unordered_map<std::string, size_t> locator_group_of;
  std::unordered_set<std::string> targets;
  std::vector<std::optional<std::string>> pointers;  // their Value
  mpz_class max_id = 0;

  const auto pointee = [&](std::string_view tag, std::string_view id) {
    auto& group_index = tag == "Locator" && !created ? locator_group_of : group_of;
    const auto [it, fresh] = group_index.try_emplace(std::string(id), groups.size());
    if (fresh) groups.push_back({std::string(id), {}});
    groups[it->second].tags.emplace_back(tag);
    if (const auto small = small_whole(id)) {
      if (max_id < *small) max_id = *small;
    } else if (const auto number = read_whole(id); number && *number > max_id) {
      max_id = *number;
    }
    if (is_target_tag(tag) && !id.empty()) targets.emplace(id);
  };
  const auto pointer = [&](pugi::xml_attribute value, std::string_view text) {
    pointers.push_back(value ? std::optional<std::string>(text) : std::nullopt);
  };

  for_each_element(root, [&](pugi::xml_node el) {
    const std::string_view tag = el.name();
    if (tag == "PointeeId") pointer(el.attribute("Value"), el.attribute("Value").value());
    if (is_pointee(el)) pointee(tag, el.attribute("Id").value());
    const auto* inside = copies_in(copies, el);
    if (!inside) return;
    for (const ElementCopies* list : *inside) {
      std::vector<pugi::xml_node> marked;  // the pattern's pointees and pointers
      for_each_element(list->pattern(), [&](pugi::xml_node p) {
        if (std::strcmp(p.name(), "PointeeId") == 0 || is_pointee(p)) marked.push_back(p);
      });
      if (marked.empty()) continue;
      for (size_t i = 0; i < list->size(); ++i) {
        for (pugi::xml_node p : marked) {
          const std::string_view p_tag = p.name();
          if (p_tag == "PointeeId") pointer(p.attribute("Value"), list->value(i, p.attribute("Value")));
          if (is_pointee(p)) pointee(p_tag, list->value(i, p.attribute("Id")));
        }
      }
    }
  });

  size_t duplicates = 0;
  std::string examples;
  for (const Group& g : groups) {
    if (g.tags.size() < 2) continue;
    if (++duplicates > 3) continue;
    if (!examples.empty()) examples += ", ";
    examples.append("(").append(quoted_literal(g.id)).append(", [");
    for (size_t i = 0; i < g.tags.size(); ++i) examples.append(i ? ", " : "").append(quoted_literal(g.tags[i]));
    examples.append("])");
  }
  if (duplicates > 0) {
    problems.push_back(std::to_string(duplicates) + " doppelte Pointee-Id(s), z. B. [" + examples + "]");
  }

  if (const pugi::xml_node next = find_path(root, ".//NextPointeeId")) {
    const pugi::xml_attribute value = next.attribute("Value");
    const auto number = value ? read_whole(value.value()) : std::nullopt;
    if (!number) {
      problems.emplace_back("NextPointeeId unlesbar");
    } else if (*number <= max_id) {
      problems.push_back(std::string("NextPointeeId (") + value.value() + ") <= max. Pointee-Id (" +
                         max_id.get_str() + ")");
    }
  }

  for (const std::optional<std::string>& value : pointers) {
    if (!value) {
      problems.emplace_back("Envelope-PointeeId (ohne Value) zeigt ins Leere");
    } else if (!targets.count(*value)) {
      problems.push_back("Envelope-PointeeId " + *value + " zeigt ins Leere");
    }
  }
}

// An attribute's value in the tree, or in one copy of a pattern.
struct ValueOf {
  const ElementCopies* copies = nullptr;
  size_t index = 0;
  std::string_view operator()(pugi::xml_attribute a) const { return copies ? copies->value(index, a) : a.value(); }
};

// One audio track: its arrangement clips in time order with distinct ids, and
// (in a set we built) its speaker on.
void check_track(int index, pugi::xml_node track, bool created, const std::set<int>& muted_ok, const CopiesAt& copies,
                 std::vector<std::string>& problems) {
  const std::string lead = "Spur " + std::to_string(index) + ": ";
  // Only Live's own arrangement place counts here, not the fall-backs the
  // readers accept.
  if (const pugi::xml_node events = find_path(track, ".//MainSequencer/Sample/ArrangerAutomation/Events")) {
    std::vector<double> times;
    std::vector<std::optional<std::string>> ids;
    std::optional<std::string> impossible;  // the first clip time Live cannot place
    const auto clip = [&](pugi::xml_node c, const ValueOf& value_of) {
      const pugi::xml_attribute time_attr = c.attribute("Time");
      const std::string_view time = value_of(time_attr);
      if (const auto t = parse_real(time_attr && !time.empty() ? time : "0")) times.push_back(*t);
      const pugi::xml_attribute id_attr = c.attribute("Id");
      ids.push_back(id_attr ? std::optional<std::string>(value_of(id_attr)) : std::nullopt);
      // The place and the span of the clip; an absent one is not checked.
      std::optional<double> start, end;
      for (const auto& [name, attr] : {std::pair<const char*, pugi::xml_attribute>{"Time", time_attr},
                                       {"CurrentStart", c.child("CurrentStart").attribute("Value")},
                                       {"CurrentEnd", c.child("CurrentEnd").attribute("Value")}}) {
        if (!attr || impossible) continue;
        const std::string_view text = value_of(attr);
        if (!beat_time_possible(text)) {
          impossible = std::string(name) + "=" + printable(text);
        } else if (std::strcmp(name, "CurrentStart") == 0) {
          start = parse_real(text);
        } else if (std::strcmp(name, "CurrentEnd") == 0) {
          end = parse_real(text);
        }
      }
      if (!impossible && start && end && *end < *start) {
        impossible = "CurrentEnd=" + printable(value_of(c.child("CurrentEnd").attribute("Value"))) +
                     " vor CurrentStart=" + printable(value_of(c.child("CurrentStart").attribute("Value")));
      }
    };
    for (pugi::xml_node c : events.children("AudioClip")) clip(c, ValueOf{});
    if (const auto* inside = copies_in(copies, events)) {
      for (const ElementCopies* list : *inside) {
        const pugi::xml_node c = list->pattern();
        if (std::strcmp(c.name(), "AudioClip") != 0) continue;
        for (size_t i = 0; i < list->size(); ++i) clip(c, ValueOf{list, i});
      }
    }
    for (size_t i = 0; i + 1 < times.size(); ++i) {
      if (times[i] > times[i + 1]) {
        problems.push_back(lead + "Clips nicht chronologisch");
        break;
      }
    }
    std::set<std::optional<std::string>> seen;
    for (const auto& id : ids) {
      if (!seen.insert(id).second) {
        problems.push_back(lead + "doppelte Clip-Ids");
        break;
      }
    }
    if (impossible) problems.push_back(lead + "Clip an unmoeglicher Stelle (" + *impossible + ")");
  }
  if (created && !muted_ok.count(index)) {
    const pugi::xml_node speaker = find_path(track, ".//DeviceChain/Mixer/Speaker/Manual");
    if (speaker && std::strcmp(speaker.attribute("Value").value(), "true") != 0) {
      problems.push_back(lead + "deaktiviert (Speaker=false, stumm)");
    }
  }
}

// The `Value` of the element `tag` below `el`, as get_val reads it.
std::optional<std::string> value_below(pugi::xml_node el, std::string_view tag, const ValueOf& value_of) {
  const pugi::xml_node found = find_path(el, tag);
  const pugi::xml_attribute value = found.attribute("Value");
  if (!value) return std::nullopt;
  return std::string(value_of(value));
}

// The relative path of a file reference. Live 11 and later keep it as the
// `Value` of `RelativePath`; Live 8 to 10 as a list of `RelativePathElement`
// children, one folder each, where an empty `Dir` is a step up ("..").
std::string relative_path(pugi::xml_node ref, const ValueOf& value_of) {
  if (const auto value = value_below(ref, "RelativePath", value_of)) return *value;
  std::string path;
  for (pugi::xml_node step : ref.child("RelativePath").children("RelativePathElement")) {
    const std::string_view dir = value_of(step.attribute("Dir"));
    if (!path.empty()) path += '/';
    path += dir.empty() ? std::string_view("..") : dir;
  }
  return path;
}

// One file reference: the relative path agrees with its type (3: inside the
// project, 0: none, 1: outside the project, reached by "..").
void check_file_ref(pugi::xml_node ref, const ValueOf& value_of, std::vector<std::string>& problems) {
  const auto type = value_below(ref, "RelativePathType", value_of);
  const std::string rel = relative_path(ref, value_of);
  const bool up = rel.rfind("..", 0) == 0;
  const char* message = nullptr;
  if (type == "3" && up) {
    message = "FileRef Typ 3 mit ../-Pfad: ";
  } else if (type == "0" && !rel.empty()) {
    message = "FileRef Typ 0 mit RelativePath: ";
  } else if (type == "1" && !up) {
    message = "FileRef Typ 1 ohne ../-Pfad: ";
  }
  if (message) problems.push_back(message + first_code_points(rel, 50));
}

// Every file reference, in document order.
void check_file_refs(pugi::xml_node root, const CopiesAt& copies, std::vector<std::string>& problems) {
  for_each_element(root, [&](pugi::xml_node el) {
    if (std::strcmp(el.name(), "FileRef") == 0) check_file_ref(el, ValueOf{}, problems);
    const auto* inside = copies_in(copies, el);
    if (!inside) return;
    for (const ElementCopies* list : *inside) {
      std::vector<pugi::xml_node> refs;
      for_each_element(list->pattern(), [&](pugi::xml_node p) {
        if (std::strcmp(p.name(), "FileRef") == 0) refs.push_back(p);
      });
      for (size_t i = 0; i < list->size() && !refs.empty(); ++i) {
        for (pugi::xml_node ref : refs) check_file_ref(ref, ValueOf{list, i}, problems);
      }
    }
  });
}

// Live reports a set whose first line differs as corrupt, byte for byte;
// Live on Windows ends that line (and every other) with CR LF.
void check_declaration_line(const AlsFraming& framing, std::vector<std::string>& problems) {
  const std::string_view decl_line = ALS_DECLARATION.substr(0, ALS_DECLARATION.size() - 1);
  const std::string_view head = framing.head;
  if (head.substr(0, decl_line.size()) != decl_line ||
      !(head.substr(decl_line.size(), 1) == "\n" || head.substr(decl_line.size(), 2) == "\r\n")) {
    problems.emplace_back("XML-Header fehlt/falsch (Live meldet 'corrupt')");
  }
}

void check_final_line_feed(const AlsFraming& framing, std::vector<std::string>& problems) {
  if (!framing.ends_with_line_feed) problems.emplace_back("Datei endet nicht mit Newline");
}

}  // namespace

std::vector<std::string> validate_tree(pugi::xml_node root, bool created, const std::set<int>& muted_ok,
                                       const std::vector<CopiesInside>& copies) {
  CopiesAt at;
  for (const CopiesInside& c : copies) {
    if (c.parent && c.copies) at[c.parent.internal_object()].push_back(c.copies);
  }
  std::vector<std::string> problems;
  check_structure(root, problems);
  check_tempo(root, problems);
  check_track_order(root, problems);
  check_pointees(root, created, at, problems);
  for (const auto& [index, track] : iter_audio_tracks(root)) {
    check_track(index, track, created, muted_ok, at, problems);
  }
  check_file_refs(root, at, problems);
  return problems;
}

std::vector<std::string> validate_als(const std::filesystem::path& path, bool created, const std::set<int>& muted_ok) {
  std::vector<std::string> problems;
  AlsFraming framing;
  const pugi::xml_document doc = load_als(path, &framing, AlsTree::for_reading);
  check_declaration_line(framing, problems);
  check_final_line_feed(framing, problems);
  const std::vector<std::string> tree_problems = validate_tree(doc.document_element(), created, muted_ok);
  problems.insert(problems.end(), tree_problems.begin(), tree_problems.end());
  return problems;
}

namespace {

constexpr const char* USAGE = "Aufruf: velmora-validate datei.als [...]";

// A usage error: the usage line and what is wrong, on the error output.
int usage_error(const std::string& what) {
  std::cerr << USAGE << "\n";
  if (!what.empty()) std::cerr << "velmora-validate: " << what << "\n";
  return 2;
}

}  // namespace

int validate_main(const std::vector<std::string>& args) {
  // Options are read as the GNU programs read them: each in its turn, "--"
  // ends them, and a lone "-" is a file name.
  std::vector<std::string> paths;
  bool options = true;
  for (const std::string& arg : args) {
    if (!options || arg.size() < 2 || arg.front() != '-') {
      paths.push_back(arg);
    } else if (arg == "--") {
      options = false;
    } else if (arg == "-h" || arg == "--help") {
      emit(USAGE);
      emit("Prueft Live-Sets auf die Regeln, auf die Live beim Oeffnen baut. Status 0: alle Dateien bestehen; 1: "
           "eine Datei hat Probleme oder ist nicht lesbar; 2: keine Datei angegeben oder eine unbekannte Option.");
      emit("  -h, --help  diese Hilfe");
      emit("  --version   die Version");
      emit("  --          was folgt, sind Dateinamen");
      return 0;
    } else if (arg == "--version") {
      emit(std::string("velmora-validate ") + VELMORA_VERSION);
      return 0;
    } else {
      return usage_error("unbekannte Option '" + printable(arg) + "'");
    }
  }
  if (paths.empty()) return usage_error("");
  int status = 0;
  for (const std::string& path : paths) {
    const std::vector<std::string> problems = validate_als(utf8::to_path(path));
    // A name with a line break or a terminal control would break the
    // report's one line per entry.
    const std::string shown = printable(path);
    if (problems.empty()) {
      emit(shown + ": OK \u2014 alle Live-Invarianten erfuellt");
      continue;
    }
    emit(shown + ": " + std::to_string(problems.size()) + " Problem(e)");
    for (const std::string& problem : problems) emit("  - " + printable(problem));
    status = 1;
  }
  return status;
}

}  // namespace velmora
