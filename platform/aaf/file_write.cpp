// Saving a new file: the fields the library owns, the MetaDictionary that
// declares what the file uses, and the objects as compound-file storages.
#include <algorithm>
#include <array>
#include <random>
#include <deque>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/aaf/impl.hpp"
#include "platform/aaf/stored.hpp"
#include "platform/aaf/values.hpp"
#include "platform/fs/fs.hpp"

namespace velmora::aaf::internal {

namespace {

// The classes whose objects the library completes, in the order of C.
enum class C : unsigned { component, edge_code, event, mob, mob_slot, operation_group, sequence, source_clip, source_reference, timecode, timecode_stream, timeline_mob_slot, transition, varying_value };
constexpr const char* kCompleted[] = {"Component", "EdgeCode", "Event", "Mob", "MobSlot", "OperationGroup", "Sequence", "SourceClip", "SourceReference", "Timecode", "TimecodeStream", "TimelineMobSlot", "Transition", "VaryingValue"};

// Header class ids by sector size, as every observed producer writes them.
const Auid kHeaderClsid4096 = ids::from_text("0d010201-0200-0000-060e-2b3403020101");
const Auid kHeaderClsid512 = ids::from_text("42464141-000d-4d4f-060e-2b34010101ff");

constexpr std::uint16_t kSlotId = 0x4801, kSlotName = 0x4802;
constexpr std::uint16_t kOrigin = 0x4B02, kDataDefinition = 0x0201, kLength = 0x0202, kComponents = 0x1001;
constexpr std::uint16_t kSourceId = 0x1101, kSourceSlotId = 0x1102, kStartTime = 0x1201;
constexpr std::uint16_t kObjClass = 0x0101, kSlots = 0x4403, kPointList = 0x4E02;

std::int64_t read_int(std::span<const std::uint8_t> raw) {
  std::uint64_t v = 0;
  for (std::size_t i = raw.size(); i-- > 0;) v = (v << 8) | raw[i];
  if (!raw.empty() && raw.size() < 8 && (raw.back() & 0x80)) v |= ~std::uint64_t{0} << (8 * raw.size());
  return static_cast<std::int64_t>(v);
}

// Nodes reachable from `start`, parents before children; each is shown to
// `visit` as it is listed, before its children are looked for (so that it
// may add properties that hold none), while it is still in the cache.
template <class Visit>
void walk(Node* start, std::vector<Node*>& out, Visit&& visit) {
  std::vector<Node*> stack{start};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    out.push_back(n);
    visit(n);
    for (auto p = n->props.rbegin(); p != n->props.rend(); ++p)
      for (auto c = p->children().rbegin(); c != p->children().rend(); ++c) stack.push_back(*c);
  }
}
void walk(Node* start, std::vector<Node*>& out) {
  walk(start, out, [](Node*) {});
}

const char* type_class_name(Kind kind) {
  switch (kind) {
    case Kind::integer: return "TypeDefinitionInteger";
    case Kind::enumeration: return "TypeDefinitionEnumeration";
    case Kind::ext_enumeration: return "TypeDefinitionExtendibleEnumeration";
    case Kind::record: return "TypeDefinitionRecord";
    case Kind::fixed_array: return "TypeDefinitionFixedArray";
    case Kind::varying_array: return "TypeDefinitionVariableArray";
    case Kind::set: return "TypeDefinitionSet";
    case Kind::rename: return "TypeDefinitionRename";
    case Kind::string: return "TypeDefinitionString";
    case Kind::character: return "TypeDefinitionCharacter";
    case Kind::strong_ref: return "TypeDefinitionStrongObjectReference";
    case Kind::weak_ref: return "TypeDefinitionWeakObjectReference";
    case Kind::indirect: return "TypeDefinitionIndirect";
    case Kind::opaque: return "TypeDefinitionOpaque";
    case Kind::stream: return "TypeDefinitionStream";
  }
  return "TypeDefinitionOpaque";
}

void store_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

void append_u16(Bytes& out, std::uint16_t v) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  out.insert(out.end(), bytes, bytes + 2);
}

// "{1f}": the hexadecimal index that names an element's storage.
void append_index(std::string& name, std::uint32_t i) {
  char hex[10];
  char* end = hex + sizeof hex;
  char* at = end;
  *--at = '}';
  do {
    *--at = "0123456789abcdef"[i & 0xF];
    i >>= 4;
  } while (i != 0);
  *--at = '{';
  name.append(at, end);
}

Bytes key_of(const Auid& a) { return Bytes(a.bytes.begin(), a.bytes.end()); }

// What a file uses: classes (with their ancestors), properties and types
// (with the types and classes they refer to), in the order first met.
struct Usage {
  const FileModel& model;
  std::vector<const ClassDef*> classes;
  std::vector<const PropertyDef*> properties;
  std::vector<const TypeDef*> types;
  std::unordered_set<const void*> seen;
  // The definitions met last, by address: every object names the same few
  // dozen, so most are known here before the set is asked.
  std::array<const void*, 256> recent{};

  bool first(const void* p) {
    const void*& slot = recent[(reinterpret_cast<std::uintptr_t>(p) >> 4) % recent.size()];
    if (slot == p) return false;
    slot = p;
    return seen.insert(p).second;
  }

  void add_class(const ClassDef* c) {
    for (int steps = 0; c && steps < 64; c = c->parent, ++steps) {
      if (c == model.builtin().root() || !first(c)) return;
      classes.push_back(c);
    }
  }
  void add_type(const TypeDef* t) {
    if (!t || !first(t)) return;
    types.push_back(t);
    add_type(t->element);
    for (const auto& m : t->members) add_type(m.second);
    if (t->target) add_class(t->target);
    for (const std::uint16_t pid : t->target_pids)
      if (const PropertyDef* p = model.builtin().property_by_pid(pid); p && p->owner != model.builtin().root())
        add_property(p);
  }
  void add_property(const PropertyDef* p) {
    if (!p || !first(p)) return;
    properties.push_back(p);
    add_class(p->owner);
    add_type(p->type);
  }
  void add_node(FileImpl& f, Node* n) {
    add_class(n->cls);
    for (const Prop& p : n->props) {
      add_property(p.def);
      const TypeDef* t = p.def && p.def->type ? p.def->type->resolved() : nullptr;
      if (p.form == Form::data && t && (t->kind == Kind::indirect || t->kind == Kind::opaque) && p.raw.size() >= 17) {
        Auid inner;
        std::copy(p.raw.begin() + 1, p.raw.begin() + 17, inner.bytes.begin());
        add_type(f.model.type_by_id(inner));
      }
      // References into the MetaDictionary name types and classes by key.
      if ((p.form == Form::weak_ref || p.form == Form::weak_vector || p.form == Form::weak_set) &&
          p.path.size() == 2 && p.path[0] == pids::meta_dictionary) {
        const auto add_key = [&](std::span<const std::uint8_t> key) {
          if (key.size() != 16) return;
          Auid id;
          std::copy(key.begin(), key.end(), id.bytes.begin());
          if (p.path[1] == pids::type_definitions) add_type(f.model.type_by_id(id));
          if (p.path[1] == pids::class_definitions) add_class(f.model.class_by_id(id));
        };
        if (p.form == Form::weak_ref) {
          if (p.has_weak_key()) add_key(p.weak_key());
        } else {
          for (const Bytes& key : p.keys()) add_key(key);
        }
      }
    }
  }
  std::size_t size() const { return seen.size(); }
};


class Saver {
 public:
  explicit Saver(FileImpl& f) : f_(f), m_(f.model) {}

  void finalize();
  Node* build_meta_dictionary();
  void write(cfb::Writer& w);

 private:
  const PropertyDef* prop(const Node* n, std::string_view name) const {
    const PropertyDef* p = m_.property(n->cls, name);
    if (!p) throw Error("Internal: " + n->cls->name + " lacks " + std::string(name) + ".");
    return p;
  }
  void set(Node* n, std::string_view name, const Value& v) {
    const PropertyDef* p = prop(n, name);
    f_.set_value(n, p, encode_value(p->type, v, m_, name));
  }
  // A value every object of a class lacking it gets: looked up and encoded
  // once per class (thousands of slots and clips take the same one).
  struct Default {
    const ClassDef* cls = nullptr;
    std::string_view name;
    const PropertyDef* def = nullptr;
    Bytes raw;
  };
  void set_default(Node* n, std::string_view name, const Value& v) {
    for (const Default& d : defaults_)
      if (d.cls == n->cls && d.name == name) {
        f_.set_value(n, d.def, d.raw);
        return;
      }
    const PropertyDef* p = prop(n, name);
    Bytes raw = encode_value(p->type, v, m_, name);
    f_.set_value(n, p, raw);
    if (defaults_.size() < 64) defaults_.push_back({n->cls, name, p, std::move(raw)});
  }
  // What the saver needs to know of a class, worked out once per class.
  struct ClassFacts {
    std::uint32_t kinds = 0;  // which of the completed classes it is or derives from, one bit each
    std::vector<const PropertyDef*> required;  // stored properties its objects must have
  };
  const ClassFacts& facts(const ClassDef* cls) {
    // A file uses a few dozen classes: most are found in a small table by
    // their address before the map is asked.
    std::pair<const ClassDef*, const ClassFacts*>& cached =
        facts_cache_[(reinterpret_cast<std::uintptr_t>(cls) / alignof(ClassDef)) % facts_cache_.size()];
    if (cached.first == cls) return *cached.second;
    auto [it, added] = facts_.try_emplace(cls);
    if (added) {
      it->second.kinds = completed_kinds(m_, cls);
      for (const ClassDef* c = cls; c; c = c->parent)
        for (const PropertyDef* p : c->properties)
          // ObjClass is the storage's class id, never a stored property.
          if (!p->optional && p->pid && p->pid != kObjClass) it->second.required.push_back(p);
    }
    cached = {cls, &it->second};
    return it->second;
  }
  bool is(const Node* n, C kind) { return (facts(n->cls).kinds >> static_cast<unsigned>(kind)) & 1; }
  [[noreturn]] void cannot_save(const std::string& why) const {
    throw Error("Cannot save the AAF file '" + f_.display_name() + "': " + why);
  }
  using Key = std::span<const std::uint8_t>;
  Key assign_data_definition(Node* n, Key inherited);
  Key kind_from_below(Node* n);
  std::int64_t sequence_length(Node* seq);
  void operation_length(Node* op);
  Node* meta_dictionary(const Usage& usage);
  // A property's stored names, made once per property.
  struct StoredNames {
    std::string name;   // of its child, stream, or collection's elements
    std::string index;  // of a collection's index stream
    Bytes utf16;        // `name` as the property's value holds it
    cfb::Writer::Name stored{}, index_stored{};
    std::vector<cfb::Writer::Name> elements;  // `name` with each index, as far as met
  };
  StoredNames& names_for(cfb::Writer& w, const Prop& p);
  cfb::Writer::Name element_name(cfb::Writer& w, StoredNames& names, std::size_t i);
  void write_node(cfb::Writer& w, cfb::EntryId storage, Node* n, std::size_t depth);
  std::uint16_t tag(const std::vector<std::uint16_t>& path);
  std::uint16_t tag_of_path(const std::vector<std::uint16_t>& path);

  FileImpl& f_;
  FileModel& m_;
  std::unordered_map<const ClassDef*, ClassFacts> facts_;
  std::vector<Default> defaults_;
  std::array<std::pair<const ClassDef*, const ClassFacts*>, 64> facts_cache_{};
  // The objects reachable from the header, parents first, as finalize()
  // found them; walked again only if it added objects.
  std::vector<Node*> all_;
  std::size_t nodes_walked_ = 0;
  // What the objects of all_ use, gathered by finalize()'s last pass over them.
  std::optional<Usage> usage_;
  std::vector<std::vector<std::uint16_t>> paths_;
  std::vector<std::pair<const std::vector<std::uint16_t>*, std::uint16_t>> tag_of_;
  std::unordered_map<std::uint16_t, StoredNames> names_;
  cfb::Writer::Name properties_name_{};
  bool have_properties_name_ = false;
  struct Buffers {
    Bytes head, values;
  };
  std::deque<Buffers> buffers_;  // one pair per depth; stable while deeper ones are added
};

// --- The fields the library owns

// The key of the first DataDefinition below `n`; empty when none has one.
Saver::Key Saver::kind_from_below(Node* n) {
  std::vector<Node*> below;
  walk(n, below);
  for (Node* d : below)
    if (d != n && is(d, C::component))
      if (const Prop* p = d->find(kDataDefinition); p && p->has_weak_key()) return p->weak_key();
  return {};
}

// Every component gets a DataDefinition: its class's own kind (timecode,
// events), else its enclosing component's (`inherited`), else the first one
// below it. Returns what the objects `n` holds inherit.
Saver::Key Saver::assign_data_definition(Node* n, Key inherited) {
  if (is(n, C::component)) {
    Prop* dd = n->find(kDataDefinition);
    if (!dd) {
      const char* standard = nullptr;
      if (is(n, C::timecode) || is(n, C::timecode_stream)) standard = "Timecode";
      if (is(n, C::event)) standard = "DescriptiveMetadata";
      if (is(n, C::edge_code)) standard = "Edgecode";
      Key key = inherited;
      if (standard) {
        key = m_.builtin().definition(DefinitionGroup::data, standard)->id.bytes;
      } else if (key.empty()) {
        key = kind_from_below(n);
        if (key.empty()) key = m_.builtin().definition(DefinitionGroup::data, "Unknown")->id.bytes;
      }
      f_.set_weak(n, prop(n, "DataDefinition"), key);
      dd = n->find(kDataDefinition);
    }
    return dd->weak_key();
  }
  return {};
}

// An operation given no length lasts as long as its first input, whose
// own operations have their lengths already.
void Saver::operation_length(Node* op) {
  if (op->find(kLength)) return;
  const Prop* inputs = op->find(prop(op, "InputSegments")->pid);
  if (!inputs || inputs->children().empty()) return;
  Node* input = inputs->children().front();
  if (is(input, C::sequence)) sequence_length(input);
  if (const Prop* len = input->find(kLength)) set(op, "Length", read_int(len->raw));
}

// A Sequence lasts the sum of its components' lengths minus the lengths of
// its transitions (which overlap their neighbours).
std::int64_t Saver::sequence_length(Node* seq) {
  std::int64_t total = 0;
  if (Prop* components = seq->find(kComponents)) {
    for (Node* c : components->children()) {
      if (is(c, C::sequence)) sequence_length(c);
      const Prop* len = c->find(kLength);
      // Counting a member without a length as 0 would shift everything after it.
      if (!len && !is(c, C::event)) cannot_save("a Sequence holds a " + c->cls->name + " without a Length.");
      const std::int64_t l = len ? read_int(len->raw) : 0;
      total += is(c, C::transition) ? -l : l;
    }
  }
  bool events = false;
  if (Prop* components = seq->find(kComponents))
    events = !components->children().empty() &&
             std::all_of(components->children().begin(), components->children().end(),
                         [&](Node* c) { return is(c, C::event); });
  // A sequence of events (markers) keeps whatever length it was given.
  if (!events) set(seq, "Length", total);
  return total;
}

void Saver::finalize() {
  Node* header = f_.child_of(f_.root, pids::header);
  set(header, "LastModified", TimeStamp::now());

  std::vector<Node*>& all = all_;
  all.reserve(f_.nodes.size());
  // The nodes listed now are those finalize() saw: what it adds (standard
  // definitions) is found by build_meta_dictionary(), which walks again.
  const std::size_t nodes_before = f_.nodes.size();
  std::vector<std::int64_t> slot_ids;
  // One walk completes the objects, parents before children: each as it is
  // reached, its DataDefinition last, from its parent's or from below (a
  // key stays where it is stored: an object's properties do not move once
  // it is complete). An operation is reached again after all it holds: one
  // given no length lasts as long as its first input.
  struct Reached {
    Node* node;
    Key inherited;
    bool after_inputs = false;
  };
  std::vector<Reached> stack{{header, {}}};
  while (!stack.empty()) {
    const Reached reached = stack.back();
    stack.pop_back();
    Node* const n = reached.node;
    if (reached.after_inputs) {
      operation_length(n);
      continue;
    }
    Key inherited = reached.inherited;
    all.push_back(n);
    const std::uint32_t kinds = facts(n->cls).kinds;
    const auto is_one = [&](C kind) { return (kinds >> static_cast<unsigned>(kind)) & 1; };
    // What this and the passes below may add, room taken at once: doubling
    // an object's room would leave the old piece unused. Most objects were
    // made with this room already (FileImpl::new_node).
    const std::size_t adding = save_additions(*n, kinds);
    if (n->props.size() + adding > n->props.capacity()) n->props.reserve(n->props.size() + adding);
    if (is_one(C::mob)) {
      const Prop& slots = f_.ensure(n, prop(n, "Slots"));
      slot_ids.clear();
      for (Node* slot : slots.children())
        if (const Prop* id = slot->find(kSlotId)) slot_ids.push_back(read_int(id->raw));
      std::sort(slot_ids.begin(), slot_ids.end());
      if (const auto twice = std::adjacent_find(slot_ids.begin(), slot_ids.end()); twice != slot_ids.end())
        cannot_save("a " + n->cls->name + " has two slots with the id " + std::to_string(*twice) + ".");
    }
    if (is_one(C::mob_slot) && !n->find(kSlotName)) set_default(n, "SlotName", "");
    if (is_one(C::timeline_mob_slot) && !n->find(kOrigin)) set_default(n, "Origin", 0);
    if (is_one(C::sequence)) f_.ensure(n, prop(n, "Components"));
    if (is_one(C::varying_value)) f_.ensure(n, prop(n, "PointList"));
    if (is_one(C::source_reference) && !n->find(kSourceId) && !n->find(kSourceSlotId)) {
      set_default(n, "SourceID", MobId{});
      set_default(n, "SourceMobSlotID", 0);
    }
    if (is_one(C::source_clip) && !n->find(kStartTime)) set_default(n, "StartTime", 0);
    inherited = assign_data_definition(n, inherited);
    if (is_one(C::operation_group)) stack.push_back({n, {}, true});
    for (auto p = n->props.rbegin(); p != n->props.rend(); ++p)
      for (auto c = p->children().rbegin(); c != p->children().rend(); ++c) stack.push_back({*c, inherited});
  }
  nodes_walked_ = nodes_before;

  // The last pass: sequences get their lengths (each outermost one for all
  // it holds, which come after it), then every required property is
  // present and every reference resolves. References name a few dozen
  // definitions: those found are remembered.
  std::vector<std::pair<const std::vector<std::uint16_t>*, Key>> resolved;
  const auto known = [&](const std::vector<std::uint16_t>* path, Key key) {
    return std::any_of(resolved.begin(), resolved.end(),
                       [&](const auto& r) { return r.first == path && std::ranges::equal(r.second, key); });
  };
  // The same pass, with each object complete, gathers what they use.
  usage_.emplace(Usage{m_, {}, {}, {}, {}, {}});
  for (Node* n : all) {
    if (is(n, C::sequence) && !(n->parent && is(n->parent, C::sequence))) sequence_length(n);
    usage_->add_node(f_, n);
    for (const PropertyDef* p : facts(n->cls).required)
      if (!n->find(p->pid)) cannot_save("a " + n->cls->name + " has no " + p->name + ".");
    for (Prop& p : n->props) {
      if (p.form != Form::weak_ref && p.form != Form::weak_vector && p.form != Form::weak_set) continue;
      if (p.path.empty() || p.path[0] != pids::header) continue;
      const auto check = [&](Key key) {
        if (known(&p.path.get(), key)) return;
        if (!f_.resolve(p.path, key)) {
          std::string id = "?";
          if (key.size() == 16) {
            Auid a;
            std::copy(key.begin(), key.end(), a.bytes.begin());
            id = a.str();
          }
          cannot_save("the " + p.def->name + " " + id + " of a " + n->cls->name + " is not in the file.");
        }
        if (resolved.size() < 64) resolved.emplace_back(&p.path.get(), key);
      };
      if (p.form == Form::weak_ref) {
        if (p.has_weak_key()) check(p.weak_key());
      } else {
        for (const Bytes& key : p.keys()) check(key);
      }
    }
  }
}

// --- The MetaDictionary

Node* Saver::meta_dictionary(const Usage& usage) {
  Node* md = f_.new_node(m_.class_by_name("MetaDictionary"));
  const PropertyDef* class_set = prop(md, "ClassDefinitions");
  const PropertyDef* type_set = prop(md, "TypeDefinitions");
  f_.ensure(md, class_set);
  f_.ensure(md, type_set);

  for (const ClassDef* c : usage.classes) {
    Node* cd = f_.new_node(m_.class_by_name("ClassDefinition"));
    set(cd, "Identification", c->id);
    set(cd, "Name", c->name);
    // The roots of the hierarchy name themselves as parent.
    f_.set_weak(cd, prop(cd, "ParentClass"), key_of(c->parent ? c->parent->id : c->id));
    set(cd, "IsConcrete", c->concrete);
    const PropertyDef* properties = prop(cd, "Properties");
    f_.ensure(cd, properties);
    for (const PropertyDef* p : usage.properties) {
      if (p->owner != c) continue;
      Node* pd = f_.new_node(m_.class_by_name("PropertyDefinition"));
      set(pd, "Identification", p->id);
      set(pd, "Name", p->name);
      set(pd, "Type", p->type->id);
      set(pd, "IsOptional", p->optional);
      set(pd, "LocalIdentification", m_.pid_of(p));
      if (p->unique) set(pd, "IsUniqueIdentifier", true);
      f_.append_child(cd, properties, pd);
    }
    f_.append_child(md, class_set, cd);
  }

  for (const TypeDef* t : usage.types) {
    Node* td = f_.new_node(m_.class_by_name(type_class_name(t->kind)));
    set(td, "Identification", t->id);
    set(td, "Name", t->name);
    auto weak = [&](const char* name, const Auid& id) { f_.set_weak(td, prop(td, name), key_of(id)); };
    switch (t->kind) {
      case Kind::integer:
        set(td, "Size", t->size);
        set(td, "IsSigned", t->is_signed);
        break;
      case Kind::enumeration: {
        weak("ElementType", t->element->id);
        Value::List names, values;
        for (const auto& [n, v] : t->values) {
          names.emplace_back(n);
          values.emplace_back(v);
        }
        set(td, "ElementNames", names);
        set(td, "ElementValues", values);
        break;
      }
      case Kind::ext_enumeration: {
        Value::List names, values;
        for (const auto& [n, v] : t->auids) {
          names.emplace_back(n);
          values.emplace_back(v);
        }
        set(td, "ElementNames", names);
        set(td, "ElementValues", values);
        break;
      }
      case Kind::record: {
        const PropertyDef* member_types = prop(td, "MemberTypes");
        Prop& p = f_.ensure(td, member_types);
        p.path = member_types->type->element->target_pids;
        p.key_pid = pids::meta_identification;
        Value::List names;
        for (const auto& [n, member] : t->members) {
          p.set_keys().push_back(key_of(member->id));
          names.emplace_back(n);
        }
        set(td, "MemberNames", names);
        break;
      }
      case Kind::fixed_array:
        weak("ElementType", t->element->id);
        set(td, "ElementCount", t->count);
        break;
      case Kind::varying_array:
      case Kind::set:
      case Kind::string:
        weak("ElementType", t->element->id);
        break;
      case Kind::rename:
        weak("RenamedType", t->element->id);
        break;
      case Kind::strong_ref:
        weak("ReferencedType", t->target->id);
        break;
      case Kind::weak_ref: {
        weak("ReferencedType", t->target->id);
        Value::List path;
        for (const std::uint16_t pid : t->target_pids)
          if (const PropertyDef* p = m_.builtin().property_by_pid(pid)) path.emplace_back(p->id);
        set(td, "TargetSet", path);
        break;
      }
      default:
        break;
    }
    f_.append_child(md, type_set, td);
  }
  return md;
}

Node* Saver::build_meta_dictionary() {
  // Completing the objects may have added standard definitions: then what
  // they use is gathered again, in the order of a new walk.
  if (!usage_ || f_.nodes.size() != nodes_walked_) {
    all_.clear();
    walk(f_.child_of(f_.root, pids::header), all_);
    usage_.emplace(Usage{m_, {}, {}, {}, {}, {}});
    for (Node* n : all_) usage_->add_node(f_, n);
  }
  Usage& usage = *usage_;
  // The MetaDictionary declares its own classes too; repeat until what it
  // uses is all declared.
  for (int round = 0; round < 8; ++round) {
    Node* md = meta_dictionary(usage);
    const std::size_t before = usage.size();
    std::vector<Node*> meta;
    walk(md, meta);
    for (Node* n : meta) usage.add_node(f_, n);
    if (usage.size() == before) return md;
  }
  throw Error("Internal: the MetaDictionary does not settle.");
}

// --- Storages and streams

std::uint16_t Saver::tag(const std::vector<std::uint16_t>& path) {
  // Paths are the model's or the file's, never copies: known by address.
  for (const auto& [known, t] : tag_of_)
    if (known == &path) return t;
  const std::uint16_t t = tag_of_path(path);
  tag_of_.emplace_back(&path, t);
  return t;
}

std::uint16_t Saver::tag_of_path(const std::vector<std::uint16_t>& path) {
  const auto it = std::find(paths_.begin(), paths_.end(), path);
  if (it != paths_.end()) return static_cast<std::uint16_t>(it - paths_.begin());
  paths_.push_back(path);
  return static_cast<std::uint16_t>(paths_.size() - 1);
}

Saver::StoredNames& Saver::names_for(cfb::Writer& w, const Prop& p) {
  const auto found = names_.find(p.pid);
  if (found != names_.end()) return found->second;
  StoredNames& names = names_[p.pid];
  const bool collection = p.form == Form::strong_vector || p.form == Form::strong_set || p.form == Form::weak_vector ||
                          p.form == Form::weak_set;
  names.name = stored_name(p.def->name, p.pid, collection ? 21 : 31);
  names.index = index_name(names.name);
  names.utf16 = utf8_to_utf16(names.name);
  names.stored = w.name(names.name);
  if (collection) names.index_stored = w.name(names.index);
  return names;
}

// The storage name of a collection's element `i`: a few thousand distinct
// ones name a million storages.
cfb::Writer::Name Saver::element_name(cfb::Writer& w, StoredNames& names, std::size_t i) {
  if (i < names.elements.size()) return names.elements[i];
  std::string element;
  while (names.elements.size() <= i) {
    element.assign(names.name);
    append_index(element, static_cast<std::uint32_t>(names.elements.size()));
    names.elements.push_back(w.name(element));
  }
  return names.elements[i];
}

// Writes an object's storage: its children first, then its properties
// stream, serialised once into a buffer of its depth.
void Saver::write_node(cfb::Writer& w, cfb::EntryId storage, Node* n, std::size_t depth) {
  if (buffers_.size() <= depth) buffers_.resize(depth + 1);
  Bytes& head = buffers_[depth].head;
  Bytes& values = buffers_[depth].values;
  head.clear();
  values.clear();
  if (n->props.size() > 0xFFFF) throw Error("An object has more properties than a properties stream can hold.");
  // Byte order (little-endian), version, count (set below), then six bytes
  // for each property stored.
  head.resize(4 + 6 * n->props.size());
  head[0] = 0x4C;
  head[1] = 0x20;
  std::uint16_t count = 0;
  for (Prop& p : n->props) {
    const std::size_t before = values.size();
    switch (p.form) {
      case Form::data:
        values.insert(values.end(), p.raw.begin(), p.raw.end());
        break;
      case Form::strong_ref: {
        if (p.children().empty()) continue;
        const StoredNames& names = names_for(w, p);
        write_node(w, w.add_storage(storage, names.stored, p.children().front()->cls->id.bytes), p.children().front(),
                   depth + 1);
        values.insert(values.end(), names.utf16.begin(), names.utf16.end());
        break;
      }
      case Form::strong_vector:
      case Form::strong_set: {
        StoredNames& names = names_for(w, p);
        for (std::size_t i = 0; i < p.children().size(); ++i) {
          Node* c = p.children()[i];
          write_node(w, w.add_storage(storage, element_name(w, names, i), c->cls->id.bytes), c, depth + 1);
        }
        if (p.form == Form::strong_vector) {
          w.add_stream(storage, names.index_stored, encode_vector_index(static_cast<std::uint32_t>(p.children().size())));
        } else {
          // Sets are keyed by their elements' unique identifier; Parameters
          // by their Definition under the pid of DefinitionObject
          // Identification, as every producer stores them.
          const ClassDef* element_class = p.def->type->element ? p.def->type->element->target : nullptr;
          const PropertyDef* unique = element_class ? m_.unique_property(element_class) : nullptr;
          const std::uint16_t key_pid = unique ? unique->pid : pids::def_identification;
          std::uint8_t key_size = unique && unique->type ? static_cast<std::uint8_t>(unique->type->fixed_size()) : 16;
          std::vector<Bytes> keys;
          keys.reserve(p.children().size());
          for (Node* c : p.children()) keys.push_back(f_.element_key(c));
          if (!keys.empty()) key_size = static_cast<std::uint8_t>(keys.front().size());
          w.add_stream(storage, names.index_stored, encode_set_index(key_pid, key_size, keys));
        }
        values.insert(values.end(), names.utf16.begin(), names.utf16.end());
        break;
      }
      case Form::weak_ref: {
        // Tag, key pid, key size and key, as a weak reference is stored.
        const Key key = p.weak_key();
        append_u16(values, tag(p.path));
        append_u16(values, p.key_pid);
        values.push_back(static_cast<std::uint8_t>(key.size()));
        values.insert(values.end(), key.begin(), key.end());
        break;
      }
      case Form::weak_vector:
      case Form::weak_set: {
        const StoredNames& names = names_for(w, p);
        const auto key_size = static_cast<std::uint8_t>(p.keys().empty() ? 16 : p.keys().front().size());
        w.add_stream(storage, names.index_stored, encode_weak_index({tag(p.path), p.key_pid, p.keys()}, key_size));
        values.insert(values.end(), names.utf16.begin(), names.utf16.end());
        break;
      }
      case Form::stream: {
        const StoredNames& names = names_for(w, p);
        static const Bytes kEmpty;
        w.add_stream(storage, names.stored, p.stream_data() ? *p.stream_data() : kEmpty);
        values.push_back(0x55);
        values.insert(values.end(), names.utf16.begin(), names.utf16.end());
        break;
      }
    }
    const std::size_t size = values.size() - before;
    if (size > 0xFFFF)
      throw Error("A property value of " + std::to_string(size) +
                  " bytes is larger than the 65535 bytes a properties stream can hold.");
    std::uint8_t* entry = head.data() + 4 + 6 * std::size_t{count};
    store_u16(entry, p.pid);
    store_u16(entry + 2, static_cast<std::uint16_t>(p.form));
    store_u16(entry + 4, static_cast<std::uint16_t>(size));
    ++count;
  }
  store_u16(head.data() + 2, count);
  head.resize(4 + 6 * std::size_t{count});
  head.insert(head.end(), values.begin(), values.end());
  if (!have_properties_name_) {
    properties_name_ = w.name("properties");
    have_properties_name_ = true;
  }
  w.add_stream(storage, properties_name_, head);
}

void Saver::write(cfb::Writer& w) {
  const cfb::EntryId root = w.root();
  w.set_clsid(root, ids::root_class.bytes);
  write_node(w, root, f_.root, 0);
  w.add_stream(root, "referenced properties", encode_referenced_properties(paths_));
}

}  // namespace

std::uint32_t completed_kinds(const FileModel& model, const ClassDef* cls) {
  std::uint32_t kinds = 0;
  for (std::size_t k = 0; k < std::size(kCompleted); ++k)
    if (model.is_a(cls, model.class_by_name(kCompleted[k]))) kinds |= std::uint32_t{1} << k;
  return kinds;
}

// What Saver::finalize() and the passes after it add to an object lacking them.
std::size_t save_additions(const Node& node, std::uint32_t kinds) {
  if (kinds == 0) return 0;
  const auto is_one = [&](C kind) { return (kinds >> static_cast<unsigned>(kind)) & 1; };
  const auto lacks = [&](std::uint16_t pid) -> std::size_t {
    for (const Prop& p : node.props)
      if (p.pid == pid) return 0;
    return 1;
  };
  std::size_t adding = 0;
  if (is_one(C::mob)) adding += lacks(kSlots);
  if (is_one(C::mob_slot)) adding += lacks(kSlotName);
  if (is_one(C::timeline_mob_slot)) adding += lacks(kOrigin);
  if (is_one(C::sequence)) adding += lacks(kComponents) + lacks(kLength);
  if (is_one(C::varying_value)) adding += lacks(kPointList);
  if (is_one(C::source_reference)) adding += lacks(kSourceId) + lacks(kSourceSlotId);
  if (is_one(C::source_clip)) adding += lacks(kStartTime);
  if (is_one(C::component)) adding += lacks(kDataDefinition);
  if (is_one(C::operation_group)) adding += lacks(kLength);
  return adding;
}

void FileImpl::save() {
  check_writable();
  Saver saver(*this);
  saver.finalize();
  Node* md = saver.build_meta_dictionary();
  // The root's MetaDictionary comes first, as in every observed file.
  attach(root, md, model.property(root->cls, "MetaDictionary"));
  std::rotate(root->props.begin(), root->props.end() - 1, root->props.end());

  // Written beside the target and renamed over it only when complete, with
  // the rules of every file we replace (files::replace_file).
  try {
    files::replace_file(path, [&](files::File& temp) {
      std::unique_ptr<cfb::Writer> w = cfb::Writer::create(
          temp.path(), options.sector_size == 512 ? kHeaderClsid512.bytes : kHeaderClsid4096.bytes,
          options.sector_size == 512 ? 3 : 4);
      saver.write(*w);
      w->close();
    });
  } catch (const cfb::Error& e) {
    throw Error("Cannot write the AAF file '" + utf8::printable_path(path) + "': " + e.what());
  } catch (const files::Error& e) {
    throw Error("Cannot write the AAF file '" + utf8::printable_path(path) + "': " + e.what() + ".");
  }
}

}  // namespace velmora::aaf::internal
