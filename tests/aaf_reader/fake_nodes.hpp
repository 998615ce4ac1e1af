// Hand-built AAF objects for the reader's tests: each property a plain field,
// and any read can be made to fail by naming it in `broken`.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velmora/aaf_reader/internal.hpp"

namespace velmora::aaf_reader_internal::fake {

struct Fake;
using FakePtr = std::shared_ptr<Fake>;

struct Fake : Node {
  std::string cls;
  std::set<std::string> broken;  // reads that throw the AAF layer's error
  std::set<std::string> faulty;  // reads that throw a programming error

  // The components are given away when taken (as a file's node does), not
  // copied.
  bool gives_components = false;

  std::optional<std::int64_t> len, cut, start, fade_in, fade_out, phys, channels;
  std::optional<std::string> kind, name_, url_, op_name;
  mutable std::optional<NodeList> components_;
  std::optional<NodeList> inputs_, choices_, scope_slots_, locators_, alternates_;
  NodePtr mob_ref, slot_ref, descriptor, segment_, selected_;
  std::optional<Rational> mixmatch;
  std::optional<MobId> id;
  std::optional<Auid> usage, op_id, param_def, interpolation;
  NodeList slots_, params;
  std::optional<Rational> rate;
  std::optional<double> value;
  std::vector<ClipKeyframe> points;

  explicit Fake(std::string class_name) : cls(std::move(class_name)) {}

  void check(const char* what) const {
    if (broken.count(what)) throw aaf::Error(std::string("cannot read ") + what);
    if (faulty.count(what)) throw std::logic_error(std::string("fault reading ") + what);
  }
  std::string_view class_name() const override { return cls; }
  std::optional<std::int64_t> length() const override { return check("length"), len; }
  std::optional<std::string> media_kind() const override { return check("kind"), kind; }
  const std::optional<NodeList>& components() const override { return check("components"), components_; }
  const std::optional<NodeList>& input_segments() const override { return check("inputs"), inputs_; }
  std::optional<NodeList> take_components() const override {
    if (!gives_components) return Node::take_components();
    check("components");
    return std::exchange(components_, std::nullopt);
  }
  const std::optional<NodeList>& choices() const override { return check("choices"), choices_; }
  const std::optional<NodeList>& scope_slots() const override { return check("scope_slots"), scope_slots_; }
  std::optional<std::int64_t> cut_point() const override { return check("cut"), cut; }
  NodePtr selected() const override { return check("selected"), selected_; }
  const std::optional<NodeList>& alternates() const override { return check("alternates"), alternates_; }
  std::optional<Rational> mixmatch_rate() const override { return check("mixmatch"), mixmatch; }
  std::optional<std::int64_t> physical_track_number() const override { return check("phys"), phys; }
  std::optional<std::int64_t> sound_channels() const override { return check("channels"), channels; }
  std::optional<std::int64_t> start_time() const override { return check("start"), start; }
  std::optional<std::int64_t> fade_in_length() const override { return check("fade_in"), fade_in; }
  std::optional<std::int64_t> fade_out_length() const override { return check("fade_out"), fade_out; }
  NodePtr referenced_mob() const override { return check("mob"), mob_ref; }
  NodePtr referenced_slot() const override { return check("slot"), slot_ref; }
  std::optional<std::string> name() const override { return check("name"), name_; }
  std::optional<MobId> mob_id() const override { return check("id"), id; }
  std::optional<Auid> usage_code() const override { return check("usage"), usage; }
  NodePtr essence_descriptor() const override { return check("descriptor"), descriptor; }
  NodeList slots() const override { return check("slots"), slots_; }
  NodePtr segment() const override { return check("segment"), segment_; }
  std::optional<Rational> edit_rate() const override { return check("rate"), rate; }
  std::optional<NodeList> locators() const override { return check("locators"), locators_; }
  std::optional<std::string> url() const override { return check("url"), url_; }
  std::optional<Auid> operation_id() const override { return check("op_id"), op_id; }
  std::optional<std::string> operation_name() const override { return check("op_name"), op_name; }
  NodeList parameters() const override { return check("params"), params; }
  std::optional<Auid> parameter_id() const override { return check("param_def"), param_def; }
  double constant_value() const override {
    check("value");
    if (!value) return Node::constant_value();
    return *value;
  }
  std::vector<ClipKeyframe> control_points() const override { return check("points"), points; }
  std::optional<Auid> interpolation_id() const override { return check("interpolation"), interpolation; }
};

inline FakePtr make(std::string cls) { return std::make_shared<Fake>(std::move(cls)); }

inline MobId mob_id(std::uint8_t tag) {
  MobId id{};
  id.bytes[31] = tag;
  return id;
}

// Components.
inline FakePtr filler(std::int64_t len) {
  auto f = make("Filler");
  f->len = len;
  return f;
}
inline FakePtr transition(std::int64_t len, std::optional<std::int64_t> cut = std::nullopt) {
  auto t = make("Transition");
  t->len = len;
  t->cut = cut;
  return t;
}
inline FakePtr source_clip(std::int64_t len, std::optional<std::int64_t> start = std::nullopt,
                           NodePtr mob = nullptr, NodePtr slot = nullptr) {
  auto c = make("SourceClip");
  c->len = len;
  c->start = start;
  c->mob_ref = std::move(mob);
  c->slot_ref = std::move(slot);
  return c;
}
inline FakePtr sequence(NodeList components, std::optional<std::string> kind = std::nullopt) {
  auto s = make("Sequence");
  s->components_ = std::move(components);
  s->kind = std::move(kind);
  return s;
}
inline FakePtr op_group(std::optional<Auid> op, std::optional<std::string> op_name, NodeList params, NodeList inputs,
                        std::optional<std::int64_t> len = std::nullopt) {
  auto g = make("OperationGroup");
  g->op_id = op;
  g->op_name = std::move(op_name);
  g->params = std::move(params);
  g->inputs_ = std::move(inputs);
  g->len = len;
  return g;
}
// Parameters, by default of the Amplitude definition.
inline FakePtr constant(double v, std::optional<Auid> definition = P_AMPLITUDE) {
  auto c = make("ConstantValue");
  c->value = v;
  c->param_def = definition;
  return c;
}
inline FakePtr varying(std::vector<ClipKeyframe> pts, std::optional<Auid> definition = P_AMPLITUDE,
                       std::optional<Auid> interpolation = INTERP_LINEAR) {
  auto v = make("VaryingValue");
  v->points = std::move(pts);
  v->param_def = definition;
  v->interpolation = interpolation;
  return v;
}

// Mobs and what hangs from them.
inline FakePtr locator(std::optional<std::string> url) {
  auto l = make("NetworkLocator");
  l->url_ = std::move(url);
  return l;
}
inline FakePtr descriptor(std::string cls, NodeList locators) {
  auto d = make(std::move(cls));
  d->locators_ = std::move(locators);
  return d;
}
inline FakePtr slot(NodePtr segment, std::optional<Rational> rate = std::nullopt,
                    std::optional<std::string> name = std::nullopt, std::string cls = "TimelineMobSlot") {
  auto s = make(std::move(cls));
  s->segment_ = std::move(segment);
  s->rate = std::move(rate);
  s->name_ = std::move(name);
  return s;
}
inline FakePtr mob(std::string cls, std::optional<std::string> name, std::optional<MobId> id = std::nullopt,
                   NodePtr desc = nullptr, NodeList slots = {}) {
  auto m = make(std::move(cls));
  m->name_ = std::move(name);
  m->id = id;
  m->descriptor = std::move(desc);
  m->slots_ = std::move(slots);
  return m;
}

}  // namespace velmora::aaf_reader_internal::fake
