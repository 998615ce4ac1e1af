#include <pugixml.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/aaf/aaf.hpp"
#include "support.hpp"

namespace velmora::testing {

namespace {

std::optional<std::int64_t> length_of(const aaf::Object& c) { return c.get<std::int64_t>("Length"); }

void check_segment(const aaf::Object& seg, const std::string& where, std::vector<std::string>& problems);

void check_sequence(const aaf::Object& seq, const std::string& where, std::vector<std::string>& problems) {
  const std::vector<aaf::Object> comps = seq.objects("Components");
  std::int64_t total = 0;
  bool events = false;
  for (std::size_t i = 0; i < comps.size(); ++i) {
    const aaf::Object& c = comps[i];
    const std::string at = where + " component " + std::to_string(i) + " (" + c.class_name() + ")";
    if (c.is_a("Event")) {
      events = true;
      continue;
    }
    const std::optional<std::int64_t> len = length_of(c);
    if (!len) {
      problems.push_back(at + " has no Length");
      continue;
    }
    if (*len < 0) problems.push_back(at + " has a negative Length");
    if (c.class_name() != "Transition") {
      total += *len;
      check_segment(c, at, problems);
      continue;
    }
    total -= *len;
    if (i == 0 || i + 1 == comps.size()) {
      problems.push_back(at + " does not stand between two segments");
      continue;
    }
    const aaf::Object& prev = comps[i - 1];
    const aaf::Object& next = comps[i + 1];
    if (prev.class_name() == "Transition" || next.class_name() == "Transition") {
      problems.push_back(at + " touches another transition");
      continue;
    }
    const std::int64_t before = length_of(prev).value_or(0), after = length_of(next).value_or(0);
    if (*len > before || *len > after) {
      problems.push_back(fmt::format("{} of {} is longer than a neighbour ({}, {})", at, *len, before, after));
    }
    // The transition after the next segment shares that segment.
    if (i + 2 < comps.size() && comps[i + 2].class_name() == "Transition") {
      const std::int64_t following = length_of(comps[i + 2]).value_or(0);
      if (*len + following > after) {
        problems.push_back(fmt::format("{} of {} overlaps the next transition of {} inside a segment of {}", at,
                                       *len, following, after));
      }
    }
  }
  if (events) return;
  const std::optional<std::int64_t> own = length_of(seq);
  if (own && *own != total) problems.push_back(fmt::format("{} has Length {} but holds {}", where, *own, total));
}

void check_segment(const aaf::Object& seg, const std::string& where, std::vector<std::string>& problems) {
  if (!seg) return;
  if (seg.class_name() == "Sequence") {
    check_sequence(seg, where, problems);
    return;
  }
  if (seg.class_name() == "OperationGroup") {
    const std::int64_t len = length_of(seg).value_or(-1);
    for (const aaf::Object& input : seg.objects("InputSegments")) {
      if (length_of(input) != len) {
        problems.push_back(fmt::format("{}: an input of length {} in a group of {}", where,
                                       length_of(input).value_or(-1), len));
      }
      check_segment(input, where + " input", problems);
    }
  }
}

}  // namespace

std::vector<std::string> check_sequences(const fs::path& aaf_path) {
  std::vector<std::string> problems;
  const aaf::File f = aaf::File::open(aaf_path);
  for (const aaf::Object& mob : f.mobs()) {
    for (const aaf::Object& slot : mob.objects("Slots")) {
      if (slot.class_name() != "TimelineMobSlot") continue;
      const std::string where = mob.class_name() + " '" + mob.get<std::string>("Name").value_or("") + "' slot " +
                                std::to_string(slot.get<std::int64_t>("SlotID").value_or(0));
      check_segment(slot.object("Segment"), where, problems);
    }
  }
  return problems;
}

namespace {

std::string val(const std::string& tag, const std::string& v) { return "<" + tag + " Value=\"" + v + "\" />"; }
std::string num(double v) { return fmt_g10(v); }

std::string clip_xml(const ClipFixture& c, int id) {
  std::string xml = "<AudioClip Id=\"" + std::to_string(id) + "\" Time=\"" + num(c.start) + "\">";
  xml += val("CurrentStart", num(c.start)) + val("CurrentEnd", num(c.end)) + val("Name", c.name);
  if (!c.color.empty()) xml += val("Color", c.color);
  xml += val("Disabled", c.disabled ? "true" : "false");
  xml += "<Loop>" + val("LoopStart", num(c.loop_start)) +
         val("LoopEnd", num(c.loop_end.value_or(c.loop_start + 1000))) + val("StartRelative", num(c.start_relative)) +
         val("LoopOn", c.loop_end ? "true" : "false") + "</Loop>";
  xml += val("IsWarped", "false") + val("SampleVolume", num(c.gain));
  xml += "<Fades>" + val("FadeInLength", num(c.fade_in)) + val("FadeOutLength", num(c.fade_out)) +
         val("CrossfadeInState", c.crossfade_in ? "1" : "0") + "</Fades>";
  xml += "<SampleRef><FileRef>" + val("Path", c.path) + (c.unopened ? val("OriginalCrc", "0") : "") + "</FileRef>" +
         val("DefaultDuration", c.unopened ? VELMORA_SKELETON_DUR : c.default_duration) +
         val("DefaultSampleRate", c.default_sample_rate) +
         "</SampleRef>";
  return xml + c.extra + "</AudioClip>";
}

}  // namespace

std::string set_xml(const SetFixture& fixture) {
  std::string xml = "<Ableton MajorVersion=\"5\" MinorVersion=\"11.0_11300\" Creator=\"Ableton Live 11.3.21\"><LiveSet>";
  xml += "<NextPointeeId Value=\"50000\" /><Tracks>";
  int track_no = 0, clip_id = 0;
  for (const TrackFixture& t : fixture.tracks) {
    const std::string id = t.id.empty() ? std::to_string(100 + track_no) : t.id;
    const std::string kind = t.group ? "GroupTrack" : "AudioTrack";
    xml += "<" + kind + " Id=\"" + id + "\">" + "<Name>" + val("EffectiveName", t.name) + "</Name>";
    xml += val("TrackGroupId", t.group_id);
    if (!t.color.empty()) xml += val("Color", t.color);
    xml += "<DeviceChain><Mixer>";
    xml += "<Pan>" + val("Manual", num(t.pan)) + "<AutomationTarget Id=\"" + std::to_string(1000 + 10 * track_no) +
           "\" /></Pan>";
    xml += "<Speaker>" + val("Manual", t.on ? "true" : "false") + "</Speaker>";
    xml += "<Volume>" + val("Manual", num(t.volume)) + "<AutomationTarget Id=\"" +
           std::to_string(1001 + 10 * track_no) + "\" /></Volume>";
    xml += "</Mixer>";
    if (!t.group) {
      xml += "<MainSequencer><Sample><ArrangerAutomation><Events>";
      for (const ClipFixture& c : t.clips) xml += clip_xml(c, clip_id++);
      xml += "</Events></ArrangerAutomation></Sample></MainSequencer>";
    }
    xml += "</DeviceChain>";
    xml += "<AutomationEnvelopes><Envelopes>" + t.extra + "</Envelopes></AutomationEnvelopes>";
    xml += "</" + kind + ">";
    ++track_no;
  }
  xml += "</Tracks><MasterTrack><DeviceChain><Mixer><Tempo>" + val("Manual", num(fixture.tempo)) +
         "<AutomationTarget Id=\"8\" /></Tempo></Mixer></DeviceChain></MasterTrack>";
  xml += "<Locators><Locators>";
  int locator_id = 0;
  for (const auto& [beats, name] : fixture.locators) {
    xml += "<Locator Id=\"" + std::to_string(locator_id++) + "\">" + val("Time", num(beats)) + val("Name", name) +
           val("Annotation", "") + "</Locator>";
  }
  xml += "</Locators></Locators>" + fixture.extra + "</LiveSet></Ableton>";
  return xml;
}

fs::path write_set(const fs::path& path, const SetFixture& fixture) {
  pugi::xml_document doc;
  const std::string xml = set_xml(fixture);
  if (!doc.load_string(xml.c_str())) throw std::runtime_error("bad set XML");
  save_als(doc, path);
  return path;
}

std::string envelope_xml(const std::string& target_id, const std::vector<std::pair<double, double>>& points,
                         double initial) {
  std::string xml = "<AutomationEnvelope Id=\"0\"><EnvelopeTarget>" + val("PointeeId", target_id) +
                    "</EnvelopeTarget><Automation><Events>";
  int id = 0;
  xml += "<FloatEvent Id=\"" + std::to_string(id++) + "\" Time=\"-63072000\" Value=\"" + num(initial) + "\" />";
  for (const auto& [beats, value] : points) {
    xml += "<FloatEvent Id=\"" + std::to_string(id++) + "\" Time=\"" + num(beats) + "\" Value=\"" + num(value) +
           "\" />";
  }
  return xml + "</Events></Automation></AutomationEnvelope>";
}

}  // namespace velmora::testing
