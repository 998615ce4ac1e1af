// Object: the typed layer over nodes and their stored properties.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "platform/aaf/impl.hpp"
#include "platform/aaf/stored.hpp"
#include "platform/aaf/values.hpp"

namespace velmora::aaf {

using internal::FileImpl;
using internal::Form;
using internal::Kind;
using internal::Node;
using internal::Prop;
using internal::PropertyDef;

namespace {

void require(const Node* node) {
  if (!node) throw Error("A null AAF object was used.");
}

std::string what(const Node* node, std::string_view property) {
  return node->cls->name + "." + std::string(property);
}

// The same for a value's encoding, which names the property only when it
// fails: built in one reused buffer rather than a new string per value set.
std::string_view what_for_encoding(const Node* node, std::string_view property) {
  thread_local std::string text;
  text.assign(node->cls->name).append(1, '.').append(property);
  return text;
}

// A NUL ends a stored string: the rest would be lost without a word.
void refuse_embedded_nul(const Value& value, const Node* node, std::string_view property) {
  if (const auto* text = value.get_if<std::string>(); text && text->find('\0') != std::string::npos)
    throw Error("The text for " + what(node, property) + " holds a NUL character, which would cut it short in the file.");
}

class BytesStreamReader : public StreamReader {
 public:
  explicit BytesStreamReader(std::shared_ptr<const Bytes> data) : data_(std::move(data)) {}
  std::uint64_t size() const override { return data_->size(); }
  std::uint64_t tell() const override { return pos_; }
  void seek(std::uint64_t offset) override { pos_ = offset; }
  std::size_t read(std::span<std::uint8_t> out) override {
    if (pos_ >= data_->size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(out.size(), data_->size() - pos_);
    std::copy_n(data_->begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
    pos_ += n;
    return n;
  }

 private:
  std::shared_ptr<const Bytes> data_;
  std::uint64_t pos_ = 0;
};

// Keeps the file alive while its stream is read, and reports compound-file
// errors as ours.
class FileStreamReader : public StreamReader {
 public:
  FileStreamReader(std::shared_ptr<FileImpl> file, std::unique_ptr<cfb::StreamReader> inner)
      : file_(std::move(file)), inner_(std::move(inner)) {}
  std::uint64_t size() const override { return inner_->size(); }
  std::uint64_t tell() const override { return inner_->tell(); }
  void seek(std::uint64_t offset) override { inner_->seek(offset); }
  std::size_t read(std::span<std::uint8_t> out) override {
    if (file_->closed) throw Error("The AAF file '" + file_->display_name() + "' is already closed.");
    return internal::cfb_call([&] { return inner_->read(out); });
  }
  std::vector<cfb::Extent> extents() const override { return file_->closed ? std::vector<cfb::Extent>{} : inner_->extents(); }

 private:
  std::shared_ptr<FileImpl> file_;
  std::unique_ptr<cfb::StreamReader> inner_;
};

[[noreturn]] void not_convertible(const Node* node, std::string_view property, const Value& v, const char* to) {
  throw Error("The property " + what(node, property) + " holds " + internal::describe(v) + ", which cannot be read as " +
              to + ".");
}

template <class T>
struct TypeNameOf;
template <>
struct TypeNameOf<bool> { static constexpr const char* name = "a Boolean"; };
template <>
struct TypeNameOf<std::int64_t> { static constexpr const char* name = "an integer"; };
template <>
struct TypeNameOf<StoredRational> { static constexpr const char* name = "a rational"; };
template <>
struct TypeNameOf<std::string> { static constexpr const char* name = "a text"; };
template <>
struct TypeNameOf<Auid> { static constexpr const char* name = "an AUID"; };
template <>
struct TypeNameOf<MobId> { static constexpr const char* name = "a MobID"; };
template <>
struct TypeNameOf<TimeStamp> { static constexpr const char* name = "a time stamp"; };
template <>
struct TypeNameOf<Bytes> { static constexpr const char* name = "bytes"; };
template <>
struct TypeNameOf<std::vector<std::int64_t>> { static constexpr const char* name = "a list of integers"; };

}  // namespace

// ---------------------------------------------------------------------------
// Handles

Object::Object(std::shared_ptr<internal::FileImpl> file, internal::Node* node) : file_(std::move(file)), node_(node) {
  if (node_) file_->acquire(node_);
}

Object::Object(const Object& other) : file_(other.file_), node_(other.node_) {
  if (node_) file_->acquire(node_);
}

Object::Object(Object&& other) noexcept : file_(std::move(other.file_)), node_(std::exchange(other.node_, nullptr)) {}

Object& Object::operator=(const Object& other) {
  if (this != &other) *this = Object(other);
  return *this;
}

Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    if (node_) file_->release(node_);
    file_ = std::move(other.file_);
    node_ = std::exchange(other.node_, nullptr);
  }
  return *this;
}

Object::~Object() {
  if (node_) file_->release(node_);
}

// ---------------------------------------------------------------------------
// What it is

std::string Object::class_name() const {
  require(node_);
  return node_->cls->name;
}

Auid Object::class_id() const {
  require(node_);
  return node_->cls->id;
}

bool Object::is_a(std::string_view class_name) const {
  require(node_);
  int steps = 0;
  for (const internal::ClassDef* c = node_->cls; c && steps < 64; c = c->parent, ++steps)
    if (c->name == class_name) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Reading

bool Object::has(std::string_view property) const {
  require(node_);
  return file_->find(node_, property).prop != nullptr;
}

std::vector<std::string> Object::property_names() const {
  require(node_);
  file_->load(node_);
  std::vector<std::string> out;
  out.reserve(node_->props.size());
  for (const Prop& p : node_->props) {
    if (p.def) {
      out.push_back(p.def->name);
    } else {
      char pid[8];
      std::snprintf(pid, sizeof pid, "%04x", static_cast<unsigned>(p.pid));
      out.push_back(std::string("pid ") + pid);  // a property the file does not declare
    }
  }
  return out;
}

std::optional<Value> Object::value(std::string_view property) const {
  require(node_);
  const FileImpl::Found f = file_->find(node_, property);
  if (!f.prop) return std::nullopt;
  const Prop& p = *f.prop;
  if (p.form == Form::data)
    return internal::decode_value(f.def ? f.def->type : nullptr, p.raw, file_->model, property);
  if (p.form == Form::weak_ref && p.has_weak_key()) {
    const std::span<const std::uint8_t> key = p.weak_key();
    if (key.size() == 16) {
      Auid a;
      std::copy(key.begin(), key.end(), a.bytes.begin());
      return a;
    }
    if (key.size() == 32) {
      MobId m;
      std::copy(key.begin(), key.end(), m.bytes.begin());
      return m;
    }
    return Bytes(key.begin(), key.end());
  }
  return std::nullopt;
}

namespace {

// A built-in integer type (or a rename of one) stored at its own size (lengths, positions, slot
// ids: most of what a timeline reads) decodes without making a Value; every
// other type, and any size that does not fit, goes the general way, which
// also reports the damage.
std::optional<std::int64_t> plain_integer(const FileImpl::Found& f) {
  if (!f.prop || f.prop->form != Form::data || !f.def || !f.def->type) return std::nullopt;
  const internal::TypeDef* declared = f.def->type;
  const internal::WellKnownTypes& wk = internal::WellKnownTypes::get();
  // Built-in types only: a file's own declaration may carry a well-known id.
  if (!declared->builtin || declared == wk.boolean || declared == wk.rational || declared == wk.timestamp)
    return std::nullopt;
  const internal::TypeDef& t = *declared->resolved();
  if (!t.builtin || t.kind != internal::Kind::integer || &t == wk.boolean) return std::nullopt;
  const std::span<const std::uint8_t> b = f.prop->raw.span();
  if ((t.size != 1 && t.size != 2 && t.size != 4 && t.size != 8) || b.size() != static_cast<std::size_t>(t.size))
    return std::nullopt;
  std::uint64_t u = 0;
  for (std::size_t i = b.size(); i-- > 0;) u = (u << 8) | b[i];
  const int bits = 8 * t.size;
  if (t.is_signed && bits < 64 && (u >> (bits - 1)) != 0) u |= ~std::uint64_t{0} << bits;
  if (!t.is_signed && bits == 64 && u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return static_cast<std::int64_t>(u);
}

}  // namespace

template <class T>
std::optional<T> Object::get(std::string_view property) const {
  if constexpr (std::is_same_v<T, std::int64_t>) {
    require(node_);
    if (const std::optional<std::int64_t> n = plain_integer(file_->find(node_, property))) return n;
  }
  const std::optional<Value> v = value(property);
  if (!v) return std::nullopt;
  if constexpr (!std::is_same_v<T, std::vector<std::int64_t>>) {
    if (const T* direct = v->get_if<T>()) return *direct;
  }
  if constexpr (std::is_same_v<T, std::int64_t>) {
    if (const auto* e = v->get_if<Enumerated>()) return e->value;
    if (const auto* b = v->get_if<bool>()) return *b ? 1 : 0;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (const auto* i = v->get_if<std::int64_t>()) return *i != 0;
  } else if constexpr (std::is_same_v<T, StoredRational>) {
    if (const auto* i = v->get_if<std::int64_t>();
        i && *i >= std::numeric_limits<std::int32_t>::min() && *i <= std::numeric_limits<std::int32_t>::max())
      return StoredRational{static_cast<std::int32_t>(*i), 1};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (const auto* e = v->get_if<Enumerated>()) return e->name;
    if (const auto* a = v->get_if<Auid>()) {
      // An extendible enumeration's element name.
      const FileImpl::Found f = file_->find(node_, property);
      const internal::TypeDef* t = f.def && f.def->type ? f.def->type->resolved() : nullptr;
      if (t && t->kind == Kind::ext_enumeration) {
        for (const auto& [name, id] : t->auids)
          if (id == *a) return name;
        return std::string();
      }
    }
  } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
    if (const auto* list = v->get_if<Value::List>()) {
      std::vector<std::int64_t> out;
      for (const Value& item : *list) {
        const auto* i = item.get_if<std::int64_t>();
        if (!i) not_convertible(node_, property, *v, TypeNameOf<T>::name);
        out.push_back(*i);
      }
      return out;
    }
  }
  not_convertible(node_, property, *v, TypeNameOf<T>::name);
}

template std::optional<bool> Object::get<bool>(std::string_view) const;
template std::optional<std::int64_t> Object::get<std::int64_t>(std::string_view) const;
template std::optional<StoredRational> Object::get<StoredRational>(std::string_view) const;
template std::optional<std::string> Object::get<std::string>(std::string_view) const;
template std::optional<Auid> Object::get<Auid>(std::string_view) const;
template std::optional<MobId> Object::get<MobId>(std::string_view) const;
template std::optional<TimeStamp> Object::get<TimeStamp>(std::string_view) const;
template std::optional<Bytes> Object::get<Bytes>(std::string_view) const;
template std::optional<std::vector<std::int64_t>> Object::get<std::vector<std::int64_t>>(std::string_view) const;

std::optional<Auid> Object::value_type(std::string_view property) const {
  require(node_);
  const FileImpl::Found f = file_->find(node_, property);
  if (!f.prop || f.prop->form != Form::data || !f.def || !f.def->type) return std::nullopt;
  const Kind k = f.def->type->resolved()->kind;
  if (k != Kind::indirect && k != Kind::opaque) return std::nullopt;
  return internal::split_indirect(f.prop->raw, what(node_, property)).type_id;
}

Object Object::object(std::string_view property) const {
  require(node_);
  const FileImpl::Found f = file_->find(node_, property);
  if (!f.prop) return {};
  Prop& p = *f.prop;
  switch (p.form) {
    case Form::strong_ref: {
      const auto& c = file_->children(node_, p);
      return c.empty() ? Object() : Object(file_, c.front());
    }
    case Form::weak_ref: {
      Node* target = p.has_weak_key() ? file_->resolve(p.path, p.weak_key()) : nullptr;
      return target ? Object(file_, target) : Object();
    }
    default:
      throw Error("The property " + what(node_, property) + " is not a reference to one object.");
  }
}

std::vector<Object> Object::objects(std::string_view property) const {
  require(node_);
  const FileImpl::Found f = file_->find(node_, property);
  if (!f.prop) return {};
  Prop& p = *f.prop;
  std::vector<Object> out;
  switch (p.form) {
    case Form::strong_ref:
    case Form::strong_vector:
    case Form::strong_set: {
      const auto& c = file_->children(node_, p);
      out.reserve(c.size());
      for (Node* n : c) out.push_back(Object(file_, n));
      return out;
    }
    case Form::weak_ref:
      if (p.has_weak_key()) {
        Node* target = file_->resolve(p.path, p.weak_key());
        out.push_back(target ? Object(file_, target) : Object());
      }
      return out;
    case Form::weak_vector:
    case Form::weak_set: {
      const auto& keys = file_->keys(node_, p);
      out.reserve(keys.size());
      for (const Bytes& key : keys) {
        Node* target = file_->resolve(p.path, key);
        out.push_back(target ? Object(file_, target) : Object());
      }
      return out;
    }
    default:
      throw Error("The property " + what(node_, property) + " is not a list of objects.");
  }
}

std::optional<Object::Holds> Object::holds(std::string_view property) const {
  require(node_);
  const FileImpl::Found f = file_->find(node_, property);
  if (!f.prop) return std::nullopt;
  switch (f.prop->form) {
    case Form::data:
      return Holds::value;
    case Form::strong_ref:
    case Form::weak_ref:
      return Holds::object;
    case Form::strong_vector:
    case Form::strong_set:
    case Form::weak_vector:
    case Form::weak_set:
      return Holds::objects;
    case Form::stream:
      return Holds::stream;
  }
  return std::nullopt;
}

std::unique_ptr<StreamReader> Object::stream(std::string_view property) const {
  require(node_);
  const FileImpl::Found f = file_->find(node_, property);
  if (!f.prop) return nullptr;
  const Prop& p = *f.prop;
  if (p.form != Form::stream) throw Error("The property " + what(node_, property) + " is not a data stream.");
  if (p.stream_data()) return std::make_unique<BytesStreamReader>(p.stream_data());
  if (!node_->from_file) return std::make_unique<BytesStreamReader>(std::make_shared<const Bytes>());
  // One byte (0x55 in every file seen) before the stream's UTF-16 name.
  if (p.raw.size() < 3) file_->damaged("the data stream " + what(node_, property) + " has no name.");
  const std::string name = internal::utf16_to_utf8(std::span(p.raw).subspan(1));
  const auto e = file_->cfb_child(node_->entry, name, cfb::EntryType::stream);
  if (!e) file_->damaged("the data stream \"" + name + "\" is missing.");
  return std::make_unique<FileStreamReader>(file_, internal::cfb_call([&] { return file_->cfb->open_stream(*e); }));
}

std::optional<std::string> Object::media_kind() const {
  require(node_);
  const FileImpl::Found f = file_->find(node_, "DataDefinition");
  if (!f.prop || f.prop->form != Form::weak_ref || !f.prop->has_weak_key()) return std::nullopt;
  const std::span<const std::uint8_t> key = f.prop->weak_key();
  if (key.size() == 16) {
    Auid id;
    std::copy(key.begin(), key.end(), id.bytes.begin());
    namespace ids = internal::ids;
    if (id == ids::data_sound || id == ids::data_legacy_sound) return "Sound";
    if (id == ids::data_picture || id == ids::data_legacy_picture) return "Picture";
    if (id == ids::data_timecode || id == ids::data_legacy_timecode) return "Timecode";
    if (const internal::Definition* d = file_->model.builtin().definition(id);
        d && d->group == internal::DefinitionGroup::data)
      return d->short_name;
  }
  const Object def = object("DataDefinition");
  if (!def) return std::nullopt;
  std::optional<std::string> name = def.get<std::string>("Name");
  if (name && name->starts_with("DataDef_")) name->erase(0, 8);
  return name;
}

Object Object::mob(const MobId& id) const {
  require(node_);
  Node* found = file_->find_mob(id);
  return found ? Object(file_, found) : Object();
}

std::optional<Value> Object::tagged_value(std::string_view list, std::string_view name) const {
  for (const Object& tv : objects(list))
    if (tv && tv.is_a("TaggedValue") && tv.get<std::string>("Name") == name) return tv.value("Value");
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

const PropertyDef* writable_property(FileImpl& f, Node* node, std::string_view property) {
  f.check_writable();
  const PropertyDef* def = f.model.property(node->cls, property);
  if (!def) throw Error("The class " + node->cls->name + " has no property \"" + std::string(property) + "\".");
  if (!def->type) throw Error("The property " + what(node, property) + " has a type the library does not know.");
  return def;
}

}  // namespace

void Object::set(std::string_view property, const Value& value) {
  require(node_);
  const PropertyDef* def = writable_property(*file_, node_, property);
  refuse_embedded_nul(value, node_, property);
  switch (def->type->form) {
    case Form::data:
      file_->set_data(node_, def, value, property);
      return;
    case Form::weak_ref:
      file_->set_weak(node_, def, file_->weak_key_for(def, value));
      return;
    case Form::stream:
      throw Error("The property " + what(node_, property) + " is a data stream; use set_stream.");
    default:
      throw Error("The property " + what(node_, property) + " holds objects, not a value.");
  }
}

void Object::set(std::string_view property, const Value& value, std::string_view type_name) {
  require(node_);
  const PropertyDef* def = writable_property(*file_, node_, property);
  const Kind k = def->type->resolved()->kind;
  if (k != Kind::indirect && k != Kind::opaque) {
    set(property, value);
    return;
  }
  const internal::TypeDef* type = file_->model.type_by_name(type_name);
  if (!type) throw Error("There is no AAF type named \"" + std::string(type_name) + "\".");
  refuse_embedded_nul(value, node_, property);
  file_->set_value(node_, def, internal::encode_indirect(value, type, file_->model, what_for_encoding(node_, property)));
}

void Object::set(std::string_view property, const Object& child) {
  require(node_);
  require(child.node_);
  const PropertyDef* def = writable_property(*file_, node_, property);
  if (child.file_ != file_) throw Error("An object of another AAF file cannot be used here.");
  switch (def->type->form) {
    case Form::strong_ref:
      file_->attach(node_, child.node_, def);
      return;
    case Form::weak_ref: {
      const internal::ClassDef* target = def->type->target;
      if (target && !file_->model.is_a(child.node_->cls, target))
        throw Error("The property " + what(node_, property) + " refers to a " + target->name + ", not a " +
                    child.node_->cls->name + ".");
      if (!child.node_->parent && child.is_a("DefinitionObject")) file_->register_definition(child.node_);
      const Bytes key = file_->element_key(child.node_);
      if (key.empty())
        throw Error("The " + child.node_->cls->name + " given for " + what(node_, property) +
                    " has no identification yet.");
      file_->set_weak(node_, def, key);
      return;
    }
    case Form::strong_vector:
    case Form::strong_set:
    case Form::weak_vector:
    case Form::weak_set:
      throw Error("The property " + what(node_, property) + " is a list; use append.");
    default:
      throw Error("The property " + what(node_, property) + " holds a value, not an object.");
  }
}

void Object::append(std::string_view property, const Object& child) {
  require(node_);
  require(child.node_);
  const PropertyDef* def = writable_property(*file_, node_, property);
  if (child.file_ != file_) throw Error("An object of another AAF file cannot be used here.");
  file_->append_child(node_, def, child.node_);
}

void Object::remove(std::string_view property) {
  require(node_);
  const PropertyDef* def = writable_property(*file_, node_, property);
  const std::uint16_t pid = file_->model.pid_of(def);
  auto& props = node_->props;
  for (auto it = props.begin(); it != props.end(); ++it) {
    if (it->pid != pid) continue;
    file_->dictionary_may_change(node_);
    for (Node* c : it->children()) c->parent = nullptr;
    props.erase(it);
    file_->set_keys.clear();
    file_->present_definitions.clear();
    file_->mob_index_built = false;
    file_->top_slot_ids.erase(node_);
    return;
  }
}

void Object::set_stream(std::string_view property, Bytes data) {
  require(node_);
  const PropertyDef* def = writable_property(*file_, node_, property);
  if (def->type->form != Form::stream)
    throw Error("The property " + what(node_, property) + " is not a data stream.");
  Prop& p = file_->ensure(node_, def);
  p.set_stream_data(std::make_shared<const Bytes>(std::move(data)));
}

void Object::set_tagged_value(std::string_view list, std::string_view name, const Value& value,
                              std::string_view type_name) {
  require(node_);
  writable_property(*file_, node_, list);
  auto store = [&](Object& tv) {
    if (type_name.empty()) {
      tv.set("Value", value);
    } else {
      tv.set("Value", value, type_name);
    }
  };
  for (Object tv : objects(list)) {
    if (tv && tv.get<std::string>("Name") == name) {
      store(tv);
      return;
    }
  }
  Object tv(file_, file_->new_node(file_->model.class_by_name("TaggedValue")));
  tv.set("Name", std::string(name));
  store(tv);
  append(list, tv);
}

}  // namespace velmora::aaf
