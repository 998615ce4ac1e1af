// The readers' object view backed by the AAF object layer, and the entry
// points that open a file.

#include <memory>
#include <new>
#include <unordered_map>
#include <utility>

#include "velmora/aaf_reader/aaf_reader.hpp"
#include "velmora/aaf_reader/internal.hpp"

namespace velmora {
namespace aaf_reader_internal {
namespace {

// A stored number as the nearest double: a rational (the rule for AAF
// parameter values) or an integer.
double to_number(const std::optional<aaf::Value>& value) {
  if (value) {
    if (const auto* r = value->get_if<aaf::StoredRational>()) {
      const std::optional<Rational> exact = from_aaf_rational(*r);
      if (!exact) throw aaf::Error("An AAF value has a zero denominator.");
      return exact->to_double();
    }
    if (const auto* i = value->get_if<std::int64_t>()) return static_cast<double>(*i);
  }
  throw aaf::Error("An AAF value is not a number.");
}

// What an operation group reads of its definition.
struct OperationDef {
  std::optional<Auid> id;
  std::optional<std::string> name;
};

// The memory of a reading's nodes. A sequence walk makes a node for every
// component of a track and lets each go once past it, thousands per track:
// a node let go is kept here for the next, which then costs no trip through
// malloc and lands in memory still in the cache. Every node is one size.
class NodePool {
 public:
  NodePool() = default;
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  ~NodePool() {
    while (free_) ::operator delete(std::exchange(free_, free_->next));
  }

  void* take(std::size_t bytes) {
    if (block_ == 0) block_ = bytes;
    if (bytes != block_ || !free_) return ::operator new(bytes);
    return std::exchange(free_, free_->next);
  }
  void give(void* block, std::size_t bytes) noexcept {
    if (bytes != block_) {
      ::operator delete(block);
      return;
    }
    free_ = ::new (block) Free{free_};
  }

 private:
  struct Free {
    Free* next;
  };
  std::size_t block_ = 0;  // the size kept: the first asked for
  Free* free_ = nullptr;
};

template <class T>
struct PoolAllocator {
  using value_type = T;
  NodePool* pool;

  explicit PoolAllocator(NodePool& p) : pool(&p) {}
  template <class U>
  PoolAllocator(const PoolAllocator<U>& other) : pool(other.pool) {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) {
    if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
    return static_cast<T*>(pool->take(sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n != 1) {
      ::operator delete(p);
      return;
    }
    pool->give(p, sizeof(T));
  }
  template <class U>
  friend bool operator==(const PoolAllocator& a, const PoolAllocator<U>& b) {
    return a.pool == b.pool;
  }
};

// One reading of a file: the nodes made for it share its memo. Definitions
// are found by the key the groups hold, so that each is loaded once rather
// than once for every gain or pan group that names it.
struct Reading {
  const aaf::File& file;
  // First, so that it goes last: the memo below holds nodes.
  NodePool pool{};
  SourceMemo memo{};
  std::unordered_map<Auid, OperationDef> operations{};
};

class AafNode final : public Node {
 public:
  AafNode(Reading& reading, aaf::Object object)
      : reading_(&reading), object_(std::move(object)), class_name_(object_.class_name()) {}

  static NodePtr wrap(Reading& reading, aaf::Object object) {
    if (!object) return nullptr;
    return std::allocate_shared<AafNode>(PoolAllocator<AafNode>(reading.pool), reading, std::move(object));
  }

  const aaf::Object& object() const { return object_; }

  std::string_view class_name() const override { return class_name_; }
  std::optional<std::int64_t> length() const override { return object_.get<std::int64_t>("Length"); }
  std::optional<std::string> media_kind() const override { return object_.media_kind(); }
  // Each list is made once, when first asked for.
  const std::optional<NodeList>& components() const override { return once(components_, "Components"); }
  const std::optional<NodeList>& input_segments() const override { return once(inputs_, "InputSegments"); }
  std::optional<NodeList> take_components() const override {
    if (!components_) return list("Components");
    std::optional<NodeList> taken = std::move(*components_);
    components_.reset();
    return taken;
  }
  const std::optional<NodeList>& choices() const override { return once(choices_, "Choices"); }
  const std::optional<NodeList>& scope_slots() const override { return once(scope_slots_, "Slots"); }
  std::optional<std::int64_t> cut_point() const override { return object_.get<std::int64_t>("CutPoint"); }
  NodePtr selected() const override { return wrap(*reading_, object_.object("Selected")); }
  const std::optional<NodeList>& alternates() const override { return once(alternates_, "Alternates"); }
  std::optional<Rational> mixmatch_rate() const override {
    if (!object_.has("ComponentAttributeList")) return std::nullopt;
    const auto part = [&](std::string_view name) -> std::optional<std::int64_t> {
      const std::optional<aaf::Value> value = object_.tagged_value("ComponentAttributeList", name);
      const std::int64_t* number = value ? value->get_if<std::int64_t>() : nullptr;
      return number ? std::optional<std::int64_t>(*number) : std::nullopt;
    };
    const auto num = part("_MIXMATCH_RATE_NUM");
    const auto den = part("_MIXMATCH_RATE_DENOM");
    if (!num || !den || *num <= 0 || *den <= 0) return std::nullopt;
    return Rational(*num) / Rational(*den);
  }
  std::optional<std::int64_t> start_time() const override { return object_.get<std::int64_t>("StartTime"); }
  std::optional<std::int64_t> fade_in_length() const override { return object_.get<std::int64_t>("FadeInLength"); }
  std::optional<std::int64_t> fade_out_length() const override {
    return object_.get<std::int64_t>("FadeOutLength");
  }

  NodePtr referenced_mob() const override { return wrap(*reading_, source_mob()); }
  NodePtr referenced_slot() const override {
    const aaf::Object mob = source_mob();
    const auto slot_id = object_.get<std::int64_t>("SourceMobSlotID");
    if (!mob || !slot_id) return nullptr;
    for (const aaf::Object& slot : mob.objects("Slots")) {
      if (slot && slot.get<std::int64_t>("SlotID") == slot_id) return wrap(*reading_, slot);
    }
    return nullptr;
  }

  std::optional<std::string> name() const override {
    return object_.get<std::string>(object_.is_a("MobSlot") ? "SlotName" : "Name");
  }
  std::optional<MobId> mob_id() const override { return object_.get<aaf::MobId>("MobID"); }
  std::optional<Auid> usage_code() const override { return object_.get<aaf::Auid>("UsageCode"); }
  NodePtr essence_descriptor() const override { return wrap(*reading_, object_.object("EssenceDescription")); }
  NodeList slots() const override { return list("Slots").value_or(NodeList{}); }

  NodePtr segment() const override { return wrap(*reading_, object_.object("Segment")); }
  std::optional<std::int64_t> physical_track_number() const override {
    return object_.get<std::int64_t>("PhysicalTrackNumber");
  }
  std::optional<Rational> edit_rate() const override {
    const auto rate = object_.get<aaf::StoredRational>("EditRate");
    return rate ? from_aaf_rational(*rate) : std::nullopt;
  }

  std::optional<NodeList> locators() const override { return list("Locator"); }
  std::optional<std::int64_t> sound_channels() const override { return object_.get<std::int64_t>("Channels"); }
  std::optional<std::string> url() const override { return object_.get<std::string>("URLString"); }

  std::optional<Auid> operation_id() const override {
    if (const OperationDef* known = operation()) return known->id;
    const aaf::Object definition = object_.object("Operation");
    return definition ? definition.get<aaf::Auid>("Identification") : std::nullopt;
  }
  std::optional<std::string> operation_name() const override {
    if (const OperationDef* known = operation()) return known->name;
    const aaf::Object definition = object_.object("Operation");
    return definition ? definition.get<std::string>("Name") : std::nullopt;
  }
  NodeList parameters() const override { return list("Parameters").value_or(NodeList{}); }
  std::optional<Auid> parameter_id() const override { return object_.get<aaf::Auid>("Definition"); }

  double constant_value() const override { return to_number(object_.value("Value")); }
  std::vector<ClipKeyframe> control_points() const override {
    std::vector<ClipKeyframe> points;
    for (const aaf::Object& point : object_.objects("PointList")) {
      if (!point) throw aaf::Error("An AAF control point is missing.");
      points.push_back({to_number(point.value("Time")), to_number(point.value("Value"))});
    }
    return points;
  }
  std::optional<Auid> interpolation_id() const override {
    const aaf::Object definition = object_.object("Interpolation");
    return definition ? definition.get<aaf::Auid>("Identification") : std::nullopt;
  }
  std::optional<std::string> interpolation_name() const override {
    const aaf::Object definition = object_.object("Interpolation");
    return definition ? definition.get<std::string>("Name") : std::nullopt;
  }

  SourceMemo* memo() const override { return &reading_->memo; }
  // Asked for the clip's media and again for what it plays through.
  std::optional<SourceKey> source_key() const override {
    if (!source_key_) {
      const auto id = object_.get<aaf::MobId>("SourceID");
      source_key_ = SourceKey{id.value_or(MobId{}), object_.get<std::int64_t>("SourceMobSlotID")};
    }
    return source_key_;
  }

 private:
  // A list once read (nullopt inside when the object has none).
  using ListOnce = std::optional<std::optional<NodeList>>;
  const std::optional<NodeList>& once(ListOnce& made, std::string_view property) const {
    if (!made) made = list(property);
    return *made;
  }
  std::optional<NodeList> list(std::string_view property) const {
    if (!object_.has(property)) return std::nullopt;
    NodeList nodes;
    for (const aaf::Object& child : object_.objects(property)) nodes.push_back(wrap(*reading_, child));
    return nodes;
  }
  // The definition of an operation group, remembered by its key; null when
  // it cannot be remembered (no key, or a read that failed), and the caller
  // then reads it afresh, with the errors that brings.
  const OperationDef* operation() const {
    try {
      const auto key = object_.get<aaf::Auid>("Operation");
      if (!key) return nullptr;
      auto& known = reading_->operations;
      if (const auto it = known.find(*key); it != known.end()) return &it->second;
      OperationDef made;
      if (const aaf::Object definition = object_.object("Operation")) {
        made.id = definition.get<aaf::Auid>("Identification");
        made.name = definition.get<std::string>("Name");
      }
      return &known.emplace(*key, std::move(made)).first->second;
    } catch (const aaf::Error&) {
      return nullptr;
    }
  }
  // The mob a SourceClip references; a zero SourceID ends a chain.
  aaf::Object source_mob() const {
    const auto id = object_.get<aaf::MobId>("SourceID");
    if (!id || id->is_zero()) return {};
    return reading_->file.mob(*id);
  }

  Reading* reading_;
  aaf::Object object_;
  std::string class_name_;
  mutable std::optional<SourceKey> source_key_;
  mutable ListOnce components_;
  mutable ListOnce inputs_;
  mutable ListOnce choices_;
  mutable ListOnce scope_slots_;
  mutable ListOnce alternates_;
};

// The composition alone: the other mobs are reached through it, each one
// let go once the chain it lies on is known (a reel has thousands, and only
// the compositions among them are wrapped to be chosen from).
NodePtr file_composition(Reading& reading) {
  NodeList compositions;
  for (const aaf::Object& mob : reading.file.mobs()) {
    if (mob && mob.class_name() == "CompositionMob") compositions.push_back(AafNode::wrap(reading, mob));
  }
  return choose_composition(compositions);
}

}  // namespace
}  // namespace aaf_reader_internal

aaf::Object choose_composition(const aaf::File& file) {
  return at_boundary([&] {
    aaf_reader_internal::Reading reading{file};
    const auto chosen = aaf_reader_internal::file_composition(reading);
    if (!chosen) return aaf::Object();
    return static_cast<const aaf_reader_internal::AafNode&>(*chosen).object();
  });
}

MediaKey media_key(const aaf::MobId& file_mob) { return MediaKey{file_mob.bytes}; }

std::vector<TimelineTrack> read_aaf_timeline(const aaf::File& file, std::vector<std::string>* notes) {
  return read_aaf_timeline_details(file, notes).tracks;
}

AafTimeline read_aaf_timeline_details(const aaf::File& file, std::vector<std::string>* notes) {
  return at_boundary([&] {
    AafTimeline out;
    std::set<std::string> unknown_interpolations;
    {
      aaf_reader_internal::Reading reading{file};
      out.tracks =
          aaf_reader_internal::composition_tracks(aaf_reader_internal::file_composition(reading), &out.muted_clips);
      unknown_interpolations = std::move(reading.memo.unknown_interpolations);
    }
    if (!unknown_interpolations.empty() && notes) {
      std::string names;
      for (const std::string& name : unknown_interpolations) {
        names += (names.empty() ? "'" : ", '") + printable(name) + "'";
      }
      notes->push_back("NOTE: gain or pan curves interpolated as " + names +
                       ", which this import does not know, were read as straight lines between their points.");
    }
    if (const std::size_t dropped = drop_impossible_clips(out.tracks); dropped > 0 && notes) {
      notes->push_back(impossible_clips_note(dropped, file.path()));
    }
    // The last identification is the product that wrote the file last.
    try {
      const std::vector<aaf::Object> idents = file.header().objects("IdentificationList");
      for (auto it = idents.rbegin(); it != idents.rend() && out.producer.empty(); ++it) {
        if (*it) out.producer = it->get_or<std::string>("ProductName", "");
      }
    } catch (const aaf::Error&) {
      // A file that names no producer is read all the same.
    }
    return out;
  });
}

std::vector<TimelineClip> read_aaf_video(const aaf::File& file) {
  return at_boundary([&] {
    aaf_reader_internal::Reading reading{file};
    std::vector<TimelineClip> clips =
        aaf_reader_internal::composition_video(aaf_reader_internal::file_composition(reading));
    std::erase_if(clips, [](const TimelineClip& clip) { return !clip_times_possible(clip); });
    return clips;
  });
}

std::vector<TimelineTrack> read_aaf_timeline(const std::filesystem::path& aaf_path, std::vector<std::string>* notes) {
  return at_boundary([&] { return read_aaf_timeline(aaf::File::open(aaf_path), notes); });
}

std::vector<TimelineClip> read_aaf_video(const std::filesystem::path& aaf_path) {
  return at_boundary([&] { return read_aaf_video(aaf::File::open(aaf_path)); });
}

}  // namespace velmora
