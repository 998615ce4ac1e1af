#include "velmora/colors/colors.hpp"

#include <nlohmann/json.hpp>

#include "velmora/aaf_reader/aaf_reader.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora {

namespace {

// A colour of a stored record: text, or a whole number as its decimal text.
std::optional<std::string> color_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return value.dump();
  return std::nullopt;
}

std::optional<std::vector<std::string>> color_list(const nlohmann::json& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<std::string> colors;
  colors.reserve(list.size());
  for (const nlohmann::json& item : list) {
    std::optional<std::string> text = color_text(item);
    if (!text) return std::nullopt;
    colors.push_back(std::move(*text));
  }
  return colors;
}

}  // namespace

std::optional<ColorData> collect_element_colors(const std::vector<ColorSource>& tracks) {
  ColorData data;
  bool found = false;
  const auto color_of = [&found](pugi::xml_node el) {
    std::optional<std::string> color = get_val(el, "Color");
    found = found || color.has_value();
    return color ? std::move(*color) : std::string("0");
  };
  data.tracks.reserve(tracks.size());
  data.clips.reserve(tracks.size());
  for (const ColorSource& track : tracks) {
    data.tracks.push_back(color_of(track.track));
    std::vector<std::string>& row = data.clips.emplace_back();
    row.reserve(track.clips.size());
    for (pugi::xml_node clip : track.clips) row.push_back(color_of(clip));
  }
  if (!found) return std::nullopt;
  return data;
}

std::string colors_to_json(const ColorData& data) {
  nlohmann::ordered_json record;
  record["tracks"] = data.tracks;
  record["clips"] = data.clips;
  // Colours come from the set's text; should one not be UTF-8, it is carried
  // as U+FFFD instead of failing the export over a colour.
  return record.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::size_t colors_json_size(const ColorData& data) {
  // A printable ASCII colour other than a quote or backslash is written as
  // it stands between its quotes; any other byte may be escaped or replaced,
  // which only the writer itself counts.
  const auto plain = [](const std::string& text) {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
  };
  // Quotes around each, commas between them.
  const auto list_size = [&](const std::vector<std::string>& list, bool& all_plain) {
    std::size_t size = 2 + (list.empty() ? 0 : list.size() - 1);
    for (const std::string& text : list) {
      all_plain = all_plain && plain(text);
      size += text.size() + 2;
    }
    return size;
  };
  bool all_plain = true;
  // {"tracks":[...],"clips":[[...],...]}
  std::size_t size = std::string_view(R"({"tracks":,"clips":})").size() + list_size(data.tracks, all_plain);
  size += 2 + (data.clips.empty() ? 0 : data.clips.size() - 1);
  for (const std::vector<std::string>& row : data.clips) size += list_size(row, all_plain);
  return all_plain ? size : colors_to_json(data).size();
}

std::optional<ColorData> colors_from_json(std::string_view text) {
  const nlohmann::json record = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (record.is_discarded() || !record.is_object()) return std::nullopt;
  if (!record.contains("tracks") || !record.contains("clips")) return std::nullopt;
  const nlohmann::json& clip_rows = record.at("clips");
  if (!clip_rows.is_array()) return std::nullopt;
  ColorData data;
  std::optional<std::vector<std::string>> tracks = color_list(record.at("tracks"));
  if (!tracks) return std::nullopt;
  data.tracks = std::move(*tracks);
  for (const nlohmann::json& row : clip_rows) {
    std::optional<std::vector<std::string>> clips = color_list(row);
    if (!clips) return std::nullopt;
    data.clips.push_back(std::move(*clips));
  }
  return data;
}

void write_colors_comment(aaf::Object comp, const ColorData& data) {
  comp.set_tagged_value("UserComments", COLORS_KEY, colors_to_json(data));
}

std::optional<ColorData> read_colors_comment(const std::filesystem::path& aaf_path) {
  // The record only restores colours: a file that cannot give it never
  // stops an import.
  try {
    return read_colors_comment(aaf::File::open(aaf_path));
  } catch (const aaf::Error&) {
    return std::nullopt;
  }
}

std::optional<ColorData> read_colors_comment(const aaf::File& f) {
  try {
    const aaf::Object comp = choose_composition(f);
    if (!comp) return std::nullopt;
    const std::optional<aaf::Value> value = comp.tagged_value("UserComments", COLORS_KEY);
    const std::string* text = value ? value->get_if<std::string>() : nullptr;
    if (!text || text->empty()) return std::nullopt;
    return colors_from_json(*text);
  } catch (const Error&) {
    // choose_composition hands the AAF layer's errors on as ours.
    return std::nullopt;
  } catch (const aaf::Error&) {
    return std::nullopt;
  }
}

bool apply_track_color(pugi::xml_node track_el, std::string_view color) { return set_val(track_el, "Color", color); }

bool apply_track_color(pugi::xml_node track_el, long long color) {
  return apply_track_color(track_el, std::to_string(color));
}

bool apply_clip_color(pugi::xml_node clip_el, std::string_view color) { return set_val(clip_el, "Color", color); }

bool apply_clip_color(pugi::xml_node clip_el, long long color) { return apply_clip_color(clip_el, std::to_string(color)); }

}  // namespace velmora
