// The timeline start an imported set keeps in its main track's info text.

#include <vector>

#include "velmora/live_set/live_set.hpp"

namespace velmora {
namespace {

// Reading and writing both find the origin line by this prefix after trimming. A line that starts
// with it but does not parse is reported as unreadable, not skipped.
constexpr std::string_view PREFIX = "Timeline start";

// Strips spaces, tabs and carriage returns from both ends, and gives an empty view for all-blank
// text. The carriage return lets a CRLF line, which is split only at '\n', still match.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool consume(std::string_view& text, std::string_view word) {
  if (!text.starts_with(word)) return false;
  text.remove_prefix(word.size());
  return true;
}

// The main track's info text (Live 12 names it MainTrack, earlier versions
// MasterTrack).
pugi::xml_node main_annotation(pugi::xml_node root) {
  // pugixml returns a null node for a missing child, so the chain ends in a null annotation when
  // LiveSet holds neither track.
  const pugi::xml_node set = root.child("LiveSet");
  for (const char* tag : {"MainTrack", "MasterTrack"}) {
    if (const pugi::xml_node track = set.child(tag)) return track.child("Name").child("Annotation");
  }
  return {};
}

// Splits only at '\n'. Empty text yields one empty line, and a trailing newline yields a final
// empty line, so joining the lines with '\n' rebuilds the text exactly.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::string origin_text(const TimelineOrigin& origin) {
  return std::string(PREFIX) + " " + timecode_text(origin.start_frame, origin.rate) + ", " + rate_text(origin.rate);
}

// Accepts "Timeline start <label>, <number> fps", optionally followed by " drop frame" and a final
// period. For example, "…, 25 fps drop frame." gives the rate key "25df".
std::optional<TimelineOrigin> parse_origin_text(std::string_view line) {
  std::string_view text = trimmed(line);
  if (text.ends_with('.')) text.remove_suffix(1);
  if (!consume(text, PREFIX) || !consume(text, " ")) return std::nullopt;
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view label = text.substr(0, comma);
  text = trimmed(text.substr(comma + 1));
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view number = text.substr(0, blank);
  text.remove_prefix(blank);
  if (!consume(text, " fps")) return std::nullopt;
  const bool drop = consume(text, " drop frame");
  if (!trimmed(text).empty()) return std::nullopt;
  const std::optional<TimecodeRate> rate = rate_of_key(std::string(number) + (drop ? "df" : ""));
  if (!rate) return std::nullopt;
  const std::optional<std::int64_t> frame = timecode_frame(label, *rate);
  if (!frame) return std::nullopt;
  return TimelineOrigin{*rate, *frame};
}

SetOrigin read_set_origin(pugi::xml_node root) {
  SetOrigin found;
  const pugi::xml_node annotation = main_annotation(root);
  if (!annotation) return found;
  // The first origin line that parses wins and clears any earlier unreadable one. Otherwise the
  // first failing line is kept for the report.
  for (const std::string_view line : lines_of(annotation.attribute("Value").value())) {
    if (!trimmed(line).starts_with(PREFIX)) continue;
    if (const std::optional<TimelineOrigin> origin = parse_origin_text(line)) {
      found.origin = origin;
      found.unreadable.reset();
      return found;
    }
    if (!found.unreadable) found.unreadable = std::string(trimmed(line));
  }
  return found;
}

bool write_set_origin(pugi::xml_node root, const TimelineOrigin& origin) {
  pugi::xml_node annotation = main_annotation(root);
  if (!annotation) return false;
  pugi::xml_attribute value = annotation.attribute("Value");
  // A missing attribute is added so that set_value below has somewhere to write.
  if (!value) value = annotation.append_attribute("Value");
  const std::string line = origin_text(origin);
  const std::string_view held = value.value();
  std::string text;
  std::size_t n_kept = 0;
  bool placed = false;
  // The first origin line is replaced in place and later ones are dropped. Every other line keeps
  // its order, and n_kept puts '\n' before all but the first.
  for (const std::string_view old : lines_of(held)) {
    const bool origin_line = trimmed(old).starts_with(PREFIX);
    if (origin_line && placed) continue;
    text.append(n_kept++ ? "\n" : "").append(origin_line ? std::string_view(line) : old);
    placed = placed || origin_line;
  }
  // No line of its own yet: the origin goes first, above what the text held.
  if (!placed) text = held.empty() ? line : line + "\n" + text;
  value.set_value(text.c_str());
  return true;
}

}  // namespace velmora
