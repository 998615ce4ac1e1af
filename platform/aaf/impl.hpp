// The object store behind File and Object: one Node per AAF object, read
// lazily from the compound file (one storage per object) or built in memory
// for a new file.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "platform/aaf/model.hpp"
#include "platform/cfb/cfb.hpp"

namespace velmora::aaf::detail {

struct Node;

struct Prop {
  std::uint16_t pid = 0;
  Form form = Form::data;
  const PropertyDef* def = nullptr;  // null when the file's model lacks the pid
  // Data: the encoded value. Strong references and collections read from a
  // file: the stored name. Streams read from a file: the stored value.
  Bytes raw;
  // Strong reference (one child), vector or set (elements in stored order).
  std::vector<Node*> children;
  bool children_loaded = false;
  // Strong sets read from a file: each element's key. Weak references,
  // vectors and sets: the target keys.
  std::vector<Bytes> keys;
  bool keys_loaded = false;
  // Weak references: the path of pids from the root to the target set.
  std::vector<std::uint16_t> path;
  std::uint16_t key_pid = 0;
  // Data streams written by the caller.
  std::shared_ptr<const Bytes> stream_data;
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
  std::vector<Prop> props;

  Prop* find(std::uint16_t pid) {
    for (Prop& p : props)
      if (p.pid == pid) return &p;
    return nullptr;
  }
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
  std::filesystem::path path;
  bool writable = false;
  bool closed = false;
  CreateOptions options;
  std::unique_ptr<cfb::Reader> cfb;
  FileModel model;
  std::deque<Node> nodes;
  Node* root = nullptr;
  std::vector<std::vector<std::uint16_t>> ref_paths;  // read files
  std::unordered_map<cfb::EntryId, Node*> by_entry;
  std::unordered_map<const Prop*, std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>>>
      key_maps;
  // New files: where each element of a set sits, by key; dropped whenever
  // a key property changes.
  std::unordered_map<const Node*,
                     std::unordered_map<std::uint16_t, std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>>>>
      set_keys;
  std::unordered_map<MobId, Node*> mob_index;
  bool mob_index_built = false;
  std::unordered_set<MobId> issued_mob_ids;

  // Read files: nodes no handle refers to are released; their shells are
  // reused.
  std::vector<Node*> free_nodes;
  Bytes scratch;  // the stream being parsed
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
  void read_meta_dictionary();

  // A property by name: its definition (null when the class has no such
  // property) and its stored value (null when absent).
  struct Found {
    const PropertyDef* def = nullptr;
    Prop* prop = nullptr;
  };
  Found find(Node* node, std::string_view name);
  Prop* find_pid(Node* node, std::uint16_t pid);
  const std::vector<Node*>& children(Node* node, Prop& prop);
  const std::vector<Bytes>& keys(Node* node, Prop& prop);
  Node* resolve(const std::vector<std::uint16_t>& set_path, const Bytes& key);
  Node* find_in_set(Node* owner, Prop& set, const Bytes& key);
  std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>>& set_index(Node* owner, Prop& set);
  Bytes element_key(Node* element);  // the key an element of a set is found by
  Node* child_of(Node* node, std::uint16_t pid);
  Node* find_mob(const MobId& id);

  // compound-file access with our errors
  // The child entry of that name, if it is of `type`.
  std::optional<cfb::EntryId> cfb_child(cfb::EntryId storage, std::string_view name, cfb::EntryType type);
  std::optional<cfb::EntryId> cfb_child(cfb::EntryId storage, std::string_view name);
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
  void set_weak(Node* node, const PropertyDef* def, Bytes key);
  void attach(Node* parent, Node* child, const PropertyDef* def);
  void append_child(Node* node, const PropertyDef* def, Node* child);
  Bytes weak_key_for(const PropertyDef* def, const Value& value);
  Node* register_definition(Node* def);
  Node* find_definition(DefinitionKind kind, const Auid& id);
  Node* find_definition(DefinitionKind kind, std::string_view name);
  void ensure_standard_definition(const std::vector<std::uint16_t>& set_path, const Bytes& key);
  MobId fresh_mob_id();
  std::uint32_t next_slot_id(Node* mob);
  void save();

  std::string display_name() const { return path.filename().string(); }
};

// Definition kinds and their Dictionary sets.
std::uint16_t dictionary_pid(DefinitionKind kind);
const char* dictionary_set_name(DefinitionKind kind);

}  // namespace velmora::aaf::detail
