// From the chosen input to the sequence to read: bundle resolution, parsing,
// the asset index and the choice of sequence.

#include <algorithm>
#include <system_error>

#include "platform/fs/fs.hpp"
#include "platform/utf8/utf8.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"
#include "velmora/finalcut_xml/internal.hpp"
#include "velmora/finalcut_xml/shared.hpp"

namespace velmora {

std::filesystem::path resolve_document(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return path;
  if (std::filesystem::exists(path / "Info.fcpxml", ec)) return path / "Info.fcpxml";
  std::vector<std::string> names;
  try {
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      std::string name = utf8::from_path(entry.path().filename());
      if (finalcut_xml_internal::ends_with_ascii_ci(name, ".fcpxml")) names.push_back(std::move(name));
    }
  } catch (const std::filesystem::filesystem_error& e) {
    throw Error("Cannot list the FCPXML bundle '" + printable_path(path) + "': " + e.code().message() + ".");
  }
  if (names.empty()) throw FatalInputError(printable_path(path) + ": No Info.fcpxml found inside the .fcpxmld bundle.");
  // Byte order of UTF-8 is code-point order.
  std::sort(names.begin(), names.end());
  return path / utf8::to_path(names.front());
}

pugi::xml_document parse_fcpxml(const std::filesystem::path& document) {
  pugi::xml_document doc;
  // The default options skip the document type declaration (and with it any
  // entity declared there) and expand only the five predefined entities and
  // character references; nothing outside the file is ever read.
  // Read the one way users' files are read: a folder, a FIFO (also as a
  // bundle's Info.fcpxml) or a device is refused at once instead of being
  // waited on or read without end.
  std::string content;
  try {
    content = files::read_input(document);
  } catch (const files::InputError& e) {
    throw Error("Cannot open the FCPXML document '" + printable_path(document) + "': " + e.what() + ".");
  }
  const pugi::xml_parse_result result =
      doc.load_buffer(content.data(), content.size(), pugi::parse_default, pugi::encoding_auto);
  switch (result.status) {
    case pugi::status_ok:
      return doc;
    case pugi::status_out_of_memory:
      throw Error("Not enough memory to read the FCPXML document '" + printable_path(document) + "'.");
    default:
      throw FatalInputError(printable_path(document) + ": " + std::string(NOT_XML_SENTENCE));
  }
}

namespace {

void index_assets(pugi::xml_node resources, const std::optional<std::filesystem::path>& base_dir, AssetIndex& index) {
  for (pugi::xml_node asset : resources.children("asset")) {
    std::optional<std::string> id;
    if (const pugi::xml_attribute a = asset.attribute("id")) id = a.value();
    const pugi::xml_attribute start = asset.attribute("start");
    index[id] = AssetRecord{
        .path = _asset_path(asset, base_dir),
        .start = _parse_rt(start ? std::optional<std::string_view>(start.value()) : std::nullopt),
        .has_audio = std::string_view(asset.attribute("hasAudio").value()) == "1",
        .has_video = std::string_view(asset.attribute("hasVideo").value()) == "1",
    };
  }
}

// Depth-first search in document order without recursion (documents may nest
// deeper than the stack allows).
template <typename Pred>
pugi::xml_node find_first(pugi::xml_node root, Pred pred) {
  pugi::xml_node node = root.first_child();
  while (node && node != root) {
    if (node.type() == pugi::node_element && pred(node)) return node;
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != root && !node.next_sibling()) node = node.parent();
    if (node == root) break;
    node = node.next_sibling();
  }
  return {};
}

}  // namespace

AssetIndex _resources(pugi::xml_node root, const std::optional<std::filesystem::path>& base_dir) {
  AssetIndex index;
  pugi::xml_node resources = root.child("resources");
  if (!resources) resources = root.child("project").child("resources");
  if (resources) index_assets(resources, base_dir, index);
  return index;
}

pugi::xml_node _first_fcpxml_sequence(pugi::xml_node root) {
  const auto is_sequence = [](pugi::xml_node n) { return std::string_view(n.name()) == "sequence"; };
  pugi::xml_node sequence = find_first(root, [&](pugi::xml_node n) {
    return is_sequence(n) && std::string_view(n.parent().name()) == "project";
  });
  if (!sequence) sequence = find_first(root, is_sequence);
  if (!sequence) throw FatalInputError("No <sequence> found in the FCPXML.");
  return sequence;
}

std::optional<TimelineOrigin> _sequence_origin(pugi::xml_node root, pugi::xml_node sequence) {
  const auto text = [](pugi::xml_attribute a) {
    return a ? std::optional<std::string_view>(a.value()) : std::nullopt;
  };
  pugi::xml_node resources = root.child("resources");
  if (!resources) resources = root.child("project").child("resources");
  const pugi::xml_node format =
      resources.find_child_by_attribute("format", "id", sequence.attribute("format").value());
  const Rational frame = _parse_rt(text(format.attribute("frameDuration")));
  if (frame.sign() <= 0) return std::nullopt;
  const bool drop = std::string_view(sequence.attribute("tcFormat").value()) == "DF";
  const std::optional<TimecodeRate> rate = timecode_rate(Rational(1) / frame, drop);
  if (!rate) return std::nullopt;
  const std::optional<std::int64_t> start =
      to_int64((_parse_rt(text(sequence.attribute("tcStart"))) / frame).round_half_even());
  if (!start || *start < 0) return std::nullopt;
  return TimelineOrigin{*rate, *start};
}

}  // namespace velmora
