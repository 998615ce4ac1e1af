// Clip media: from a clip component along its chain of mob references
// (composition clip -> master mob -> file source mob -> tape or import source
// mob) to the clip's name, media path, file mob id and channel-file count.

#include "velmora/aaf_reader/internal.hpp"

namespace velmora::aaf_reader_internal {

double Node::constant_value() const { throw Error("The AAF value is not a number."); }
std::vector<ClipKeyframe> Node::control_points() const { throw Error("The AAF value has no control points."); }

NodePtr find_source_clip(const NodePtr& component, int depth) {
  if (depth > MAX_DEPTH || !component) return nullptr;
  if (component->class_name() == "SourceClip") return component;
  const auto search = [depth](const std::optional<NodeList>& list) -> NodePtr {
    if (!list) return nullptr;
    for (const auto& child : *list) {
      if (auto found = find_source_clip(child, depth + 1)) return found;
    }
    return nullptr;
  };
  // Input segments before components, both before choices: an operation
  // group's first input is the clip it works on. A list the component does
  // not have is passed over.
  if (auto found = search(lenient([&] { return component->input_segments(); }))) return found;
  if (auto found = search(lenient([&] { return component->components(); }))) return found;
  // Any failure among the choices gives none.
  return lenient([&] { return search(component->choices()); });
}

std::set<MobId> combiner_sources(const NodePtr& segment) {
  std::set<MobId> mobs;
  if (!segment || segment->class_name() != "OperationGroup") return mobs;
  const auto inputs = lenient([&] { return segment->input_segments(); });
  if (!inputs) return mobs;
  for (const auto& input : *inputs) {
    const auto id = lenient([&]() -> std::optional<MobId> {
      const auto clip = find_source_clip(input);
      if (!clip) return std::nullopt;
      const auto mob = clip->referenced_mob();
      return mob ? mob->mob_id() : std::nullopt;
    });
    if (id) mobs.insert(*id);
  }
  return mobs;
}

std::string path_stem(std::string_view path) {
#ifdef _WIN32
  const auto sep = path.find_last_of("/\\");
#else
  const auto sep = path.find_last_of('/');
#endif
  std::string_view file = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos) return std::string(file);
  // Dots that lead the file name do not start an extension: ".wav" stays.
  if (file.find_first_not_of('.') >= dot) return std::string(file);
  return std::string(file.substr(0, dot));
}

namespace {

bool is_file_descriptor(const Node& descriptor) {
  const auto cls = descriptor.class_name();
  return cls != "TapeDescriptor" && cls != "ImportDescriptor";
}

// The path of the descriptor's first locator with a URL; `path` keeps its
// value when there is none or the locators cannot be read.
void scan_locators(const Node& descriptor, std::optional<std::string>& path) {
  try {
    const auto locators = descriptor.locators();
    if (!locators) return;
    for (const auto& locator : *locators) {
      const auto url = locator ? locator->url() : std::nullopt;
      if (!url || url->empty()) continue;
      path = locator_url_to_path(*url);
      return;
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
}

void walk_chain(const NodePtr& component, ClipMedia& media) {
  NodePtr clip = find_source_clip(component);
  for (int examined = 0; examined < MAX_CHAIN_MOBS && clip; ++examined) {
    const NodePtr mob = clip->referenced_mob();
    if (!mob) return;
    if (!media.name) {
      auto name = mob->name();
      if (name && !name->empty()) media.name = std::move(name);
    }
    if (const NodePtr descriptor = mob->essence_descriptor()) {
      if (!media.file_mob_id && is_file_descriptor(*descriptor)) media.file_mob_id = mob->mob_id();
      scan_locators(*descriptor, media.path);
    }
    // The mob that holds the path still gave its name and id above; its own
    // slot (and any combiner there) lies beyond the media and is not read.
    if (media.path && !media.path->empty()) return;
    const NodePtr slot = lenient([&] { return clip->referenced_slot(); });
    if (!slot) return;
    const NodePtr segment = slot->segment();
    const auto channels = static_cast<int>(combiner_sources(segment).size());
    if (channels > media.n_channels) media.n_channels = channels;
    clip = find_source_clip(segment);
  }
}

}  // namespace

ClipMedia resolve_clip_media(const NodePtr& component) {
  ClipMedia media;
  // A broken chain ends the walk; what was found before it stands.
  try {
    walk_chain(component, media);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
  if (!media.name && media.path && !media.path->empty()) media.name = path_stem(*media.path);
  return media;
}

}  // namespace velmora::aaf_reader_internal
