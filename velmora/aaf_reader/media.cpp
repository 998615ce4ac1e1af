// Clip media: from a clip component along its chain of mob references
// (composition clip -> master mob -> file source mob -> tape or import source
// mob) to the clip's name, media path, file mob id and channel-file count.

#include <algorithm>

#include "velmora/aaf_reader/internal.hpp"

namespace velmora::aaf_reader_internal {

double Node::constant_value() const { throw aaf::Error("The AAF value is not a number."); }
std::vector<ClipKeyframe> Node::control_points() const { throw aaf::Error("The AAF value has no control points."); }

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
  if (auto found = search(lenient_list(*component, &Node::input_segments))) return found;
  if (auto found = search(lenient_list(*component, &Node::components))) return found;
  // Any failure among the choices gives none.
  return lenient([&] { return search(component->choices()); });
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

int channel_files(const NodePtr& segment, int depth);

bool is_file_descriptor(const Node& descriptor) {
  const auto cls = descriptor.class_name();
  return cls != "TapeDescriptor" && cls != "ImportDescriptor";
}

// The path of the descriptor's first locator with a URL; `path` keeps its
// value when there is none or the locators cannot be read.
void scan_locators(const Node& descriptor, SharedText& path) {
  const auto url = lenient([&]() -> std::optional<std::string> {
    for (const auto& locator : descriptor.locators().value_or(NodeList{})) {
      auto found = locator ? locator->url() : std::nullopt;
      if (found && !found->empty()) return found;
    }
    return std::nullopt;
  });
  if (url) path = locator_url_to_path(*url);
}

// The channels a file source mob says its media has: its descriptor's
// Channels, else its sound slots when it has one for each channel (Media
// Composer and Premiere give a file mob a slot per channel); 0 when neither
// tells.
int stated_channels(const Node& mob, const Node& descriptor) {
  if (const auto channels = lenient([&] { return descriptor.sound_channels(); }); channels && *channels > 0) {
    return static_cast<int>(std::min<std::int64_t>(*channels, 1 << 16));
  }
  int sound_slots = 0;
  for (const auto& slot : lenient([&] { return mob.slots(); })) {
    const NodePtr segment = slot ? lenient([&] { return slot->segment(); }) : nullptr;
    const auto kind = segment ? lenient([&] { return segment->media_kind(); }) : std::nullopt;
    if (kind == "Sound" || kind == "sound") ++sound_slots;
  }
  return sound_slots > 1 ? sound_slots : 0;
}

// Whether a segment plays several inputs side by side (a channel combiner).
bool plays_several(const Node& segment) {
  if (segment.class_name() != "OperationGroup") return false;
  const auto& inputs = lenient_list(segment, &Node::input_segments);
  return inputs && inputs->size() > 1;
}

// From a source clip along its mob references to the media: the first mob
// name, the file source mob, the path of a locator. A chain that breaks
// throws, after `media` took what was found before the break.
void follow_chain(NodePtr clip, ClipMedia& media, bool count_channels) {
  bool master_seen = false;
  for (int examined = 0; examined < MAX_CHAIN_MOBS && clip; ++examined) {
    const NodePtr mob = clip->referenced_mob();
    if (!mob) return;
    if (!media.name) {
      auto name = mob->name();
      if (name && !name->empty()) media.name = std::move(name);
    }
    if (const NodePtr descriptor = mob->essence_descriptor()) {
      if (!media.file_mob_id && is_file_descriptor(*descriptor)) {
        media.file_mob_id = mob->mob_id();
        if (media.file_mob_id) media.file_key = media_key(*media.file_mob_id);
        media.media_channels = stated_channels(*mob, *descriptor);
      }
      scan_locators(*descriptor, media.path);
    }
    // The mob that holds the path still gave its name and id above; its own
    // slot (and any combiner there) lies beyond the media and is not read.
    if (media.path && !media.path->empty()) return;
    const NodePtr slot = lenient([&] { return clip->referenced_slot(); });
    if (!slot) return;
    const NodePtr segment = slot->segment();
    // The master mob's slot is the channel of the media the clip plays; the
    // editors number a file's channels there, across all its streams (a
    // movie's stereo stream and its 5.1 stream are channels 1-2 and 3-8).
    if (!master_seen && mob->class_name() == "MasterMob") {
      master_seen = true;
      const auto number = lenient([&] { return slot->physical_track_number(); });
      if (number && *number > 0 && *number <= (1 << 16) && !(segment && plays_several(*segment))) {
        media.channel = static_cast<int>(*number);
      }
    }
    if (count_channels) media.n_channels = std::max(media.n_channels, channel_files(segment));
    clip = find_source_clip(segment);
  }
}

// The memo of a clip's file and the key of what the clip references, when
// its file's reads are shared.
struct Shared {
  SourceMemo& memo;
  SourceKey key;
};
std::optional<Shared> shared(const NodePtr& clip) {
  SourceMemo* memo = clip ? clip->memo() : nullptr;
  if (!memo) return std::nullopt;
  auto key = lenient([&] { return clip->source_key(); });
  if (!key) return std::nullopt;
  return Shared{*memo, std::move(*key)};
}

// The entry of `key` in `table`, made by `make` the first time.
template <class Table, class Make>
const typename Table::mapped_type& remembered(Table& table, const SourceKey& key, Make make) {
  auto it = table.find(key);
  if (it == table.end()) it = table.emplace(key, make()).first;
  return it->second;
}

void walk_chain(const NodePtr& component, ClipMedia& media, bool count_channels) {
  // Pro Tools and Media Composer put the channel combiner of a multi-mono
  // clip on the timeline itself, Resolve in the master mob's slot.
  if (count_channels) media.n_channels = std::max(media.n_channels, channel_files(component));
  const NodePtr clip = find_source_clip(component);
  const auto memo = shared(clip);
  if (!memo) return follow_chain(clip, media, count_channels);
  // Every caller starts with nothing found and keeps what a broken chain
  // gave before its break, so a chain's result, broken or not, is the same
  // for every clip along it.
  const ClipMedia& found = remembered(memo->memo.chains[count_channels ? 1 : 0], memo->key, [&] {
    ClipMedia chain;
    lenient([&] {
      follow_chain(clip, chain, count_channels);
      return true;
    });
    return chain;
  });
  media.name = found.name;
  media.path = found.path;
  media.file_mob_id = found.file_mob_id;
  media.file_key = found.file_key;
  media.n_channels = std::max(media.n_channels, found.n_channels);
  media.channel = found.channel;
  media.media_channels = found.media_channels;
}

// The file one channel of a combiner comes from: the media path its chain
// reaches (Resolve gives each channel of one 5.1 file a file mob of its
// own), else its file source mob, else the mob it references.
std::optional<ChannelSource> channel_source(const NodePtr& input) {
  ClipMedia media;
  // A chain that breaks gives what was found before the break.
  lenient([&] {
    walk_chain(input, media, false);
    return true;
  });
  if (media.path && !media.path->empty()) return ChannelSource(*media.path);
  if (media.file_mob_id) return ChannelSource(*media.file_mob_id);
  const auto clip = find_source_clip(input);
  const auto mob = clip ? clip->referenced_mob() : nullptr;
  const auto id = mob ? mob->mob_id() : std::nullopt;
  if (!id) return std::nullopt;
  return ChannelSource(*id);
}

std::set<ChannelSource> sources_of(const NodeList& inputs) {
  std::set<ChannelSource> files;
  for (const auto& input : inputs) {
    // Two channels of one file (a stereo WAV's slots 1 and 2) count once.
    if (const auto id = lenient([&] { return channel_source(input); })) files.insert(*id);
  }
  return files;
}

int channel_files(const NodePtr& segment, int depth) {
  if (!segment || depth > MAX_DEPTH || segment->class_name() != "OperationGroup") return 1;
  const NodeList& inputs = elements(lenient_list(*segment, &Node::input_segments));
  // A group of one input (a gain or pan around a clip) draws on one file at
  // most; only a combiner of several is asked for its files.
  int most = inputs.size() < 2 ? 1 : std::max(1, static_cast<int>(sources_of(inputs).size()));
  for (const auto& input : inputs) most = std::max(most, channel_files(input, depth + 1));
  return most;
}

}  // namespace

std::set<ChannelSource> combiner_sources(const NodePtr& segment) {
  if (!segment || segment->class_name() != "OperationGroup") return {};
  const auto& inputs = lenient_list(*segment, &Node::input_segments);
  if (!inputs) return {};
  return sources_of(*inputs);
}

int channel_files(const NodePtr& segment) { return channel_files(segment, 0); }

namespace {

NestedSource follow_nested(const NodePtr& source_clip) {
  NestedSource out;
  // A broken reference ends the walk; what was found before it stands.
  lenient([&] {
    NodePtr clip = source_clip;
    for (int examined = 0; examined < MAX_CHAIN_MOBS && clip; ++examined) {
      const NodePtr mob = clip->referenced_mob();
      if (!mob || mob->class_name() != "CompositionMob") break;
      const NodePtr slot = clip->referenced_slot();
      const NodePtr segment = slot ? slot->segment() : nullptr;
      // A composition that holds a sequence is an edit, not one clip: which
      // of its clips plays depends on the position, which is not followed.
      if (!segment || segment->class_name() == "Sequence") break;
      const NodePtr inner = find_source_clip(segment);
      if (!inner) break;
      const Rational rate = slot_edit_rate(*slot);
      // A subclip's own gain plays with it. An adjusted clip's gain is heard
      // only when the master clip plays in a bin, not on the timeline.
      if (mob->usage_code() == usage_sub_clip()) {
        ClipOps ops = extract_ops(segment);
        out.gain = gain_product(out.gain, ops.gain);
        // The curve spans the subclip; the clip's window on the composition
        // it references lies `offset` before this subclip's time.
        if (!out.gain_curve && !ops.gain_points.empty()) {
          out.gain_curve = TimelineCurve{-out.offset, Rational(component_length(*segment)) / rate,
                                         std::move(ops.gain_points)};
        }
      }
      out.offset += Rational(inner->start_time().value_or(0)) / rate;
      clip = inner;
    }
    return true;
  });
  return out;
}

}  // namespace

NestedSource nested_source(const NodePtr& source_clip) {
  // What a clip plays through depends only on what it references.
  const auto memo = shared(source_clip);
  if (!memo) return follow_nested(source_clip);
  return remembered(memo->memo.nested, memo->key, [&] { return follow_nested(source_clip); });
}

ClipMedia resolve_clip_media(const NodePtr& component) {
  ClipMedia media;
  // A broken chain ends the walk; what was found before it stands.
  lenient([&] { walk_chain(component, media, true); });
  if (!media.name && media.path && !media.path->empty()) media.name = path_stem(*media.path);
  return media;
}

}  // namespace velmora::aaf_reader_internal
