// Reading: objects are loaded from their storages on first use.
#include <algorithm>
#include <unordered_set>

#include "platform/aaf/impl.hpp"
#include "platform/aaf/stored.hpp"
#include "platform/aaf/values.hpp"

namespace velmora::aaf::internal {

namespace {

constexpr const char* kPropertiesStream = "properties";
constexpr std::u16string_view kPropertiesUnits = u"properties";
constexpr const char* kReferencedProperties = "referenced properties";

std::string key_string(const Bytes& key) { return std::string(key.begin(), key.end()); }
// The same key as a view, for lookups that need no copy.
std::string_view key_view(std::span<const std::uint8_t> key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

}  // namespace

void FileImpl::damaged(const std::string& detail) const {
  throw Corrupt("The AAF file '" + display_name() + "' is damaged: " + detail);
}

void FileImpl::check_open() const {
  if (closed && !writable) throw Error("The AAF file '" + display_name() + "' is already closed.");
}

std::optional<cfb::EntryId> FileImpl::cfb_child(cfb::EntryId storage, std::string_view name) {
  check_open();
  return cfb_call([&] { return cfb->find_child(storage, name); });
}

std::optional<cfb::EntryId> FileImpl::cfb_child(cfb::EntryId storage, std::u16string_view name) {
  check_open();
  return cfb_call([&] { return cfb->find_child(storage, name); });
}

std::optional<cfb::EntryId> FileImpl::cfb_child(cfb::EntryId storage, std::u16string_view name, cfb::EntryType type) {
  check_open();
  return cfb_call([&]() -> std::optional<cfb::EntryId> {
    const auto id = cfb->find_child(storage, name);
    return id && cfb->type(*id) == type ? id : std::nullopt;
  });
}

std::string FileImpl::text_of(std::u16string_view units) {
  Bytes bytes;
  bytes.reserve(units.size() * 2);
  for (const char16_t u : units) {
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return utf16_to_utf8(bytes);
}

std::optional<cfb::EntryId> FileImpl::cfb_child(cfb::EntryId storage, std::string_view name, cfb::EntryType type) {
  check_open();
  return cfb_call([&]() -> std::optional<cfb::EntryId> {
    const auto id = cfb->find_child(storage, name);
    return id && cfb->type(*id) == type ? id : std::nullopt;
  });
}

const Bytes& FileImpl::cfb_read(cfb::EntryId stream) {
  check_open();
  cfb_call([&] { cfb->read_stream(stream, scratch); });
  return scratch;
}

std::string FileImpl::entry_name(cfb::EntryId entry) {
  return cfb_call([&] { return cfb->entry(entry).name; });
}

const ClassDef* FileImpl::class_for(const Auid& id) {
  // A file holds objects of a few dozen classes, met over and over.
  ClassCacheEntry& e = class_cache[(id.bytes[0] ^ id.bytes[3] ^ id.bytes[5] ^ id.bytes[7]) % class_cache.size()];
  if (e.cls && e.id == id) return e.cls;
  const ClassDef* c = find_class(id);
  e = {id, c};
  return c;
}

const ClassDef* FileImpl::find_class(const Auid& id) {
  if (const ClassDef* c = model.class_by_id(id)) return c;
  // A class the file does not declare either: keep its id as its name and
  // treat it as a plain InterchangeObject.
  ClassDef def;
  def.name = id.str();
  def.id = id;
  def.parent = model.class_by_name("InterchangeObject");
  return model.add_class(std::move(def));
}

Node* FileImpl::node_for_entry(cfb::EntryId entry, Node* parent) {
  if (Node* n = by_entry.find(entry)) {
    // The same storage reached from a second owner would make the object
    // graph a loop or a lattice; the directory must be a tree. (A node whose
    // owner was released has none.)
    if (n->parent && n->parent != parent) damaged("an object storage is referenced from two places.");
    n->parent = parent;
    return n;
  }
  if (cfb_call([&] { return cfb->type(entry); }) == cfb::EntryType::stream)
    damaged("the reference \"" + entry_name(entry) + "\" names a stream, not an object.");
  Auid id;
  id.bytes = cfb_call([&] { return cfb->clsid(entry); });
  Node* n = nullptr;
  if (free_nodes.empty()) {
    n = &nodes.emplace_back();
  } else {
    n = free_nodes.back();
    free_nodes.pop_back();
    *n = Node();
  }
  n->cls = class_for(id);
  n->from_file = true;
  n->loaded = false;
  n->entry = entry;
  n->parent = parent;
  by_entry.set(entry, n);
  return n;
}

// Unloads a node no handle refers to, and with it the children that no
// handle refers to either; a shell that nothing points to is freed.
void FileImpl::drop(Node* start) {
  // What a released object held (its property records, stored bytes and
  // links) goes to the next objects loaded; only a few of each are kept, so
  // that the objects left listed in a long sequence or set hold nothing.
  constexpr std::size_t kSpares = 4096;
  // A spare is only worth keeping at the size of most: the list of a long
  // sequence handed to a one-element reference would stay as long with it.
  constexpr std::size_t kSpareChildren = 16, kSpareKeys = 16, kSpareStored = 1024;
  const auto worth_keeping = [&](const Prop::Links& links) {
    return spare_links.size() < kSpares && links.children.capacity() <= kSpareChildren &&
           links.keys.capacity() <= kSpareKeys;
  };
  std::vector<Node*>& stack = drop_stack;
  stack.assign(1, start);
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (last_found.node == n) last_found.node = nullptr;
    for (Prop& p : n->props) {
      for (Node* c : p.children()) {
        c->listed = false;
        c->parent = nullptr;
        if (c->handles == 0 && !c->pinned) stack.push_back(c);
      }
      Prop::LinksPtr links = p.release_links();
      if (links && worth_keeping(*links)) spare_links.push_back(std::move(links));
    }
    n->props.clear();
    if (n->props.capacity() != 0 && spare_props.size() < kSpares) spare_props.push_back(std::move(n->props));
    if (n->stored.capacity() != 0 && n->stored.capacity() <= kSpareStored && spare_stored.size() < kSpares)
      spare_stored.push_back(std::move(n->stored));
    n->props = std::pmr::vector<Prop>();
    n->stored = Bytes();
    n->loaded = false;
    if (!n->listed && n->handles == 0) {
      by_entry.erase(n->entry);
      n->cls = nullptr;
      free_nodes.push_back(n);
    }
  }
}

void FileImpl::load(Node* node) {
  if (node->loaded) return;
  check_open();
  const auto stream = cfb_child(node->entry, kPropertiesUnits, cfb::EntryType::stream);
  if (!stream) damaged("the object \"" + entry_name(node->entry) + "\" has no properties stream.");
  // The values are views of the stream, which the node keeps while loaded.
  node->props.clear();
  if (node->props.capacity() == 0 && !spare_props.empty()) {
    node->props = std::move(spare_props.back());
    spare_props.pop_back();
  }
  if (node->stored.capacity() == 0 && !spare_stored.empty()) {
    node->stored = std::move(spare_stored.back());
    spare_stored.pop_back();
  }
  cfb_call([&] { cfb->read_stream(*stream, node->stored); });
  const Bytes& data = node->stored;
  std::uint16_t count = 0;
  try {
    count = check_properties(data);
  } catch (const Corrupt& e) {
    if (std::string_view(e.what()).starts_with("The AAF file")) throw;
    damaged(std::string("in the object \"") + entry_name(node->entry) + "\": " + e.what());
  }
  node->props.reserve(count);
  visit_checked_properties(data, [&](std::uint16_t pid, Form form, std::span<const std::uint8_t> value) {
    Prop& p = node->props.emplace_back();
    p.pid = pid;
    p.form = form;
    p.def = property_for_pid(pid);
    p.raw.view(value);
    if (p.form == Form::weak_ref) {
      WeakReferenceView ref;
      try {
        ref = view_weak_reference(value);
      } catch (const Corrupt& e) {
        damaged(e.what());
      }
      if (ref.tag >= ref_paths.size())
        damaged("a weak reference uses the tag " + std::to_string(ref.tag) + ", which the referenced-properties table lacks.");
      p.path = ref_paths[ref.tag];
      p.key_pid = ref.key_pid;
      p.key_in_raw = true;
      p.keys_loaded = true;
    }
  });
  node->loaded = true;
}

Prop* FileImpl::find_pid(Node* node, std::uint16_t pid) {
  load(node);
  return node->find(pid);
}

FileImpl::Found FileImpl::find(Node* node, std::string_view name) {
  if (!node->loaded) load(node);
  // Readers ask what a property holds, then for its value: the answer for
  // the last name asked of a read file's object is kept until it is
  // released (nothing else changes its records).
  if (last_found.node == node && last_found.name == name) return last_found.found;
  Found found;
  if (const PropertyCacheEntry& e = property_entry(node->cls, name); e.def) {
    found = {e.def, e.pid ? node->find(e.pid) : nullptr};
  } else {
    // A property the file declares for another class but stores here.
    for (Prop& p : node->props) {
      if (p.def && p.def->name == name) {
        found = {p.def, &p};
        break;
      }
    }
  }
  if (!writable && last_found.name.assign(name)) {
    last_found.node = node;
    last_found.found = found;
  } else {
    last_found.node = nullptr;
  }
  return found;
}

const PropertyDef* FileImpl::property_def(const ClassDef* cls, std::string_view name) {
  return property_entry(cls, name).def;
}

const FileImpl::PropertyCacheEntry& FileImpl::property_entry(const ClassDef* cls, std::string_view name) {
  // A read file's model is complete once it is open: the classes met later
  // add no properties, so what a class has by a name, and its pid, can be
  // remembered.
  if (!model_complete || name.empty() || name.size() > ShortName::kMax) {
    PropertyCacheEntry& e = property_uncached;
    e.def = model.property(cls, name);
    e.pid = e.def ? model.pid_of(e.def) : 0;
    return e;
  }
  const std::size_t slot = (reinterpret_cast<std::uintptr_t>(cls) / alignof(ClassDef) + name.size() * 31 +
                            static_cast<unsigned char>(name.front()) * 7 + static_cast<unsigned char>(name.back())) %
                           property_cache.size();
  PropertyCacheEntry& e = property_cache[slot];
  if (e.cls != cls || !(e.name == name)) {
    e.cls = cls;
    e.name.assign(name);
    e.def = model.property(cls, name);
    e.pid = e.def ? model.pid_of(e.def) : 0;
  }
  return e;
}

Node* FileImpl::child_of(Node* node, std::uint16_t pid) {
  Prop* p = find_pid(node, pid);
  if (!p || p->form != Form::strong_ref) return nullptr;
  const auto& c = children(node, *p);
  return c.empty() ? nullptr : c.front();
}

const Prop::Children& FileImpl::children(Node* node, Prop& prop) {
  if (prop.children_loaded || !node->from_file) return prop.children();
  check_open();
  // Names are looked up as stored, in UTF-16, and built in buffers kept for
  // the next call: a walk asks this of every reference it meets.
  std::u16string& name = name_units[0];
  std::u16string& element_name = name_units[1];
  name.resize(prop.raw.size() / 2);
  std::size_t units = 0;
  for (; units < name.size(); ++units) {
    const auto unit = static_cast<char16_t>(prop.raw[2 * units] | (prop.raw[2 * units + 1] << 8));
    if (unit == 0) break;
    name[units] = unit;
  }
  name.resize(units);
  auto element = [&](std::u16string_view stored) -> Node* {
    const auto e = cfb_child(node->entry, stored);
    if (!e) damaged("the object \"" + text_of(stored) + "\" is referenced but missing.");
    Node* child = node_for_entry(*e, node);
    child->listed = true;
    return child;
  };
  // "<name>{<key in hex>}": the name is written once, each key after it.
  element_name.assign(name).append(u"{0123456789");
  auto element_at = [&](std::uint32_t key) -> Node* {
    char16_t hex[9];
    char16_t* at = std::end(hex);
    *--at = u'}';
    do {
      *--at = u"0123456789abcdef"[key & 0xF];
      key >>= 4;
    } while (key != 0);
    const auto digits = static_cast<std::size_t>(std::end(hex) - at);
    std::copy(at, std::end(hex), element_name.data() + name.size() + 1);
    return element(std::u16string_view(element_name.data(), name.size() + 1 + digits));
  };
  take_spare_links(prop);
  Prop::Children& out = prop.set_children();
  out.clear();
  if (prop.form == Form::strong_ref) {
    out.push_back(element(name));
  } else if (prop.form == Form::strong_vector || prop.form == Form::strong_set) {
    std::u16string& index_name = name_units[2];
    index_name.assign(name).append(u" index");
    const auto index = cfb_child(node->entry, index_name, cfb::EntryType::stream);
    if (!index) damaged("the index of \"" + text_of(name) + "\" is missing.");
    std::optional<LocalKeys> keys;
    try {
      const Bytes& stream = cfb_read(*index);
      keys = prop.form == Form::strong_vector ? vector_index_keys(stream) : set_index_local_keys(stream);
    } catch (const Corrupt& e) {
      if (std::string_view(e.what()).starts_with("The AAF file")) throw;
      damaged("in \"" + text_of(name) + "\": " + e.what());
    }
    // The index stays in `scratch`: finding the elements reads no stream.
    out.reserve(keys->size());
    for (std::uint32_t i = 0; i < keys->size(); ++i) out.push_back(element_at((*keys)[i]));
  }
  prop.children_loaded = true;
  return prop.children();
}

void FileImpl::take_spare_links(Prop& prop) {
  if (!spare_links.empty() && !prop.has_links()) {
    prop.adopt_links(std::move(spare_links.back()));
    spare_links.pop_back();
  }
}

const std::vector<Bytes>& FileImpl::keys(Node* node, Prop& prop) {
  if (prop.keys_loaded || !node->from_file) return prop.keys();
  if (prop.form == Form::strong_set || prop.form == Form::weak_vector || prop.form == Form::weak_set) {
    check_open();
    const std::string name = utf16_to_utf8(prop.raw);
    const auto index = cfb_child(node->entry, index_name(name), cfb::EntryType::stream);
    if (!index) damaged("the index of \"" + name + "\" is missing.");
    take_spare_links(prop);
    try {
      if (prop.form == Form::strong_set) {
        SetIndex s = parse_set_index(cfb_read(*index));
        prop.set_keys() = std::move(s.keys);
        prop.key_pid = s.key_pid;
      } else {
        WeakIndex w = parse_weak_index(cfb_read(*index));
        if (w.tag >= ref_paths.size())
          damaged("the weak references \"" + name + "\" use a tag the referenced-properties table lacks.");
        prop.path = ref_paths[w.tag];
        prop.key_pid = w.key_pid;
        prop.set_keys() = std::move(w.keys);
      }
    } catch (const Corrupt& e) {
      if (std::string_view(e.what()).starts_with("The AAF file")) throw;
      damaged("in \"" + name + "\": " + e.what());
    }
  }
  prop.keys_loaded = true;
  return prop.keys();
}

Bytes FileImpl::element_key(Node* element) {
  load(element);
  const PropertyDef* unique = model.unique_property(element->cls);
  std::uint16_t pid = unique ? unique->pid : 0;
  // A Parameter is keyed by its Definition in OperationGroup Parameters.
  if (!unique && model.is_a(element->cls, model.class_by_name("Parameter"))) pid = pids::parameter_definition;
  if (!pid) return {};
  const Prop* p = element->find(pid);
  return p ? p->raw.bytes() : Bytes{};
}

Node* FileImpl::find_in_set(Node* owner, Prop& set, std::span<const std::uint8_t> key) {
  const auto& elements = children(owner, set);
  if (owner->from_file && set.form == Form::strong_set) {
    pin(owner);  // the map is kept by the set's address
    auto& map = key_maps[&set];
    if (map.empty()) {
      const auto& k = keys(owner, set);
      for (std::size_t i = 0; i < k.size() && i < elements.size(); ++i) map.emplace(key_string(k[i]), i);
    }
    const auto it = map.find(key_view(key));
    return it == map.end() ? nullptr : elements[it->second];
  }
  if (set.form == Form::strong_set) {
    const auto& index = set_index(owner, set);
    const auto it = index.find(key_view(key));
    return it == index.end() ? nullptr : elements[it->second];
  }
  for (Node* e : elements)
    if (std::ranges::equal(element_key(e), key)) return e;
  return nullptr;
}

std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>>& FileImpl::set_index(Node* owner, Prop& set) {
  auto& by_pid = set_keys[owner];
  const auto found = by_pid.find(set.pid);
  if (found != by_pid.end()) return found->second;
  auto& index = by_pid[set.pid];
  for (std::size_t i = 0; i < set.children().size(); ++i) index.emplace(key_string(element_key(set.children()[i])), i);
  return index;
}

Node* FileImpl::resolve(const std::vector<std::uint16_t>& set_path, std::span<const std::uint8_t> key) {
  if (set_path.empty() || !root) return nullptr;
  // A read file's sets stay where they were found: the objects on the way
  // are pinned and nothing changes their properties.
  ResolvedSet* known = nullptr;
  if (!writable) {
    for (ResolvedSet& r : resolved_sets)
      if (r.path == &set_path) known = &r;
  }
  Node* node = known ? known->owner : root;
  Prop* set = known ? known->set : nullptr;
  if (!known) {
    for (std::size_t i = 0; i + 1 < set_path.size(); ++i) {
      node = child_of(node, set_path[i]);
      if (!node) return nullptr;
      pin(node);
    }
    set = find_pid(node, set_path.back());
    if (!set) return nullptr;
    if (!writable) {
      pin(node);
      resolved_sets[next_resolved_set++ % resolved_sets.size()] = {&set_path, node, set};
    }
  }
  if (set->form == Form::strong_ref) {
    const auto& c = children(node, *set);
    return c.empty() ? nullptr : c.front();
  }
  if (set->form != Form::strong_set && set->form != Form::strong_vector) return nullptr;
  return find_in_set(node, *set, key);
}

// ---------------------------------------------------------------------------
// Opening

void FileImpl::open_file() {
  try {
    cfb = cfb::Reader::open(path);
  } catch (const cfb::NotCompoundFile& e) {
    throw NotAafFile("The file '" + display_name() + "' is not an AAF file.");
  } catch (const cfb::Truncated& e) {
    throw Truncated(e.what());
  } catch (const cfb::Corrupt& e) {
    throw Corrupt(e.what());
  } catch (const cfb::Error& e) {
    throw Error(e.what());
  }
  const cfb::EntryId root_entry = 0;
  const auto props = cfb_child(root_entry, kPropertiesStream, cfb::EntryType::stream);
  const auto header = cfb_child(root_entry, "Header-2");
  if (!props || !header)
    throw NotAafFile("The file '" + display_name() + "' is a compound file but not an AAF file.");

  if (const auto refs = cfb_child(root_entry, kReferencedProperties)) {
    if (cfb->type(*refs) != cfb::EntryType::stream) damaged("its referenced-properties table is not a stream.");
    try {
      ref_paths = parse_referenced_properties(cfb_read(*refs));
    } catch (const Corrupt& e) {
      if (std::string_view(e.what()).starts_with("The AAF file")) throw;
      damaged(e.what());
    }
  }

  Node& r = nodes.emplace_back();
  r.cls = model.builtin().root();
  r.from_file = true;
  r.loaded = false;
  r.entry = root_entry;
  r.pinned = true;
  by_entry.set(root_entry, &r);
  root = &r;
  load(root);
  // The anchors of weak references stay loaded.
  Node* header_node = child_of(root, pids::header);
  pin(header_node);
  pin(child_of(root, pids::meta_dictionary));
  if (!header_node || !child_of(root, pids::meta_dictionary))
    throw NotAafFile("The file '" + display_name() + "' is a compound file but not an AAF file.");
  read_meta_dictionary();
  model_complete = true;
}

namespace {

// Reads a MetaDictionary object's properties by their fixed pids.
struct MetaReader {
  FileImpl& f;
  Node* node;
  const Prop* prop(std::uint16_t pid) { return f.find_pid(node, pid); }
  std::optional<Auid> auid(std::uint16_t pid) {
    const Prop* p = prop(pid);
    if (!p) return std::nullopt;
    std::span<const std::uint8_t> b = p->raw.span();
    if (p->key_in_raw) {
      b = p->weak_key();
    } else if (p->form != Form::data && !p->keys().empty()) {
      b = p->keys().front();
    }
    if (b.size() != 16) return std::nullopt;
    Auid a;
    std::copy(b.begin(), b.end(), a.bytes.begin());
    return a;
  }
  std::string text(std::uint16_t pid) {
    const Prop* p = prop(pid);
    return p && p->form == Form::data ? utf16_to_utf8(p->raw) : std::string();
  }
  std::optional<std::uint64_t> integer(std::uint16_t pid) {
    const Prop* p = prop(pid);
    if (!p || p->form != Form::data || p->raw.empty() || p->raw.size() > 8) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = p->raw.size(); i-- > 0;) v = (v << 8) | p->raw[i];
    return v;
  }
  std::vector<std::string> names(std::uint16_t pid) {
    const Prop* p = prop(pid);
    std::vector<std::string> out;
    if (!p) return out;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < p->raw.size(); i += 2) {
      if (p->raw[i] == 0 && p->raw[i + 1] == 0) {
        out.push_back(utf16_to_utf8(std::span(p->raw).subspan(start, i - start)));
        start = i + 2;
      }
    }
    return out;
  }
  std::vector<Node*> elements(std::uint16_t pid) {
    Prop* p = f.find_pid(node, pid);
    if (!p) return {};
    const Prop::Children& children = f.children(node, *p);
    return {children.begin(), children.end()};
  }
};

Kind kind_of_type_class(std::string_view name) {
  static const std::pair<const char*, Kind> kMap[] = {
      {"TypeDefinitionInteger", Kind::integer},
      {"TypeDefinitionEnumeration", Kind::enumeration},
      {"TypeDefinitionExtendibleEnumeration", Kind::ext_enumeration},
      {"TypeDefinitionRecord", Kind::record},
      {"TypeDefinitionFixedArray", Kind::fixed_array},
      {"TypeDefinitionVariableArray", Kind::varying_array},
      {"TypeDefinitionSet", Kind::set},
      {"TypeDefinitionRename", Kind::rename},
      {"TypeDefinitionString", Kind::string},
      {"TypeDefinitionCharacter", Kind::character},
      {"TypeDefinitionStrongObjectReference", Kind::strong_ref},
      {"TypeDefinitionWeakObjectReference", Kind::weak_ref},
      {"TypeDefinitionIndirect", Kind::indirect},
      {"TypeDefinitionOpaque", Kind::opaque},
      {"TypeDefinitionStream", Kind::stream},
  };
  for (const auto& [n, k] : kMap)
    if (name == n) return k;
  return Kind::opaque;
}

}  // namespace

// Declarations of the file's own MetaDictionary: the classes, properties and
// types that the public model lacks, and the local pids of extension
// properties (which differ from file to file).
void FileImpl::read_meta_dictionary() {
  Node* md = child_of(root, pids::meta_dictionary);

  struct PendingClass {
    ClassDef* cls;
    Auid parent;
  };
  std::vector<PendingClass> pending;
  std::vector<PropertyDef*> new_properties;

  MetaReader mr{*this, md};
  for (Node* cd : mr.elements(pids::class_definitions)) {
    MetaReader c{*this, cd};
    const auto id = c.auid(0x0005);
    if (!id) damaged("a class definition has no identification.");
    const ClassDef* cls = model.builtin().class_by_id(*id);
    if (!cls) {
      if (const ClassDef* known = model.class_by_id(*id)) {
        cls = known;  // declared twice, or met as an object before
      } else {
        ClassDef def;
        def.name = c.text(0x0006);
        if (def.name.empty()) def.name = id->str();
        def.id = *id;
        def.concrete = c.integer(0x000A).value_or(0) != 0;
        ClassDef* added = model.add_class(std::move(def));
        pending.push_back({added, c.auid(0x0008).value_or(*id)});
        cls = added;
      }
    }
    for (Node* pd : c.elements(0x0009)) {
      MetaReader p{*this, pd};
      const auto pid_value = p.integer(0x000D);
      const auto pid_auid = p.auid(0x0005);
      if (!pid_value || !pid_auid) continue;
      const auto pid = static_cast<std::uint16_t>(*pid_value);
      const PropertyDef* def = model.builtin().property_by_id(*pid_auid);
      if (!def) {
        PropertyDef d;
        d.name = p.text(0x0006);
        d.id = *pid_auid;
        d.pid = pid;
        d.type_id = p.auid(0x000B).value_or(Auid{});
        d.owner = cls;
        d.optional = p.integer(0x000C).value_or(1) != 0;
        d.unique = p.integer(0x000E).value_or(0) != 0;
        d.extension = true;
        PropertyDef* added = model.add_property(std::move(d));
        model.add_property_to_class(cls, added);
        new_properties.push_back(added);
        def = added;
      }
      if (pid != def->pid || pid >= 0x8000) model.map_pid(pid, def);
    }
  }

  // Types the public model lacks.
  struct PendingType {
    TypeDef* type;
    Node* node;
  };
  std::vector<PendingType> pending_types;
  for (Node* td : mr.elements(pids::type_definitions)) {
    MetaReader t{*this, td};
    const auto id = t.auid(0x0005);
    if (!id || model.type_by_id(*id)) continue;
    TypeDef def;
    def.name = t.text(0x0006);
    def.id = *id;
    def.kind = kind_of_type_class(td->cls->name);
    def.extension = true;
    if (def.kind == Kind::integer) {
      def.size = static_cast<int>(t.integer(0x000F).value_or(0));
      def.is_signed = t.integer(0x0010).value_or(0) != 0;
    } else if (def.kind == Kind::character) {
      def.size = 2;
    } else if (def.kind == Kind::fixed_array) {
      def.count = static_cast<std::uint32_t>(t.integer(0x0018).value_or(0));
    } else if (def.kind == Kind::stream) {
      def.form = Form::stream;
    }
    pending_types.push_back({model.add_type(std::move(def)), td});
  }
  for (PendingType& pt : pending_types) {
    MetaReader t{*this, pt.node};
    TypeDef& def = *pt.type;
    auto type_at = [&](std::uint16_t pid) -> const TypeDef* {
      const auto a = t.auid(pid);
      return a ? model.type_by_id(*a) : nullptr;
    };
    switch (def.kind) {
      case Kind::enumeration: {
        def.element = type_at(0x0014);
        const auto names = t.names(0x0015);
        const Prop* values = t.prop(0x0016);
        for (std::size_t i = 0; values && i < names.size() && (i + 1) * 8 <= values->raw.size(); ++i) {
          std::int64_t v = 0;
          for (std::size_t k = 8; k-- > 0;) v = static_cast<std::int64_t>((static_cast<std::uint64_t>(v) << 8) | values->raw[i * 8 + k]);
          def.values.emplace_back(names[i], v);
        }
        break;
      }
      case Kind::ext_enumeration: {
        const auto names = t.names(0x001F);
        const Prop* values = t.prop(0x0020);
        for (std::size_t i = 0; values && i < names.size() && (i + 1) * 16 <= values->raw.size(); ++i) {
          Auid a;
          std::copy(values->raw.begin() + static_cast<std::ptrdiff_t>(i * 16),
                    values->raw.begin() + static_cast<std::ptrdiff_t>(i * 16 + 16), a.bytes.begin());
          def.auids.emplace_back(names[i], a);
        }
        break;
      }
      case Kind::record: {
        const auto names = t.names(0x001D);
        Prop* members = find_pid(pt.node, 0x001C);
        if (members) {
          const auto& k = keys(pt.node, *members);
          for (std::size_t i = 0; i < k.size() && i < names.size(); ++i) {
            const TypeDef* member = nullptr;
            if (k[i].size() == 16) {
              Auid a;
              std::copy(k[i].begin(), k[i].end(), a.bytes.begin());
              member = model.type_by_id(a);
            }
            def.members.emplace_back(names[i], member);
          }
        }
        break;
      }
      case Kind::fixed_array:
      case Kind::varying_array:
      case Kind::set:
        def.element = type_at(def.kind == Kind::fixed_array ? 0x0017 : def.kind == Kind::set ? 0x001A : 0x0019);
        break;
      case Kind::string:
        def.element = type_at(0x001B);
        break;
      case Kind::rename:
        def.element = type_at(0x001E);
        break;
      case Kind::strong_ref:
      case Kind::weak_ref: {
        const auto target = t.auid(def.kind == Kind::strong_ref ? 0x0011 : 0x0012);
        def.target = target ? model.class_by_id(*target) : nullptr;
        break;
      }
      default:
        break;
    }
  }

  // Link the new classes to their parents; a loop in the hierarchy is damage.
  const ClassDef* interchange = model.class_by_name("InterchangeObject");
  for (PendingClass& pc : pending) {
    const ClassDef* parent = pc.parent == pc.cls->id ? nullptr : model.class_by_id(pc.parent);
    pc.cls->parent = parent ? parent : (pc.cls == interchange ? nullptr : interchange);
  }
  for (PendingClass& pc : pending) {
    std::unordered_set<const ClassDef*> seen;
    for (const ClassDef* c = pc.cls; c; c = c->parent)
      if (!seen.insert(c).second) damaged("the class hierarchy loops at \"" + pc.cls->name + "\".");
  }
  for (PropertyDef* p : new_properties) p->type = model.type_by_id(p->type_id);
  // Objects met before their class was declared keep the fallback class;
  // none are, since the MetaDictionary is read first.
}

}  // namespace velmora::aaf::internal
