#include "platform/aaf/model.hpp"

#include <cstring>
#include <unordered_set>

namespace velmora::aaf::internal {

namespace {

Auid to_auid(const AuidBytes& b) {
  Auid a;
  a.bytes = b;
  return a;
}

// Standard definitions are named "<Group>Def_<Name>" ("DataDef_Sound").
std::string short_name(std::string_view name) {
  const auto pos = name.find('_');
  if (pos == std::string_view::npos || name.find("Def") == std::string_view::npos || pos < name.find("Def"))
    return std::string(name);
  return std::string(name.substr(pos + 1));
}

std::vector<std::uint16_t> parse_pids(std::string_view text) {
  std::vector<std::uint16_t> out;
  while (!text.empty()) {
    const auto slash = text.find('/');
    const auto part = text.substr(0, slash);
    out.push_back(static_cast<std::uint16_t>(std::stoul(std::string(part), nullptr, 16)));
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

std::size_t TypeDef::fixed_size() const {
  if (size_state == 2) return size_cache;
  if (size_state == 1) return 0;  // a type that contains itself
  size_state = 1;
  // Values are at most 65535 bytes (a data stream aside); anything larger is
  // no fixed size a file can hold, and capping keeps the sums from wrapping.
  constexpr std::size_t kLimit = 1u << 20;
  std::size_t total = 0;
  switch (kind) {
    case Kind::integer:
    case Kind::character:
      total = static_cast<std::size_t>(size > 0 ? size : 0);
      break;
    case Kind::ext_enumeration:
      total = 16;
      break;
    case Kind::enumeration:
    case Kind::rename:
      total = element ? element->fixed_size() : 0;
      break;
    case Kind::fixed_array: {
      const std::size_t e = element ? element->fixed_size() : 0;
      total = (e && count && count <= kLimit / e) ? e * count : 0;
      break;
    }
    case Kind::record:
      for (const auto& member : members) {
        const std::size_t s = member.second ? member.second->fixed_size() : 0;
        if (s == 0 || total + s > kLimit) {
          total = 0;
          break;
        }
        total += s;
      }
      break;
    default:
      break;
  }
  size_cache = total;
  size_state = 2;
  return total;
}

const TypeDef* TypeDef::resolved() const {
  const TypeDef* t = this;
  for (int i = 0; i < 16 && t->kind == Kind::rename && t->element; ++i) t = t->element;
  return t;
}

const Model& Model::get() {
  static const Model model;
  return model;
}

Model::Model() {
  // Types first (with forward references by row index), then classes and
  // properties, then the links between them.
  std::vector<TypeDef*> types;
  for (std::size_t i = 0; i < kTypeRowCount; ++i) {
    const TypeRow& r = kTypeRows[i];
    TypeDef& t = types_.emplace_back();
    t.name = r.name;
    t.id = to_auid(r.auid);
    t.kind = r.kind;
    t.form = r.form;
    t.size = r.size;
    t.is_signed = r.is_signed;
    t.count = r.count;
    t.extension = r.extension;
    t.builtin = true;
    if (*r.target_pids) t.target_pids = parse_pids(r.target_pids);
    types.push_back(&t);
    type_by_id_.emplace(t.id, &t);
    type_by_name_.emplace(t.name, &t);
  }
  std::vector<ClassDef*> classes;
  for (std::size_t i = 0; i < kClassRowCount; ++i) {
    const ClassRow& r = kClassRows[i];
    ClassDef& c = classes_.emplace_back();
    c.name = r.name;
    c.id = to_auid(r.auid);
    c.concrete = r.concrete;
    c.extension = r.extension;
    c.builtin = true;
    classes.push_back(&c);
    class_by_id_.emplace(c.id, &c);
    class_by_name_.emplace(c.name, &c);
  }
  for (std::size_t i = 0; i < kClassRowCount; ++i)
    if (kClassRows[i].parent >= 0) classes[i]->parent = classes[static_cast<std::size_t>(kClassRows[i].parent)];
  root_ = class_by_name("Root");

  for (std::size_t i = 0; i < kTypeRowCount; ++i) {
    const TypeRow& r = kTypeRows[i];
    TypeDef& t = *types[i];
    if (r.element >= 0) t.element = types[static_cast<std::size_t>(r.element)];
    if (r.target_class >= 0) t.target = classes[static_cast<std::size_t>(r.target_class)];
    for (int k = r.first; k < r.first + r.n; ++k) {
      if (r.kind == Kind::record) {
        const MemberRow& m = kMemberRows[k];
        t.members.emplace_back(m.name, types[static_cast<std::size_t>(m.type)]);
      } else if (r.kind == Kind::enumeration) {
        t.values.emplace_back(kElementRows[k].name, kElementRows[k].value);
      } else if (r.kind == Kind::ext_enumeration) {
        t.auids.emplace_back(kElementRows[k].name, to_auid(kElementRows[k].auid));
      }
    }
  }

  for (std::size_t i = 0; i < kPropertyRowCount; ++i) {
    const PropertyRow& r = kPropertyRows[i];
    PropertyDef& p = properties_.emplace_back();
    p.name = r.name;
    p.id = to_auid(r.auid);
    p.pid = r.pid;
    p.type = types[static_cast<std::size_t>(r.type)];
    p.type_id = p.type->id;
    p.owner = classes[static_cast<std::size_t>(r.owner)];
    p.optional = r.optional;
    p.unique = r.unique;
    p.extension = r.extension;
    p.builtin = true;
    classes[static_cast<std::size_t>(r.owner)]->properties.push_back(&p);
    property_by_id_.emplace(p.id, &p);
    if (p.pid != 0) property_by_pid_.emplace(p.pid, &p);
  }

  // Sizes are computed now, so that files read on several threads only
  // ever read the shared model.
  for (const TypeDef& t : types_) t.fixed_size();

  for (std::size_t i = 0; i < kDefinitionRowCount; ++i) {
    const DefinitionRow& r = kDefinitionRows[i];
    Definition& d = definitions_.emplace_back();
    d.group = r.group;
    d.name = r.name;
    d.short_name = short_name(r.name);
    d.id = to_auid(r.auid);
    d.description = r.description;
    definition_by_id_.emplace(d.id, &d);
  }
}

const ClassDef* Model::class_by_id(const Auid& id) const {
  const auto it = class_by_id_.find(id);
  return it == class_by_id_.end() ? nullptr : it->second;
}
const ClassDef* Model::class_by_name(std::string_view name) const {
  const auto it = class_by_name_.find(name);
  return it == class_by_name_.end() ? nullptr : it->second;
}
const TypeDef* Model::type_by_id(const Auid& id) const {
  const auto it = type_by_id_.find(id);
  return it == type_by_id_.end() ? nullptr : it->second;
}
const TypeDef* Model::type_by_name(std::string_view name) const {
  const auto it = type_by_name_.find(name);
  return it == type_by_name_.end() ? nullptr : it->second;
}
const PropertyDef* Model::property_by_id(const Auid& id) const {
  const auto it = property_by_id_.find(id);
  return it == property_by_id_.end() ? nullptr : it->second;
}
const PropertyDef* Model::property_by_pid(std::uint16_t pid) const {
  const auto it = property_by_pid_.find(pid);
  return it == property_by_pid_.end() ? nullptr : it->second;
}
const Definition* Model::definition(const Auid& id) const {
  const auto it = definition_by_id_.find(id);
  return it == definition_by_id_.end() ? nullptr : it->second;
}
const Definition* Model::definition(DefinitionGroup group, std::string_view name) const {
  for (const Definition& d : definitions_)
    if (d.group == group && (d.name == name || d.short_name == name)) return &d;
  return nullptr;
}

namespace ids {
Auid from_text(std::string_view text) { return Auid::parse(text); }
const Auid root_class = from_text("b3b398a5-1c90-11d4-8053-080036210804");
const Auid data_sound = from_text("01030202-0200-0000-060e-2b3404010101");
const Auid data_picture = from_text("01030202-0100-0000-060e-2b3404010101");
const Auid data_timecode = from_text("01030201-0100-0000-060e-2b3404010101");
const Auid data_descriptive_metadata = from_text("01030201-1000-0000-060e-2b3404010101");
const Auid data_legacy_sound = from_text("78e1ebe1-6cef-11d2-807d-006008143e6f");
const Auid data_legacy_picture = from_text("6f3c8ce1-6cef-11d2-807d-006008143e6f");
const Auid data_legacy_timecode = from_text("7f275e81-77e5-11d2-807f-006008143e6f");
const Auid op_edit_protocol = from_text("0d011201-0100-0000-060e-2b3404010105");
}  // namespace ids

// ---------------------------------------------------------------------------

const ClassDef* FileModel::class_by_id(const Auid& id) const {
  if (const ClassDef* c = model_.class_by_id(id)) return c;
  const auto it = class_by_id_.find(id);
  return it == class_by_id_.end() ? nullptr : it->second;
}

const ClassDef* FileModel::class_by_name(std::string_view name) const {
  if (const ClassDef* c = model_.class_by_name(name)) return c;
  const auto it = class_by_name_.find(name);
  return it == class_by_name_.end() ? nullptr : it->second;
}

const TypeDef* FileModel::type_by_id(const Auid& id) const {
  if (const TypeDef* t = model_.type_by_id(id)) return t;
  const auto it = type_by_id_.find(id);
  return it == type_by_id_.end() ? nullptr : it->second;
}

const TypeDef* FileModel::type_by_name(std::string_view name) const {
  if (const TypeDef* t = model_.type_by_name(name)) return t;
  const auto it = type_by_name_.find(name);
  return it == type_by_name_.end() ? nullptr : it->second;
}

const PropertyDef* FileModel::property_by_pid(std::uint16_t pid) const {
  const auto it = pid_map_.find(pid);
  if (it != pid_map_.end()) return it->second;
  if (pid < 0x8000) return model_.property_by_pid(pid);
  return nullptr;
}

const PropertyDef* FileModel::property(const ClassDef* cls, std::string_view name) const {
  if (!cls) return nullptr;
  // The answers of late, by class and name: a writer asks the same few
  // questions for every object it builds.
  const std::size_t slot =
      ((reinterpret_cast<std::uintptr_t>(cls) >> 4) ^ (name.size() * 7) ^ (name.empty() ? 0 : name.back() * 13)) %
      std::size(recent_);
  Recent& recent = recent_[slot];
  if (recent.cls == cls && recent.name == name) return recent.property;
  const PropertyDef* found = lookup_property(cls, name);
  recent.cls = cls;
  recent.name.assign(name);
  recent.property = found;
  return found;
}

const PropertyDef* FileModel::lookup_property(const ClassDef* cls, std::string_view name) const {
  auto& cache = by_name_cache_[cls];
  if (cache.empty()) {
    // Nearest class first: a derived class's property hides a base's.
    int steps = 0;
    for (const ClassDef* c = cls; c && steps < 64; c = c->parent, ++steps) {
      for (const PropertyDef* p : c->properties) cache.emplace(p->name, p);
      const auto extra = extra_properties_.find(c);
      if (extra != extra_properties_.end())
        for (const PropertyDef* p : extra->second) cache.emplace(p->name, p);
    }
    cache.emplace("", nullptr);  // marks the cache as built
  }
  const auto it = cache.find(name);
  return it == cache.end() ? nullptr : it->second;
}

std::uint16_t FileModel::pid_of(const PropertyDef* property) const {
  if (pid_of_.empty()) return property->pid;  // a new file before extensions
  const auto it = pid_of_.find(property);
  if (it != pid_of_.end()) return it->second;
  return property->pid;
}

std::uint16_t FileModel::assign_pid(const PropertyDef* property) {
  if (const std::uint16_t pid = pid_of(property)) return pid;
  while (next_dynamic_pid_ >= 0x8000 && pid_map_.count(next_dynamic_pid_)) --next_dynamic_pid_;
  if (next_dynamic_pid_ < 0x8000) throw Error("The file uses more extension properties than it has local ids for.");
  const std::uint16_t pid = next_dynamic_pid_--;
  map_pid(pid, property);
  return pid;
}

bool FileModel::is_a(const ClassDef* cls, const ClassDef* base) const {
  int steps = 0;
  for (const ClassDef* c = cls; c && steps < 64; c = c->parent, ++steps)
    // Two model classes are the same only as one object; a file may declare
    // a class of the model again.
    if (c == base || (!(c->builtin && base->builtin) && c->id == base->id)) return true;
  return false;
}

const PropertyDef* FileModel::unique_property(const ClassDef* cls) const {
  int steps = 0;
  for (const ClassDef* c = cls; c && steps < 64; c = c->parent, ++steps)
    for (const PropertyDef* p : c->properties)
      if (p->unique) return p;
  return nullptr;
}

ClassDef* FileModel::add_class(ClassDef def) {
  ClassDef& c = classes_.emplace_back(std::move(def));
  class_by_id_.emplace(c.id, &c);
  class_by_name_.emplace(c.name, &c);
  by_name_cache_.clear();
  for (Recent& r : recent_) r.cls = nullptr;
  return &c;
}

PropertyDef* FileModel::add_property(PropertyDef def) { return &properties_.emplace_back(std::move(def)); }

TypeDef* FileModel::add_type(TypeDef def) {
  TypeDef& t = types_.emplace_back(std::move(def));
  type_by_id_.emplace(t.id, &t);
  type_by_name_.emplace(t.name, &t);
  return &t;
}

void FileModel::add_property_to_class(const ClassDef* owner, const PropertyDef* property) {
  // A file-declared class holds its properties itself; a built-in one (and
  // any class this model does not own) keeps them beside it.
  if (ClassDef* own = owner->builtin ? nullptr : mutable_class(owner)) {
    own->properties.push_back(property);
  } else {
    extra_properties_[owner].push_back(property);
  }
  by_name_cache_.clear();
  for (Recent& r : recent_) r.cls = nullptr;
}

void FileModel::map_pid(std::uint16_t pid, const PropertyDef* property) {
  pid_map_[pid] = property;
  pid_of_[property] = pid;
}

ClassDef* FileModel::mutable_class(const ClassDef* cls) {
  for (ClassDef& c : classes_)
    if (&c == cls) return &c;
  return nullptr;
}

}  // namespace velmora::aaf::internal
