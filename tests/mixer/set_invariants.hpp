// Checks a saved Live Set against the invariants Live relies on when it
// opens a set: the framing of the file, unique pointee ids below the
// NextPointeeId counter, envelope pointers that name an automation target,
// and chronological clips with unique ids on every audio track. Returns one
// line per breach.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "velmora/live_set/live_set.hpp"

namespace velmora::testing {

inline bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

inline std::vector<std::string> set_problems(const std::filesystem::path& path) {
  std::vector<std::string> problems;
  const std::string raw = read_als_bytes(path);
  if (raw.rfind(ALS_DECLARATION, 0) != 0) problems.push_back("declaration line");
  if (!ends_with(raw, "\n")) problems.push_back("final line feed");

  const pugi::xml_document doc = load_als(path);
  std::map<std::string, int> pointees;
  std::set<std::string> targets;
  mpz_class max_id = 0;
  for_each_element(doc.document_element(), [&](pugi::xml_node el) {
    const pugi::xml_attribute id = el.attribute("Id");
    const std::string_view tag = el.name();
    const bool is_target = ends_with(tag, "Target");
    if (!id || !(is_target || tag == "Pointee" || tag == "Locator")) return;
    ++pointees[id.value()];
    if (is_target && *id.value() != '\0') targets.insert(id.value());
    if (const auto value = parse_whole_big(id.value()); value && *value > max_id) max_id = *value;
  });
  for (const auto& [id, count] : pointees) {
    if (count > 1) problems.push_back("pointee id " + id + " used " + std::to_string(count) + " times");
  }
  if (const pugi::xml_node counter = find_path(doc.document_element(), ".//NextPointeeId")) {
    const auto value = parse_whole_big(counter.attribute("Value").value());
    if (!value || *value <= max_id) problems.push_back("NextPointeeId not above " + max_id.get_str());
  }
  for (const pugi::xml_node pointer : find_all_path(doc.document_element(), ".//PointeeId")) {
    if (!targets.count(pointer.attribute("Value").value())) {
      problems.push_back(std::string("PointeeId ") + pointer.attribute("Value").value() + " names no target");
    }
  }
  for (const auto& [position, track] : iter_audio_tracks(doc.document_element())) {
    const pugi::xml_node events = find_path(track, ".//MainSequencer/Sample/ArrangerAutomation/Events");
    double last_time = -1e300;
    std::set<std::string> clip_ids;
    for (const pugi::xml_node clip : events.children("AudioClip")) {
      const double time = parse_real(clip.attribute("Time").value()).value_or(last_time);
      if (time < last_time) problems.push_back("track " + std::to_string(position) + ": clips out of order");
      last_time = time;
      if (!clip_ids.insert(clip.attribute("Id").value()).second) {
        problems.push_back("track " + std::to_string(position) + ": repeated clip id");
      }
    }
  }
  return problems;
}

}  // namespace velmora::testing
