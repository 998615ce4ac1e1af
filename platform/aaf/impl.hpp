// The object store behind File and Object: one Node per AAF object, read
// lazily from the compound file (one storage per object) or built in memory
// for a new file.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <span>
#include <filesystem>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "platform/aaf/model.hpp"
#include "platform/cfb/arena.hpp"
#include "platform/cfb/cfb.hpp"
#include "platform/utf8/utf8.hpp"

namespace velmora::aaf::internal {

struct Node;

// A property's stored bytes. Most values (integers, rationals, AUIDs) are
// 16 bytes or less and are kept in place; longer ones on the heap. A read
// object's values are views of its stored properties, which the object
// holds for as long as its values.
class Raw {
 public:
  Raw() = default;
  Raw(const Raw& other) { assign(other.data(), other.size()); }
  Raw(Raw&& other) noexcept { take(other); }
  Raw& operator=(const Raw& other) {
    if (this != &other) assign(other.data(), other.size());
    return *this;
  }
  Raw& operator=(Raw&& other) noexcept {
    if (this != &other) {
      free();
      take(other);
    }
    return *this;
  }
  Raw& operator=(std::span<const std::uint8_t> bytes) {
    assign(bytes.data(), bytes.size());
    return *this;
  }
  Raw& operator=(const Bytes& bytes) { return *this = std::span<const std::uint8_t>(bytes); }
  ~Raw() { free(); }

  // Refers to `bytes` without copying them; they must outlive this value.
  void view(std::span<const std::uint8_t> bytes) {
    free();
    heap_ = bytes.data();
    size_ = static_cast<std::uint32_t>(bytes.size());
    viewed_ = true;
  }

  // Values up to this size are kept in place.
  static constexpr std::size_t kInline = 16;
  // Whether the bytes are a view of someone else's.
  bool viewed() const { return viewed_; }

  const std::uint8_t* data() const { return on_heap() ? heap_ : inline_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size_; }
  std::uint8_t operator[](std::size_t i) const { return data()[i]; }
  std::uint8_t back() const { return data()[size_ - 1]; }
  std::span<const std::uint8_t> span() const { return {data(), size_}; }
  operator std::span<const std::uint8_t>() const { return span(); }  // NOLINT
  Bytes bytes() const { return Bytes(begin(), end()); }

 private:
  bool on_heap() const { return viewed_ || size_ > kInline; }
  void free() {
    if (!viewed_ && size_ > kInline) delete[] heap_;
    size_ = 0;
    viewed_ = false;
  }
  void take(Raw& other) {
    size_ = other.size_;
    viewed_ = other.viewed_;
    if (other.on_heap()) {
      heap_ = other.heap_;
      other.size_ = 0;
      other.viewed_ = false;
    } else {
      std::memcpy(inline_, other.inline_, size_);
    }
  }
  void assign(const std::uint8_t* bytes, std::size_t n) {
    std::uint8_t* target = inline_;
    if (n > kInline) {
      target = new std::uint8_t[n];
      std::memcpy(target, bytes, n);
      free();
      heap_ = target;
    } else {
      std::uint8_t copy[kInline];
      // `bytes` may be our own heap block, and is null for an empty value
      // (memcpy must not see a null pointer even for no bytes).
      if (n != 0) std::memcpy(copy, bytes, n);
      free();
      std::memcpy(inline_, copy, n);
    }
    size_ = static_cast<std::uint32_t>(n);
  }
  std::uint32_t size_ = 0;
  bool viewed_ = false;
  union {
    std::uint8_t inline_[kInline];
    const std::uint8_t* heap_;
  };
};

// The path of pids from the root to the target set of weak references: one
// of the file's or the model's paths, never copied.
class PathRef {
 public:
  PathRef& operator=(const std::vector<std::uint16_t>& path) {
    path_ = &path;
    return *this;
  }
  operator const std::vector<std::uint16_t>&() const { return *path_; }  // NOLINT
  const std::vector<std::uint16_t>& get() const { return *path_; }
  std::size_t size() const { return path_->size(); }
  bool empty() const { return path_->empty(); }
  std::uint16_t operator[](std::size_t i) const { return (*path_)[i]; }

 private:
  static inline const std::vector<std::uint16_t> kNone;
  const std::vector<std::uint16_t>* path_ = &kNone;
};

struct Prop {
  std::uint16_t pid = 0;
  Form form = Form::data;
  bool children_loaded = false;
  bool keys_loaded = false;
  // A weak reference read from a file: its key lies in `raw`, after the
  // tag, the key's pid and its size.
  bool key_in_raw = false;
  // A weak reference set on a new file: `raw` is its key, so that the one
  // key needs no links.
  bool raw_is_key = false;
  std::uint16_t key_pid = 0;
  const PropertyDef* def = nullptr;  // null when the file's model lacks the pid
  // Data: the encoded value. Strong references and collections read from a
  // file: the stored name. Streams read from a file: the stored value.
  Raw raw;
  // Weak references: the path of pids from the root to the target set.
  PathRef path;

  // Strong reference (one child), vector or set (elements in stored order).
  using Children = std::pmr::vector<Node*>;
  const Children& children() const { return links_ ? links_->children : kNoChildren; }
  Children& set_children() { return links().children; }
  // Strong sets read from a file: each element's key. Weak references,
  // vectors and sets: the target keys.
  const std::vector<Bytes>& keys() const { return links_ ? links_->keys : kNoKeys; }
  std::vector<Bytes>& set_keys() { return links().keys; }
  // A single weak reference's target key, wherever it is kept.
  bool has_weak_key() const { return key_in_raw || raw_is_key || !keys().empty(); }
  std::span<const std::uint8_t> weak_key() const {
    if (key_in_raw) return raw.span().subspan(kWeakKeyAt, raw[kWeakKeyAt - 1]);
    if (raw_is_key) return raw.span();
    return keys().empty() ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(keys().front());
  }
  static constexpr std::size_t kWeakKeyAt = 5;
  // Data streams written by the caller.
  const std::shared_ptr<const Bytes>& stream_data() const { return links_ ? links_->stream_data : kNoData; }
  void set_stream_data(std::shared_ptr<const Bytes> data) { links().stream_data = std::move(data); }

  // What only references and streams have, so that a plain value costs 64
  // bytes. On the heap, or with their children in a new file's arena.
  struct Links {
    Links() : children(std::pmr::new_delete_resource()) {}
    explicit Links(std::pmr::memory_resource* memory) : children(memory) {}
    Children children;
    std::vector<Bytes> keys;
    std::shared_ptr<const Bytes> stream_data;
  };
  struct LinksDelete {
    void operator()(Links* links) const {
      std::pmr::memory_resource* memory = links->children.get_allocator().resource();
      if (memory == std::pmr::new_delete_resource()) {
        delete links;
      } else {
        links->~Links();
        memory->deallocate(links, sizeof(Links), alignof(Links));
      }
    }
  };
  using LinksPtr = std::unique_ptr<Links, LinksDelete>;
  // New files: links in `memory`, the arena the objects lie in, for a
  // property that will have some.
  void make_links_in(std::pmr::memory_resource* memory) {
    if (!links_) links_.reset(new (memory->allocate(sizeof(Links), alignof(Links))) Links(memory));
  }
  // Read files pass the links of released objects on, emptied, with their room.
  bool has_links() const { return links_ != nullptr; }
  LinksPtr release_links() {
    if (links_) {
      links_->children.clear();
      links_->keys.clear();
      links_->stream_data.reset();
    }
    return std::move(links_);
  }
  void adopt_links(LinksPtr links) { links_ = std::move(links); }

 private:
  Links& links() {
    if (!links_) links_.reset(new Links());
    return *links_;
  }
  LinksPtr links_;
  static inline const Children kNoChildren;
  static inline const std::vector<Bytes> kNoKeys;
  static inline const std::shared_ptr<const Bytes> kNoData;
};

struct Node {
  const ClassDef* cls = nullptr;
  bool from_file = false;
  bool loaded = true;
  // Read files: kept loaded for good (the anchors of lookups), and listed in
  // the loaded children of another node (which then points to it).
  bool pinned = false;
  bool listed = false;
  std::uint32_t handles = 0;  // Objects that refer to this node
  cfb::EntryId entry = 0;
  Node* parent = nullptr;  // the object that holds this one
  std::pmr::vector<Prop> props;
  Bytes stored;  // read files: the properties stream, which `props` view

  Node() = default;
  // New files keep their properties in the file's arena.
  explicit Node(std::pmr::memory_resource* memory) : props(memory) {}

  Prop* find(std::uint16_t pid) {
    for (Prop& p : props)
      if (p.pid == pid) return &p;
    return nullptr;
  }
};

// The objects of a read file that are loaded, by directory entry: pages of
// slots that exist only while an object of theirs is loaded, so that a walk
// through a million entries holds a few pages at a time. Pages are small:
// the objects kept loaded (the mobs) are spread over the whole directory, and
// each one keeps its page.
class NodeTable {
 public:
  Node* find(cfb::EntryId entry) const {
    const std::size_t page = entry >> kShift;
    return page < pages_.size() && pages_[page] ? pages_[page]->slots[entry & kMask] : nullptr;
  }
  void set(cfb::EntryId entry, Node* node) {
    const std::size_t page = entry >> kShift;
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (!pages_[page]) pages_[page] = std::make_unique<Page>();
    Node*& slot = pages_[page]->slots[entry & kMask];
    if (!slot) ++pages_[page]->used;
    slot = node;
  }
  void erase(cfb::EntryId entry) {
    const std::size_t page = entry >> kShift;
    if (page >= pages_.size() || !pages_[page]) return;
    Node*& slot = pages_[page]->slots[entry & kMask];
    if (slot && --pages_[page]->used == 0) {
      pages_[page].reset();
    } else {
      slot = nullptr;
    }
  }

 private:
  static constexpr unsigned kShift = 7;
  static constexpr cfb::EntryId kMask = (1u << kShift) - 1;
  struct Page {
    std::array<Node*, std::size_t{1} << kShift> slots{};
    std::uint32_t used = 0;
  };
  std::vector<std::unique_ptr<Page>> pages_;
};

// Runs a compound-file call; its errors reach the caller as ours, with the
// compound-file layer's sentence.
template <class F>
auto cfb_call(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const cfb::Truncated& e) {
    throw Truncated(e.what());
  } catch (const cfb::Error& e) {
    throw Corrupt(e.what());
  }
}

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct FileImpl : std::enable_shared_from_this<FileImpl> {
  // A new file keeps its objects in the arena; a read file's come and go
  // with ordinary memory.
  explicit FileImpl(bool for_writing = false)
      : nodes(for_writing ? static_cast<std::pmr::memory_resource*>(&arena) : std::pmr::new_delete_resource()) {}

  std::filesystem::path path;
  bool writable = false;
  bool closed = false;
  CreateOptions options;
  std::unique_ptr<cfb::Reader> cfb;
  FileModel model;
  // New files: the objects and their properties; declared before the
  // nodes, so that it ends after them.
  cfb::Arena arena;
  std::pmr::deque<Node> nodes;
  Node* root = nullptr;
  std::vector<std::vector<std::uint16_t>> ref_paths;  // read files
  NodeTable by_entry;
  std::unordered_map<const Prop*, std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>>>
      key_maps;
  // New files: where each element of a set sits, by key; dropped whenever
  // a key property changes.
  std::unordered_map<const Node*,
                     std::unordered_map<std::uint16_t, std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>>>>
      set_keys;
  std::unordered_map<MobId, Node*> mob_index;
  bool mob_index_built = false;
  // New files: the highest SlotID among a mob's slots, for the mobs that
  // were given a slot without one; dropped when a slot's id changes or the
  // mob's slots are removed, so that numbering N slots takes N steps.
  std::unordered_map<const Node*, std::uint32_t> top_slot_ids;
  std::unordered_set<MobId> issued_mob_ids;
  // New files: standard definitions known to be in the dictionary. Every
  // component names its DataDefinition, so the set is asked hundreds of
  // thousands of times for a handful of ids: those asked for last are
  // compared before any hashing.
  class PresentDefinitions {
   public:
    bool contains(const Auid& id) {
      for (std::size_t i = 0; i < filled_; ++i)
        if (recent_[i] == id) return true;
      if (!all_.contains(id)) return false;
      remember(id);
      return true;
    }
    void insert(const Auid& id) {
      all_.insert(id);
      remember(id);
    }
    void clear() {
      all_.clear();
      next_ = filled_ = 0;
    }

   private:
    void remember(const Auid& id) {
      recent_[next_] = id;
      next_ = (next_ + 1) % recent_.size();
      filled_ = std::max(filled_, next_ == 0 ? recent_.size() : next_);
    }
    std::unordered_set<Auid> all_;
    std::array<Auid, 4> recent_{};
    std::size_t next_ = 0, filled_ = 0;
  };
  PresentDefinitions present_definitions;
  // New files: the classes File::make was asked for last, found by name
  // without hashing it (a composition makes hundreds of thousands of
  // objects of a dozen classes).
  std::array<const ClassDef*, 8> made_classes{};
  std::size_t made_next = 0;
  // New files: for each class the object made last and the most properties
  // an object outgrew its room at (together they tell the next one's room).
  struct ClassRoom {
    const Node* last = nullptr;
    std::size_t outgrown = 0;
    // Which of the classes the save completes this one is (completed_kinds()).
    std::uint32_t completed = 0;
    bool completed_known = false;
  };
  std::unordered_map<const ClassDef*, ClassRoom> props_room;
  // New files: definitions found by name in the dictionary `named_in`,
  // forgotten whenever it or one of its definitions changes.
  struct NamedDefinition {
    DefinitionKind kind;
    std::string name;
    Node* node;
    Bytes key;  // the node's key, once a reference by name asked for it
  };
  NamedDefinition* named_definition(DefinitionKind kind, std::string_view name);
  std::vector<NamedDefinition> named_definitions;
  const Node* named_in = nullptr;
  void dictionary_may_change(const Node* node) {
    if (named_in && (node == named_in || node->parent == named_in)) named_definitions.clear();
  }

  // Read files: nodes no handle refers to are released; their shells and
  // links are reused.
  std::vector<Node*> free_nodes;
  std::vector<Prop::LinksPtr> spare_links;
  std::vector<Bytes> spare_stored;
  std::vector<std::pmr::vector<Prop>> spare_props;
  void take_spare_links(Prop& prop);
  std::array<std::u16string, 3> name_units;  // names built while loading children
  Bytes scratch;  // the stream being parsed
  std::vector<Node*> drop_stack;
  void acquire(Node* node) { ++node->handles; }
  void release(Node* node) {
    if (--node->handles == 0 && node->from_file && !node->pinned) drop(node);
  }
  void drop(Node* node);
  void pin(Node* node) {
    if (node) node->pinned = true;
  }

  // --- Reading
  void open_file();
  void load(Node* node);
  Node* node_for_entry(cfb::EntryId entry, Node* parent);
  const ClassDef* class_for(const Auid& id);
  const ClassDef* find_class(const Auid& id);
  struct ClassCacheEntry {
    Auid id;
    const ClassDef* cls = nullptr;
  };
  std::array<ClassCacheEntry, 64> class_cache;
  void read_meta_dictionary();

  // A property by name: its definition (null when the class has no such
  // property) and its stored value (null when absent).
  struct Found {
    const PropertyDef* def = nullptr;
    Prop* prop = nullptr;
  };
  Found find(Node* node, std::string_view name);
  // A property name kept in place for the lookups remembered here; a longer
  // name is not remembered.
  class ShortName {
   public:
    static constexpr std::size_t kMax = 63;
    bool operator==(std::string_view name) const {
      return size_ <= sizeof text_ && name.size() == size_ && std::memcmp(text_, name.data(), size_) == 0;
    }
    bool assign(std::string_view name) {
      if (name.size() > sizeof text_) {
        size_ = kNone;
        return false;
      }
      std::memcpy(text_, name.data(), name.size());
      size_ = static_cast<std::uint8_t>(name.size());
      return true;
    }

   private:
    static constexpr std::uint8_t kNone = 0xFF;
    std::uint8_t size_ = kNone;
    char text_[kMax];
  };
  struct LastFound {
    const Node* node = nullptr;
    ShortName name;
    Found found;
  };
  LastFound last_found;
  // What the class has by that name, remembered for read files.
  const PropertyDef* property_def(const ClassDef* cls, std::string_view name);
  struct PropertyCacheEntry {
    const ClassDef* cls = nullptr;
    ShortName name;
    const PropertyDef* def = nullptr;
    std::uint16_t pid = 0;  // the file's pid for it; 0 when it has none yet
  };
  const PropertyCacheEntry& property_entry(const ClassDef* cls, std::string_view name);
  std::array<PropertyCacheEntry, 256> property_cache;
  PropertyCacheEntry property_uncached;
  bool model_complete = false;  // a read file, once open
  // The property a stored pid stands for, remembered once the model is complete.
  const PropertyDef* property_for_pid(std::uint16_t pid) {
    if (!model_complete) return model.property_by_pid(pid);
    // Pids are a class number in the high byte and a small member number.
    PidCacheEntry& e = pid_cache[((pid >> 8) * 16 + pid) % pid_cache.size()];
    if (!e.known || e.pid != pid) e = {pid, true, model.property_by_pid(pid)};
    return e.def;
  }
  struct PidCacheEntry {
    std::uint16_t pid = 0;
    bool known = false;
    const PropertyDef* def = nullptr;
  };
  std::array<PidCacheEntry, 1024> pid_cache;
  Prop* find_pid(Node* node, std::uint16_t pid);
  const Prop::Children& children(Node* node, Prop& prop);
  const std::vector<Bytes>& keys(Node* node, Prop& prop);
  Node* resolve(const std::vector<std::uint16_t>& set_path, std::span<const std::uint8_t> key);
  struct ResolvedSet {  // read files: where a path of weak references leads
    const std::vector<std::uint16_t>* path = nullptr;
    Node* owner = nullptr;
    Prop* set = nullptr;
  };
  std::array<ResolvedSet, 8> resolved_sets;
  std::size_t next_resolved_set = 0;
  Node* find_in_set(Node* owner, Prop& set, std::span<const std::uint8_t> key);
  std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>>& set_index(Node* owner, Prop& set);
  Bytes element_key(Node* element);  // the key an element of a set is found by
  Node* child_of(Node* node, std::uint16_t pid);
  Node* find_mob(const MobId& id);

  // compound-file access with our errors
  // The child entry of that name, if it is of `type`.
  std::optional<cfb::EntryId> cfb_child(cfb::EntryId storage, std::string_view name, cfb::EntryType type);
  std::optional<cfb::EntryId> cfb_child(cfb::EntryId storage, std::string_view name);
  // The same by the name's UTF-16 units, as stored names are kept.
  std::optional<cfb::EntryId> cfb_child(cfb::EntryId storage, std::u16string_view name, cfb::EntryType type);
  std::optional<cfb::EntryId> cfb_child(cfb::EntryId storage, std::u16string_view name);
  static std::string text_of(std::u16string_view units);  // for messages
  // Reads a stream into `scratch` (valid until the next read).
  const Bytes& cfb_read(cfb::EntryId stream);
  std::string entry_name(cfb::EntryId entry);
  [[noreturn]] void damaged(const std::string& detail) const;
  void check_open() const;
  void check_writable() const;

  // --- Writing
  Node* new_node(const ClassDef* cls);
  Prop& ensure(Node* node, const PropertyDef* def);
  void set_value(Node* node, const PropertyDef* def, Bytes raw);
  void set_value(Node* node, const PropertyDef* def, std::span<const std::uint8_t> raw);
  // Stores a new file's value: one too long to be kept in place goes to the
  // arena beside its object.
  void keep(Raw& target, std::span<const std::uint8_t> bytes);
  // A data property from a value (`property` names it in messages).
  void set_data(Node* node, const PropertyDef* def, const Value& value, std::string_view property);
  Bytes encoded;  // the value set_data() encodes
  void set_weak(Node* node, const PropertyDef* def, std::span<const std::uint8_t> key);
  void attach(Node* parent, Node* child, const PropertyDef* def);
  void append_child(Node* node, const PropertyDef* def, Node* child);
  Bytes weak_key_for(const PropertyDef* def, const Value& value);
  Node* register_definition(Node* def);
  Node* find_definition(DefinitionKind kind, const Auid& id);
  Node* find_definition(DefinitionKind kind, std::string_view name);
  Node* find_definition_by_name(Node* dictionary, DefinitionKind kind, std::string_view name);
  void ensure_standard_definition(const std::vector<std::uint16_t>& set_path, std::span<const std::uint8_t> key);
  MobId fresh_mob_id();
  std::uint32_t next_slot_id(Node* mob);
  void save();

  // The file's name as error sentences show it, on one line whatever it holds.
  std::string display_name() const { return utf8::printable_path(path.filename()); }
};

// The classes whose objects the save completes that `cls` is or derives
// from, one bit each; and how many properties the save adds to `node`, an
// object of such a class.
std::uint32_t completed_kinds(const FileModel& model, const ClassDef* cls);
std::size_t save_additions(const Node& node, std::uint32_t kinds);

// Definition kinds and their Dictionary sets.
std::uint16_t dictionary_pid(DefinitionKind kind);
const char* dictionary_set_name(DefinitionKind kind);

}  // namespace velmora::aaf::internal
