// Internals of the AAF timeline readers, open to the library's own tests.
//
// The readers walk AAF objects through `Node`, a small view with exactly the
// reads they make. `aaf_nodes.cpp` backs it with the AAF object layer; the
// tests back it with hand-built objects, so that every rule of the walk can be
// shown on a fixture of a few objects.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/aaf_reader/aaf_reader.hpp"

namespace velmora::aaf_reader_internal {

using Auid = aaf::Auid;
using MobId = aaf::MobId;

class Node;
using NodePtr = std::shared_ptr<const Node>;
using NodeList = std::vector<NodePtr>;
struct SourceMemo;

// What a SourceClip references: the mob by its id (zero when absent) and the
// slot by its id (none when absent). Clips with equal keys lead along the
// same chain of mobs.
struct SourceKey {
  MobId mob{};
  std::optional<std::int64_t> slot{};
  friend bool operator==(const SourceKey&, const SourceKey&) = default;
};
struct SourceKeyHash {
  // Asked twice for every clip: the id's four words mixed, not its 32 bytes
  // one at a time.
  std::size_t operator()(const SourceKey& key) const {
    std::uint64_t words[4];
    std::memcpy(words, key.mob.bytes.data(), sizeof words);
    std::uint64_t h = key.slot ? static_cast<std::uint64_t>(*key.slot) : 0x5bd1e995ULL;
    for (const std::uint64_t w : words) h = (h ^ w) * 0x9e3779b97f4a7c15ULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// One AAF object as the readers see it. Every read returns nullopt / an empty
// pointer when the object does not hold the property, and throws aaf::Error
// when the file cannot give it (damaged data, a value of the wrong type).
class Node {
 public:
  virtual ~Node() = default;
  // The AAF class name, compared exactly ("SourceClip", "CompositionMob");
  // valid while the node lives. Asked several times of every component.
  virtual std::string_view class_name() const = 0;

  // Components and segments.
  virtual std::optional<std::int64_t> length() const { return std::nullopt; }
  // The data definition's name ("Sound", "Picture"), none when absent.
  virtual std::optional<std::string> media_kind() const { return std::nullopt; }
  // The lists are the node's own, valid while it lives: a component's are
  // asked for many times (its source clip, media, channels, gain, pan).
  virtual const std::optional<NodeList>& components() const { return no_list(); }      // Sequence
  virtual const std::optional<NodeList>& input_segments() const { return no_list(); }  // OperationGroup
  virtual const std::optional<NodeList>& choices() const { return no_list(); }         // EssenceGroup
  virtual const std::optional<NodeList>& scope_slots() const { return no_list(); }     // NestedScope
  // The components as the caller's own list, which the node no longer
  // keeps: a walk lets each component go once it has read it.
  virtual std::optional<NodeList> take_components() const { return components(); }
  virtual std::optional<std::int64_t> cut_point() const { return std::nullopt; }   // Transition
  // Selector: the segment it plays and the ones it holds in reserve.
  virtual NodePtr selected() const { return nullptr; }
  virtual const std::optional<NodeList>& alternates() const { return no_list(); }
  // The edit rate Media Composer states on a sequence of linked media whose
  // rate differs from the project's (its "_MIXMATCH_RATE_NUM" and
  // "_MIXMATCH_RATE_DENOM" attributes): the unit of that sequence's lengths
  // and of its clips' start times. None when the sequence states none.
  virtual std::optional<Rational> mixmatch_rate() const { return std::nullopt; }

  // SourceClip.
  virtual std::optional<std::int64_t> start_time() const { return std::nullopt; }
  virtual std::optional<std::int64_t> fade_in_length() const { return std::nullopt; }
  virtual std::optional<std::int64_t> fade_out_length() const { return std::nullopt; }
  // The mob it references; empty when the reference does not resolve.
  virtual NodePtr referenced_mob() const { return nullptr; }
  // The slot of that mob it references; empty when there is none.
  virtual NodePtr referenced_slot() const { return nullptr; }

  // Mobs (name also of slots).
  virtual std::optional<std::string> name() const { return std::nullopt; }
  virtual std::optional<MobId> mob_id() const { return std::nullopt; }
  virtual std::optional<Auid> usage_code() const { return std::nullopt; }
  virtual NodePtr essence_descriptor() const { return nullptr; }
  virtual NodeList slots() const { return {}; }

  // Slots.
  virtual NodePtr segment() const { return nullptr; }
  // The slot's PhysicalTrackNumber: in a master mob the channel of the
  // media the slot plays, in a composition the editor's track number.
  virtual std::optional<std::int64_t> physical_track_number() const { return std::nullopt; }
  // The exact value of the stored EditRate; none when absent or its
  // denominator is 0.
  virtual std::optional<Rational> edit_rate() const { return std::nullopt; }

  // Essence descriptors and locators.
  virtual std::optional<NodeList> locators() const { return std::nullopt; }
  // The channels a sound descriptor states (its Channels).
  virtual std::optional<std::int64_t> sound_channels() const { return std::nullopt; }
  virtual std::optional<std::string> url() const { return std::nullopt; }

  // OperationGroup: its definition, its parameters (empty when absent).
  virtual std::optional<Auid> operation_id() const { return std::nullopt; }
  virtual std::optional<std::string> operation_name() const { return std::nullopt; }
  virtual NodeList parameters() const { return {}; }
  // Parameter: the identifier of its definition (Amplitude, Pan...).
  virtual std::optional<Auid> parameter_id() const { return std::nullopt; }

  // ConstantValue: the value as the nearest double; VaryingValue: its control
  // points as (time, value) doubles, in stored order. Throw when a value is
  // not a number.
  virtual double constant_value() const;
  virtual std::vector<ClipKeyframe> control_points() const;
  // VaryingValue: the identifier and name of its interpolation definition.
  virtual std::optional<Auid> interpolation_id() const { return std::nullopt; }
  virtual std::optional<std::string> interpolation_name() const { return std::nullopt; }

  // The memo shared by the nodes of one reading of a file, and the key of
  // what this SourceClip references; none for nodes that share nothing (the
  // hand-built ones of the tests), which are then read afresh every time.
  virtual SourceMemo* memo() const { return nullptr; }
  virtual std::optional<SourceKey> source_key() const { return std::nullopt; }

  // The absent list.
  static const std::optional<NodeList>& no_list() {
    static const std::optional<NodeList> none;
    return none;
  }
};

// Runs `read` and gives its result, or the empty value of its type (nullopt,
// an empty pointer) when the file cannot give it (the AAF layer's errors):
// for the reads whose failure the readers pass over. Anything else (running
// out of memory, a programming error) still throws.
template <class F>
auto lenient(F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const aaf::Error&) {
    return decltype(read())();
  }
}

// One of a node's lists, or none when the file cannot give it; the list is
// the node's, not a copy.
inline const std::optional<NodeList>& lenient_list(const Node& node,
                                                   const std::optional<NodeList>& (Node::*read)() const) {
  try {
    return (node.*read)();
  } catch (const aaf::Error&) {
    return Node::no_list();
  }
}
// The elements of a list that may be absent.
inline const NodeList& elements(const std::optional<NodeList>& list) {
  static const NodeList none;
  return list ? *list : none;
}

// ---------------------------------------------------------------------------
// Identifiers the readers match on.
const Auid& usage_top_level();
const Auid& usage_sub_clip();
// Media Composer's clip-gain ratio parameter, a linear factor like Amplitude.
const Auid& avid_clip_gain_ratio();

// Class names of the sequence components that become clips.
inline constexpr std::array<std::string_view, 4> CLIP_TYPES = {"SourceClip", "OperationGroup", "Sequence",
                                                               "EssenceGroup"};
bool is_clip_type(const Node& component);

// Searches for a source clip look at most this many levels below their start.
inline constexpr int MAX_DEPTH = 6;
// A walk along mob references examines at most this many mobs.
inline constexpr int MAX_CHAIN_MOBS = 6;

// ---------------------------------------------------------------------------
// Lengths and rates.

// A component's length in edit units: 0 when absent; a negative length is a
// FatalInputError.
std::int64_t component_length(const Node& component);
// A slot's edit rate by the one rule of velmora::slot_edit_rate.
Rational slot_edit_rate(const Node& slot);

// ---------------------------------------------------------------------------
// Media resolution.

NodePtr find_source_clip(const NodePtr& component, int depth = 0);
// The files the inputs of an operation group draw on: per input the media
// path its chain reaches, else its file source mob, else the mob it
// references.
using ChannelSource = std::variant<std::string, MobId>;
std::set<ChannelSource> combiner_sources(const NodePtr& segment);
// The most files that the inputs of one operation group in `segment` (the
// group itself or one nested in its inputs) draw on; 1 when there is none.
int channel_files(const NodePtr& segment);

struct ClipMedia {
  SharedText name;
  SharedText path;
  SharedOptional<MobId> file_mob_id;
  SharedOptional<MediaKey> file_key;  // media_key(file_mob_id), shared as it is
  int n_channels = 1;
  // The channel of the media that the master mob's slot plays (its
  // PhysicalTrackNumber, as Media Composer, Premiere and Resolve number the
  // channels of a file across its streams); 0 when the chain passes no
  // master mob, the slot has no number or plays several channels.
  int channel = 0;
  // The channels the file mob's descriptor states (0: not stated).
  int media_channels = 0;
};
ClipMedia resolve_clip_media(const NodePtr& component);

// The name a path gives a clip: its file name without the last extension
// (leading dots do not start one).
std::string path_stem(std::string_view path);

// ---------------------------------------------------------------------------
// Clip gain and pan. A list is present when not empty. A curve is the
// group's varying value as its interpolation defines it, laid out as the
// points of straight lines from 0 (the group's start) to 1 (its end), the
// shape of a track envelope: its values at 0 and 1 and every point between.
struct ClipOps {
  std::optional<double> gain{};
  std::vector<ClipKeyframe> gain_points{};
  std::optional<double> pan{};
  std::vector<ClipKeyframe> pan_points{};
};
// Two gain stages in series: their product; none when neither has a gain.
inline std::optional<double> gain_product(std::optional<double> a, std::optional<double> b) {
  if (!a) return b;
  if (!b) return a;
  return *a * *b;
}

// What one gain or pan group's own parameters give (its inputs not read):
// Amplitude and the clip-gain ratio for gain, Pan for pan, selected by their
// definitions' identifiers; every other parameter is passed over.
ClipOps group_ops(const Node& group);
// `inner` seen through `outer`: constant gains multiply, the outer pan and
// the outer curves stand.
void combine_ops(ClipOps& outer, ClipOps inner);
// The gain and pan of a clip component and the groups nested in it.
ClipOps extract_ops(const NodePtr& component);

// A curve laid over a stretch of the timeline, positions in edit units (or
// in seconds, as long as the stretch and the clips cut from it agree).
struct TimelineCurve {
  Rational start;
  Rational length;
  std::vector<ClipKeyframe> points;  // positions 0..1 within the stretch
};
// The part of a curve under a clip at `start` of `length` edit units, as
// positions 0..1 within the clip: its value at the clip's start, every point
// strictly inside, its value at the clip's end. Linear between points, held
// before the first and after the last; empty for a clip of no length.
std::vector<ClipKeyframe> curve_under_clip(const TimelineCurve& curve, const Rational& start, const Rational& length);
// The product of two curves over the same clip, at every position of either.
std::vector<ClipKeyframe> multiply_curves(const std::vector<ClipKeyframe>& a, const std::vector<ClipKeyframe>& b);

// What a source clip plays through compositions it references (subclips,
// adjusted clips): the media offset their inner clips add, in seconds, and
// the gain of subclips, which plays with the clip: a constant, and the first
// subclip's gain curve over the time (in seconds) of the composition the
// clip references.
struct NestedSource {
  Rational offset;
  std::optional<double> gain;
  std::optional<TimelineCurve> gain_curve;
};
NestedSource nested_source(const NodePtr& source_clip);

// What the nodes of one reading of a file share. Clips along the same
// reference share their chain: a reel cut from long takes has dozens of
// clips per source chain, and each chain is followed once.
struct SourceMemo {
  // By whether channel files were counted along the way.
  std::array<std::unordered_map<SourceKey, ClipMedia, SourceKeyHash>, 2> chains;
  std::unordered_map<SourceKey, NestedSource, SourceKeyHash> nested;
  // The interpolations of the curves read that are none of the four the
  // reader knows (by name, or identifier when nameless): for the report.
  std::set<std::string> unknown_interpolations;
};

// ---------------------------------------------------------------------------
// Speed changes: Media Composer's "Motion Control" and "Audio Warp" groups
// around a clip, with their SpeedRatio (timeline length over media length).

// How a component's clip reads its media: the rate of its source start and
// inner lengths, and the speed when it is not the normal one.
struct Retime {
  Rational source_rate;
  std::optional<ClipSpeed> speed;
};
// `edit_rate` is the rate of the slot the component lies on.
Retime retime_of(const NodePtr& component, const Rational& edit_rate);
// Whether a group changes the speed of what it wraps.
bool is_speed_group(const Node& group);

// ---------------------------------------------------------------------------
// Sequence walk.

struct ClipFades {
  Rational fade_in;
  Rational fade_out;
};
ClipFades clip_fades(const NodePtr& component, const Rational& edit_rate);

// The sequence inside a component that holds one: the component itself, or
// the sequence at the end of a chain of one-input operation groups (a track
// pan or volume group around a track's sequence), with those groups from the
// outside in; empty when the component is a clip.
NodePtr nested_sequence(const NodePtr& component, NodeList& groups);

// The clips of a sequence at the start of its slot; `groups` are the
// operation groups around it, whose gain and pan every clip under them takes.
std::vector<TimelineClip> walk_sequence(const Node& sequence, const Rational& edit_rate, const NodeList& groups = {},
                                   std::size_t* muted_clips = nullptr);
// The clips a selector holds in reserve while it plays nothing (a filler):
// the clips the editor muted.
std::size_t muted_alternates(const Node& selector);

// The clip that a single clip component (not a sequence) gives at the start
// of its slot; the picture reader reads no gain, pan or fades for it.
TimelineClip lone_clip(const NodePtr& component, const Rational& edit_rate, bool with_ops_and_fades);

// ---------------------------------------------------------------------------
// Timeline and picture readers over the mobs of a file, in stored order.

// The composition the readers take: the first CompositionMob, preferring
// those with the usage Usage_TopLevel; empty when there is none.
NodePtr choose_composition(const NodeList& mobs);

std::vector<TimelineTrack> read_timeline(const NodeList& mobs);
NodeList scope_candidates(const NodePtr& segment);
std::vector<TimelineClip> read_video(const NodeList& mobs);
// The same of a chosen composition (none when there is none), so that a
// reader need not hold every mob of the file while it reads.
std::vector<TimelineTrack> composition_tracks(const NodePtr& composition, std::size_t* muted_clips = nullptr);
std::vector<TimelineClip> composition_video(const NodePtr& composition);

}  // namespace velmora::aaf_reader_internal
