// File: opening, creating and the objects a new file is built from.
#include <algorithm>
#include <optional>

#include "platform/aaf/impl.hpp"
#include "platform/aaf/stored.hpp"
#include "platform/aaf/values.hpp"

namespace velmora::aaf {

using internal::FileImpl;
using internal::Form;
using internal::Node;
using internal::Prop;
using internal::PropertyDef;
using internal::Raw;

namespace internal {

namespace {

struct KindInfo {
  DefinitionKind kind;
  std::uint16_t pid;
  const char* set_name;
  const char* class_name;
  std::optional<DefinitionGroup> group;
};

const KindInfo kKinds[] = {
    {DefinitionKind::operation, 0x2603, "OperationDefinitions", "OperationDefinition", DefinitionGroup::operation},
    {DefinitionKind::parameter, 0x2604, "ParameterDefinitions", "ParameterDefinition", DefinitionGroup::parameter},
    {DefinitionKind::data, 0x2605, "DataDefinitions", "DataDefinition", DefinitionGroup::data},
    {DefinitionKind::plugin, 0x2606, "PluginDefinitions", "PluginDefinition", DefinitionGroup::plugin},
    {DefinitionKind::codec, 0x2607, "CodecDefinitions", "CodecDefinition", DefinitionGroup::codec},
    {DefinitionKind::container, 0x2608, "ContainerDefinitions", "ContainerDefinition", DefinitionGroup::container},
    {DefinitionKind::interpolation, 0x2609, "InterpolationDefinitions", "InterpolationDefinition",
     DefinitionGroup::interpolation},
    {DefinitionKind::klv_data, 0x260A, "KLVDataDefinitions", "KLVDataDefinition", std::nullopt},
    {DefinitionKind::tagged_value, 0x260B, "TaggedValueDefinitions", "TaggedValueDefinition", std::nullopt},
};

const KindInfo& info(DefinitionKind kind) {
  for (const KindInfo& k : kKinds)
    if (k.kind == kind) return k;
  return kKinds[0];
}

const KindInfo* info_for_pid(std::uint16_t pid) {
  for (const KindInfo& k : kKinds)
    if (k.pid == pid) return &k;
  return nullptr;
}

// Standard definitions that need nothing but a name are added on first use.
bool self_contained(DefinitionKind kind) {
  return kind == DefinitionKind::data || kind == DefinitionKind::container || kind == DefinitionKind::interpolation;
}

Auid auid_of(std::span<const std::uint8_t> key) {
  Auid a;
  if (key.size() == 16) std::copy(key.begin(), key.end(), a.bytes.begin());
  return a;
}

}  // namespace

std::uint16_t dictionary_pid(DefinitionKind kind) { return info(kind).pid; }
const char* dictionary_set_name(DefinitionKind kind) { return info(kind).set_name; }

void FileImpl::check_writable() const {
  if (!writable) throw Error("The AAF file '" + display_name() + "' is open for reading only.");
  if (closed) throw Error("The AAF file '" + display_name() + "' has already been saved.");
}

Node* FileImpl::new_node(const ClassDef* cls) {
  Node& n = nodes.emplace_back(&arena);
  n.cls = cls;
  // Objects being built get their properties one by one: room for as many
  // as the last of their class has with what the save will add to it, or as
  // one of them outgrew its room at (the last may not be complete yet), a
  // handful for the first. Room outgrown leaves a piece behind that objects
  // of other sizes cannot use.
  ClassRoom& room = props_room[cls];
  if (!room.completed_known) {
    room.completed = completed_kinds(model, cls);
    room.completed_known = true;
  }
  n.props.reserve(room.last ? std::max({room.last->props.size() + save_additions(*room.last, room.completed),
                                        room.outgrown, std::size_t{1}})
                            : 6);
  room.last = &n;
  return &n;
}

Prop& FileImpl::ensure(Node* node, const PropertyDef* def) {
  std::uint16_t pid = model.pid_of(def);
  if (!pid) pid = model.assign_pid(def);
  dictionary_may_change(node);
  if (Prop* p = node->find(pid)) return *p;
  if (node->props.capacity() == 0) node->props.reserve(6);
  if (node->props.size() == node->props.capacity()) {
    std::size_t& outgrown = props_room[node->cls].outgrown;
    outgrown = std::max(outgrown, node->props.size() + 1);
  }
  Prop& p = node->props.emplace_back();
  p.pid = pid;
  p.def = def;
  p.form = def->type->form;
  p.children_loaded = true;
  p.keys_loaded = true;
  if (p.form != Form::data && p.form != Form::weak_ref) p.make_links_in(&arena);
  return p;
}

void FileImpl::set_value(Node* node, const PropertyDef* def, Bytes raw) {
  set_value(node, def, std::span<const std::uint8_t>(raw));
}

void FileImpl::set_value(Node* node, const PropertyDef* def, std::span<const std::uint8_t> raw) {
  // Refused here, naming the property, rather than when the file is saved.
  if (raw.size() > 0xFFFF)
    throw Error("The value for " + node->cls->name + "." + def->name + " takes " + std::to_string(raw.size()) +
                " bytes; an AAF file holds at most 65535 bytes in one property.");
  keep(ensure(node, def).raw, raw);
  if (def->pid == pids::slot_id && node->parent) top_slot_ids.erase(node->parent);
  // A changed key moves its object within the set that holds it.
  if (node->parent && (def->unique || def->pid == pids::parameter_definition)) {
    set_keys.clear();
    mob_index_built = false;
  }
}

void FileImpl::keep(Raw& target, std::span<const std::uint8_t> bytes) {
  // The only views a new file's values hold are the arena's pieces; the one
  // replaced goes back once the new value is taken (which may be in it).
  const bool ours = target.viewed() && target.size() > Raw::kInline;
  auto* const old = const_cast<std::uint8_t*>(target.data());
  const std::size_t old_size = target.size();
  if (bytes.size() <= Raw::kInline) {
    target = bytes;
  } else {
    auto* piece = static_cast<std::uint8_t*>(arena.allocate(bytes.size(), 1));
    std::memcpy(piece, bytes.data(), bytes.size());
    target.view({piece, bytes.size()});
  }
  if (ours) arena.deallocate(old, old_size, 1);
}

void FileImpl::set_data(Node* node, const PropertyDef* def, const Value& value, std::string_view property) {
  // Encoded into a buffer kept for the next value: a composition sets
  // millions, most of a few bytes.
  encoded.clear();
  encode_value(encoded, def->type, value, model, What(node->cls->name, property));
  set_value(node, def, std::span<const std::uint8_t>(encoded));
}

void FileImpl::set_weak(Node* node, const PropertyDef* def, std::span<const std::uint8_t> key) {
  // Taken first: the key may lie in a property that what follows moves.
  Raw stored;
  stored = key;
  Prop& p = ensure(node, def);
  p.path = def->type->target_pids;
  const PropertyDef* unique = def->type->target ? model.unique_property(def->type->target) : nullptr;
  p.key_pid = unique ? unique->pid : 0;
  ensure_standard_definition(p.path, stored);
  // Adding a definition may have moved the properties of `node`.
  Prop& q = ensure(node, def);
  q.raw = std::move(stored);
  q.raw_is_key = true;
  if (q.has_links()) q.set_keys().clear();
}

Bytes FileImpl::weak_key_for(const PropertyDef* def, const Value& value) {
  if (const auto* a = value.get_if<Auid>()) return Bytes(a->bytes.begin(), a->bytes.end());
  if (const auto* m = value.get_if<MobId>()) return Bytes(m->bytes.begin(), m->bytes.end());
  const auto* name = value.get_if<std::string>();
  if (!name)
    throw Error("The reference " + def->owner->name + "." + def->name + " is set from an object, its key or its name, not " +
                describe(value) + ".");
  const auto& target = def->type->target_pids;
  if (target.size() == 3 && target[0] == pids::header && target[1] == pids::dictionary) {
    if (const KindInfo* k = info_for_pid(target[2])) {
      // A file being written remembers each definition's key; a read one
      // looks the definition up.
      if (writable && !closed) {
        if (NamedDefinition* known = named_definition(k->kind, *name)) {
          if (known->key.empty()) known->key = element_key(known->node);
          return known->key;
        }
      } else if (Node* found = find_definition(k->kind, *name)) {
        return element_key(found);
      }
      throw Error("The dictionary has no " + std::string(k->class_name) + " named \"" + *name + "\".");
    }
  }
  if (target.size() == 2 && target[0] == pids::meta_dictionary) {
    if (target[1] == pids::type_definitions) {
      if (const TypeDef* t = model.type_by_name(*name)) return Bytes(t->id.bytes.begin(), t->id.bytes.end());
      throw Error("There is no AAF type named \"" + *name + "\".");
    }
    if (const ClassDef* c = model.class_by_name(*name)) return Bytes(c->id.bytes.begin(), c->id.bytes.end());
    throw Error("There is no AAF class named \"" + *name + "\".");
  }
  throw Error("The reference " + def->owner->name + "." + def->name + " cannot be set by name.");
}

void FileImpl::ensure_standard_definition(const std::vector<std::uint16_t>& set_path,
                                          std::span<const std::uint8_t> key) {
  if (!writable || set_path.size() != 3 || set_path[0] != pids::header || set_path[1] != pids::dictionary ||
      key.size() != 16)
    return;
  const Auid id = auid_of(key);
  if (present_definitions.contains(id)) return;  // most references name the same few
  const KindInfo* k = info_for_pid(set_path[2]);
  if (!k || !self_contained(k->kind)) return;
  if (find_definition(k->kind, id)) {
    present_definitions.insert(id);
    return;
  }
  const Definition* d = model.builtin().definition(id);
  if (!d || d->group != k->group) return;
  Node* def = new_node(model.class_by_name(k->class_name));
  const TypeDef* string = WellKnownTypes::get().string;
  set_value(def, model.property(def->cls, "Identification"), key);
  set_value(def, model.property(def->cls, "Name"), encode_value(string, d->short_name, model, "Name"));
  if (!d->description.empty())
    set_value(def, model.property(def->cls, "Description"), encode_value(string, d->description, model, "Description"));
  register_definition(def);
}

void FileImpl::attach(Node* parent, Node* child, const PropertyDef* def) {
  const TypeDef* t = def->type;
  const ClassDef* target = t->target ? t->target : (t->element ? t->element->target : nullptr);
  if (target && !model.is_a(child->cls, target))
    throw Error("The property " + parent->cls->name + "." + def->name + " holds a " + target->name + ", not a " +
                child->cls->name + ".");
  if (child->parent || child == root) throw Error("The " + child->cls->name + " already belongs to another object.");
  for (const Node* n = parent; n; n = n->parent)
    if (n == child) throw Error("A " + child->cls->name + " cannot be placed inside itself.");
  Prop& p = ensure(parent, def);
  for (Node* old : p.children()) old->parent = nullptr;
  p.set_children() = {child};
  child->parent = parent;
}

namespace {

// A slot's SlotID, when it has one stored as 4 bytes.
std::optional<std::uint32_t> stored_slot_id(Node* slot) {
  const Prop* id = slot->find(pids::slot_id);
  if (!id || id->raw.size() != 4) return std::nullopt;
  return static_cast<std::uint32_t>(id->raw[0] | (id->raw[1] << 8) | (id->raw[2] << 16) |
                                    (static_cast<std::uint32_t>(id->raw[3]) << 24));
}

}  // namespace

std::uint32_t FileImpl::next_slot_id(Node* mob) {
  auto [top, fresh] = top_slot_ids.try_emplace(mob, 0);
  if (fresh) {
    if (Prop* slots = find_pid(mob, pids::mob_slots))
      for (Node* s : slots->children()) top->second = std::max(top->second, stored_slot_id(s).value_or(0));
  }
  return top->second + 1;
}

void FileImpl::append_child(Node* node, const PropertyDef* def, Node* child) {
  const TypeDef* t = def->type;
  switch (t->form) {
    case Form::strong_vector:
    case Form::strong_set: {
      const ClassDef* target = t->element ? t->element->target : nullptr;
      if (target && !model.is_a(child->cls, target))
        throw Error("The list " + node->cls->name + "." + def->name + " holds " + target->name + " objects, not a " +
                    child->cls->name + ".");
      if (child->parent) throw Error("The " + child->cls->name + " already belongs to another object.");
      for (const Node* n = node; n; n = n->parent)
        if (n == child) throw Error("A " + child->cls->name + " cannot be placed inside itself.");
      // Slots get distinct ids as they join their mob.
      if (def->pid == pids::mob_slots && !child->find(pids::slot_id)) {
        const PropertyDef* slot_id = model.property(child->cls, "SlotID");
        set_value(child, slot_id, encode_value(slot_id->type, Value(next_slot_id(node)), model, "SlotID"));
      }
      Prop& p = ensure(node, def);
      if (t->form == Form::strong_set) {
        const Bytes key = element_key(child);
        if (key.empty())
          throw Error("A " + child->cls->name + " needs its identification before it goes into " + node->cls->name +
                      "." + def->name + ".");
        // A small set (an operation's parameters) is searched in place; an
        // index is kept for large ones (mobs, definitions) once it exists.
        std::optional<std::size_t> same;
        if (p.children().size() < 16 && !set_keys.contains(node)) {
          for (std::size_t i = 0; i < p.children().size() && !same; ++i)
            if (element_key(p.children()[i]) == key) same = i;
        } else {
          auto& index = set_index(node, p);
          const std::string_view k(reinterpret_cast<const char*>(key.data()), key.size());
          if (const auto it = index.find(k); it != index.end()) {
            same = it->second;
          } else {
            index.emplace(k, p.children().size());
          }
        }
        if (same) {
          p.children()[*same]->parent = nullptr;
          p.set_children()[*same] = child;
          child->parent = node;
          mob_index_built = false;
          return;
        }
      }
      p.set_children().push_back(child);
      child->parent = node;
      mob_index_built = false;
      if (def->pid == pids::mob_slots) {
        if (const auto top = top_slot_ids.find(node); top != top_slot_ids.end())
          top->second = std::max(top->second, stored_slot_id(child).value_or(0));
      }
      return;
    }
    case Form::weak_vector:
    case Form::weak_set: {
      const ClassDef* target = t->element ? t->element->target : nullptr;
      if (target && !model.is_a(child->cls, target))
        throw Error("The list " + node->cls->name + "." + def->name + " refers to " + target->name +
                    " objects, not a " + child->cls->name + ".");
      if (!child->parent && model.is_a(child->cls, model.class_by_name("DefinitionObject"))) register_definition(child);
      const Bytes key = element_key(child);
      if (key.empty()) throw Error("The " + child->cls->name + " has no identification yet.");
      Prop& p = ensure(node, def);
      if (t->element) p.path = t->element->target_pids;
      const PropertyDef* unique = target ? model.unique_property(target) : nullptr;
      p.key_pid = unique ? unique->pid : 0;
      if (t->form == Form::weak_set && std::find(p.keys().begin(), p.keys().end(), key) != p.keys().end()) return;
      p.set_keys().push_back(key);
      return;
    }
    default:
      throw Error("The property " + node->cls->name + "." + def->name + " is not a list.");
  }
}

Node* FileImpl::register_definition(Node* def) {
  const KindInfo* k = nullptr;
  for (const KindInfo& candidate : kKinds)
    if (model.is_a(def->cls, model.class_by_name(candidate.class_name))) k = &candidate;
  if (!k) throw Error("A " + def->cls->name + " is not a definition the dictionary holds.");
  Node* dictionary = child_of(child_of(root, pids::header), pids::dictionary);
  if (def->parent == dictionary) return def;
  append_child(dictionary, model.property(dictionary->cls, k->set_name), def);
  return def;
}

Node* FileImpl::find_definition(DefinitionKind kind, const Auid& id) {
  Node* header = child_of(root, pids::header);
  Node* dictionary = header ? child_of(header, pids::dictionary) : nullptr;
  if (!dictionary) return nullptr;
  Prop* set = find_pid(dictionary, dictionary_pid(kind));
  if (!set) return nullptr;
  return find_in_set(dictionary, *set, Bytes(id.bytes.begin(), id.bytes.end()));
}

Node* FileImpl::find_definition(DefinitionKind kind, std::string_view name) {
  Node* header = child_of(root, pids::header);
  Node* dictionary = header ? child_of(header, pids::dictionary) : nullptr;
  if (!dictionary) return nullptr;
  if (!writable) return find_definition_by_name(dictionary, kind, name);
  const NamedDefinition* known = named_definition(kind, name);
  return known ? known->node : nullptr;
}

FileImpl::NamedDefinition* FileImpl::named_definition(DefinitionKind kind, std::string_view name) {
  Node* header = child_of(root, pids::header);
  Node* dictionary = header ? child_of(header, pids::dictionary) : nullptr;
  if (!dictionary) return nullptr;
  // A new file's writer names the same few definitions for every object.
  if (dictionary != named_in) {
    named_definitions.clear();
    named_in = dictionary;
  }
  for (NamedDefinition& known : named_definitions)
    if (known.kind == kind && known.name == name) return &known;
  Node* found = find_definition_by_name(dictionary, kind, name);
  if (!found) return nullptr;
  // Finding a standard definition may have added it, and cleared the list.
  named_definitions.push_back({kind, std::string(name), found, {}});
  return &named_definitions.back();
}

Node* FileImpl::find_definition_by_name(Node* dictionary, DefinitionKind kind, std::string_view name) {
  if (Prop* set = find_pid(dictionary, dictionary_pid(kind))) {
    // Compared as stored, without decoding every definition's name: the
    // text up to its NUL, or to the end when a file stored none.
    const Bytes wanted = utf8_to_utf16(name);
    const std::span<const std::uint8_t> bare = std::span(wanted).first(wanted.size() - 2);
    for (Node* def : children(dictionary, *set)) {
      const Prop* stored = find_pid(def, 0x1B02);
      if (!stored || stored->form != Form::data) continue;
      const std::span<const std::uint8_t> raw = stored->raw.span();
      if ((raw.size() >= wanted.size() && std::equal(wanted.begin(), wanted.end(), raw.begin())) ||
          std::ranges::equal(raw, bare))
        return def;
    }
  }
  const KindInfo& k = info(kind);
  if (!k.group) return nullptr;
  const Definition* standard = model.builtin().definition(*k.group, name);
  if (!standard) return nullptr;
  if (Node* found = find_definition(kind, standard->id)) return found;
  if (!writable || closed || !self_contained(kind)) return nullptr;
  ensure_standard_definition({pids::header, pids::dictionary, k.pid},
                             Bytes(standard->id.bytes.begin(), standard->id.bytes.end()));
  return find_definition(kind, standard->id);
}

Node* FileImpl::find_mob(const MobId& id) {
  if (!mob_index_built) {
    mob_index.clear();
    Node* header = child_of(root, pids::header);
    Node* storage = header ? child_of(header, pids::content) : nullptr;
    pin(header);
    pin(storage);  // the index points to its mobs
    Prop* mobs = storage ? find_pid(storage, pids::mobs) : nullptr;
    if (mobs) {
      const auto& elements = children(storage, *mobs);
      // A file's set index holds every mob's key: no mob need be loaded.
      const bool indexed = storage->from_file && mobs->form == Form::strong_set;
      const auto& stored_keys = indexed ? keys(storage, *mobs) : std::vector<Bytes>{};
      for (std::size_t i = 0; i < elements.size(); ++i) {
        const Bytes key = indexed ? (i < stored_keys.size() ? stored_keys[i] : Bytes{}) : element_key(elements[i]);
        if (key.size() != 32) continue;
        MobId m;
        std::copy(key.begin(), key.end(), m.bytes.begin());
        mob_index.emplace(m, elements[i]);
      }
    }
    mob_index_built = true;
  }
  const auto it = mob_index.find(id);
  return it == mob_index.end() ? nullptr : it->second;
}

MobId FileImpl::fresh_mob_id() {
  for (;;) {
    const MobId id = MobId::generate();
    if (issued_mob_ids.insert(id).second) return id;
  }
}

}  // namespace internal

// ---------------------------------------------------------------------------
// File

namespace {

// The product id of files this library writes.
const Auid kProductId = Auid::parse("9b1d5e32-6c0f-4a8e-b7d4-3f2a61c8e905");

const char* platform_name() {
#if defined(_WIN32)
  return "Windows";
#elif defined(__APPLE__)
  return "macOS";
#else
  return "Linux";
#endif
}

Value product_version(std::string_view text) {
  // "1.2.3" gives {1, 2, 3, 0}; parts that are not numbers count 0.
  std::int64_t parts[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (std::size_t pos = 0; i < 4 && pos <= text.size(); ++i) {
    const std::size_t dot = std::min(text.find('.', pos), text.size());
    std::int64_t v = 0;
    for (std::size_t k = pos; k < dot; ++k) {
      if (text[k] < '0' || text[k] > '9' || v > 6000) {
        v = 0;
        break;
      }
      v = v * 10 + (text[k] - '0');
    }
    parts[i] = v;
    pos = dot + 1;
    if (dot == text.size()) break;
  }
  return Value::Record{{"major", parts[0]},
                       {"minor", parts[1]},
                       {"tertiary", parts[2]},
                       {"patchLevel", parts[3]},
                       {"type", "VersionReleased"}};
}

}  // namespace

File::File(std::shared_ptr<internal::FileImpl> impl) : impl_(std::move(impl)) {}
File::File(File&&) noexcept = default;
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (impl_ && !impl_->writable) {
      impl_->cfb.reset();
      impl_->closed = true;
    }
    impl_ = std::move(other.impl_);
  }
  return *this;
}

const std::filesystem::path& File::path() const { return impl_->path; }

File::~File() {
  if (impl_ && !impl_->writable) {
    impl_->cfb.reset();
    impl_->closed = true;
  }
}

File File::open(const std::filesystem::path& path) {
  auto impl = std::make_shared<FileImpl>();
  impl->path = path;
  impl->open_file();
  return File(std::move(impl));
}

File File::create(const std::filesystem::path& path, const CreateOptions& options) {
  if (options.sector_size != 512 && options.sector_size != 4096)
    throw Error("AAF files are written with 512- or 4096-byte sectors, not " + std::to_string(options.sector_size) +
                ".");
  auto impl = std::make_shared<FileImpl>(true);
  impl->path = path;
  impl->writable = true;
  impl->options = options;
  FileImpl& f = *impl;
  auto node = [&](const char* cls) { return f.new_node(f.model.class_by_name(cls)); };
  f.root = node("Root");
  Node* header = node("Header");
  f.attach(f.root, header, f.model.property(f.root->cls, "Header"));
  File file(std::move(impl));

  Object h = file.wrap(header);
  h.set("ByteOrder", 0x4949);
  h.set("LastModified", TimeStamp::now());
  h.set("Version", Value::Record{{"major", 1}, {"minor", 1}});
  h.set("ObjectModelVersion", 1);
  h.set("OperationalPattern", internal::ids::op_edit_protocol);
  Object content = file.wrap(node("ContentStorage"));
  h.set("Content", content);
  h.set("Dictionary", file.wrap(node("Dictionary")));
  for (const char* set : {"Mobs", "EssenceData"})
    f.ensure(content.node_, f.model.property(content.node_->cls, set));

  Object ident = file.wrap(node("Identification"));
  ident.set("CompanyName", options.company_name);
  ident.set("ProductName", options.product_name);
  ident.set("ProductVersion", product_version(options.product_version));
  ident.set("ProductVersionString", options.product_version);
  ident.set("ProductID", kProductId);
  ident.set("Date", TimeStamp::now());
  ident.set("ToolkitVersion", product_version("1.0"));
  ident.set("Platform", platform_name());
  ident.set("GenerationAUID", Auid::generate());
  h.append("IdentificationList", ident);
  return file;
}

void File::close() {
  if (!impl_ || impl_->closed) return;
  if (impl_->writable) {
    impl_->save();
  } else {
    impl_->cfb.reset();
  }
  impl_->closed = true;
}

bool File::writable() const { return impl_ && impl_->writable; }

std::uint32_t File::sector_size() const {
  if (impl_->writable) return impl_->options.sector_size;
  impl_->check_open();
  return impl_->cfb->sector_size();
}

Object File::wrap(Node* node) const { return node ? Object(impl_, node) : Object(); }

Object File::header() const { return wrap(impl_->child_of(impl_->root, internal::pids::header)); }
Object File::meta_dictionary() const { return wrap(impl_->child_of(impl_->root, internal::pids::meta_dictionary)); }
Object File::content() const { return header().object("Content"); }
Object File::dictionary() const { return header().object("Dictionary"); }
std::vector<Object> File::mobs() const { return content().objects("Mobs"); }
std::vector<Object> File::essence_data() const { return content().objects("EssenceData"); }

Object File::mob(const MobId& id) const { return wrap(impl_->find_mob(id)); }

Object File::find_definition(DefinitionKind kind, const Auid& id) const {
  return wrap(impl_->find_definition(kind, id));
}

Object File::find_definition(DefinitionKind kind, std::string_view name) const {
  return wrap(impl_->find_definition(kind, name));
}

std::string File::type_name(const Auid& type) const {
  const internal::TypeDef* t = impl_->model.type_by_id(type);
  return t ? t->name : std::string();
}

Object File::make(std::string_view class_name) {
  impl_->check_writable();
  const internal::ClassDef* cls = nullptr;
  for (const internal::ClassDef* made : impl_->made_classes)
    if (made && made->name == class_name) cls = made;
  if (!cls) {
    cls = impl_->model.class_by_name(class_name);
    if (!cls) throw Error("There is no AAF class named \"" + std::string(class_name) + "\".");
    if (!cls->concrete) throw Error("The AAF class " + cls->name + " is abstract; create one of its subclasses.");
    impl_->made_classes[impl_->made_next] = cls;
    impl_->made_next = (impl_->made_next + 1) % impl_->made_classes.size();
  }
  Object object = wrap(impl_->new_node(cls));
  static const internal::ClassDef* const mob = internal::Model::get().class_by_name("Mob");
  if (impl_->model.is_a(cls, mob)) {
    object.set("MobID", impl_->fresh_mob_id());
    const TimeStamp now = TimeStamp::now();
    object.set("CreationTime", now);
    object.set("LastModified", now);
  }
  return object;
}

void File::add_mob(const Object& mob) { content().append("Mobs", mob); }

Object File::register_definition(const Object& definition) {
  impl_->check_writable();
  if (!definition || definition.file_ != impl_) throw Error("The definition does not belong to this AAF file.");
  return wrap(impl_->register_definition(definition.node_));
}

TapeSlots File::create_tape_slots(const Object& source_mob, std::string_view tape_name, StoredRational edit_rate,
                                  int timecode_fps, std::string_view media_kind) {
  impl_->check_writable();
  if (!source_mob || !source_mob.is_a("SourceMob")) throw Error("Tape slots go on a SourceMob.");
  if (edit_rate.num <= 0 || edit_rate.den <= 0 || timecode_fps <= 0)
    throw Error("A tape needs a positive edit rate and timecode rate.");
  Object mob = source_mob;
  mob.set("Name", std::string(tape_name));
  mob.set("EssenceDescription", make("TapeDescriptor"));

  // Tapes run for 12 hours, in edit units of each slot.
  constexpr std::int64_t kTapeSeconds = 12 * 3600;
  Object tape_slot = make("TimelineMobSlot");
  tape_slot.set("SlotName", "");
  tape_slot.set("EditRate", edit_rate);
  tape_slot.set("Origin", 0);
  Object clip = make("SourceClip");
  clip.set("DataDefinition", std::string(media_kind));
  clip.set("Length", kTapeSeconds * edit_rate.num / edit_rate.den);
  clip.set("StartTime", 0);
  clip.set("SourceID", MobId{});
  clip.set("SourceMobSlotID", 0);
  tape_slot.set("Segment", clip);
  mob.append("Slots", tape_slot);

  Object tc_slot = make("TimelineMobSlot");
  tc_slot.set("SlotName", "");
  tc_slot.set("EditRate", StoredRational{timecode_fps, 1});
  tc_slot.set("Origin", 0);
  Object tc = make("Timecode");
  tc.set("DataDefinition", "Timecode");
  tc.set("Length", kTapeSeconds * timecode_fps);
  tc.set("Start", 0);
  tc.set("FPS", timecode_fps);
  tc.set("Drop", false);
  tc_slot.set("Segment", tc);
  mob.append("Slots", tc_slot);
  return {tape_slot, tc_slot};
}

}  // namespace velmora::aaf
