// The AAF object model as data: the rows generated from the public model
// tables, and the class, property and type definitions built from them.
// A file may add definitions of its own (MetaDictionary); FileModel holds both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/aaf/aaf.hpp"

namespace velmora::aaf::internal {

enum class Kind : std::uint8_t {
  integer, enumeration, ext_enumeration, record, fixed_array, varying_array, set,
  rename, string, character, strong_ref, weak_ref, indirect, opaque, stream,
};

// The stored form of a property (the u16 in a properties-stream entry).
enum class Form : std::uint16_t {
  data = 0x82, strong_ref = 0x22, strong_vector = 0x32, strong_set = 0x3A,
  weak_ref = 0x02, weak_vector = 0x12, weak_set = 0x1A, stream = 0x42,
};

enum class DefinitionGroup : std::uint8_t {
  data, container, codec, operation, parameter, interpolation, compression,
  operational_pattern, plugin,
};

using AuidBytes = std::array<std::uint8_t, 16>;

// Rows of model_table.cpp; indices refer to other rows, -1 for none.
struct MemberRow { const char* name; int type; };
struct ElementRow { const char* name; std::int64_t value; AuidBytes auid; };
struct TypeRow {
  const char* name; AuidBytes auid; Kind kind; Form form; int size; bool is_signed;
  int element; std::uint32_t count; int target_class; const char* target_pids;
  int first, n; bool extension;
};
struct PropertyRow {
  const char* name; AuidBytes auid; std::uint16_t pid; int type; int owner;
  bool optional, unique, extension;
};
struct ClassRow {
  const char* name; AuidBytes auid; int parent; bool concrete, extension; int first_property, n_properties;
};
struct DefinitionRow { DefinitionGroup group; const char* name; AuidBytes auid; const char* description; };

extern const MemberRow kMemberRows[];
extern const std::size_t kMemberRowCount;
extern const ElementRow kElementRows[];
extern const std::size_t kElementRowCount;
extern const TypeRow kTypeRows[];
extern const std::size_t kTypeRowCount;
extern const PropertyRow kPropertyRows[];
extern const std::size_t kPropertyRowCount;
extern const ClassRow kClassRows[];
extern const std::size_t kClassRowCount;
extern const DefinitionRow kDefinitionRows[];
extern const std::size_t kDefinitionRowCount;

struct ClassDef;
struct TypeDef;

struct TypeDef {
  std::string name;
  Auid id;
  Kind kind = Kind::opaque;
  Form form = Form::data;
  int size = 0;  // integer and character sizes
  bool is_signed = false;
  const TypeDef* element = nullptr;  // arrays, sets, strings, enumerations; renamed type
  std::uint32_t count = 0;           // fixed arrays
  const ClassDef* target = nullptr;  // references
  std::vector<std::uint16_t> target_pids;  // weak references: path from the root to the target set
  std::vector<std::pair<std::string, const TypeDef*>> members;  // records
  std::vector<std::pair<std::string, std::int64_t>> values;     // enumerations
  std::vector<std::pair<std::string, Auid>> auids;              // extendible enumerations
  bool extension = false;
  bool builtin = false;
  mutable int size_state = 0;  // 0 not known, 1 being computed, 2 known
  mutable std::size_t size_cache = 0;

  // The stored size when it does not depend on the value, else 0 (also for
  // sizes beyond any value a file can hold, and for types that contain
  // themselves).
  std::size_t fixed_size() const;
  // Follows renames (a bounded number of steps).
  const TypeDef* resolved() const;
};

struct PropertyDef {
  std::string name;
  Auid id;
  std::uint16_t pid = 0;  // 0: assigned per file (extension properties)
  const TypeDef* type = nullptr;
  Auid type_id;
  const ClassDef* owner = nullptr;
  bool optional = true;
  bool unique = false;
  bool extension = false;
  bool builtin = false;
};

struct ClassDef {
  std::string name;
  Auid id;
  const ClassDef* parent = nullptr;
  bool concrete = false;
  bool extension = false;
  bool builtin = false;
  std::vector<const PropertyDef*> properties;  // declared on this class
};

struct Definition {
  DefinitionGroup group;
  std::string name;         // the model's identifier name, e.g. "DataDef_Sound"
  std::string short_name;   // without its group prefix, e.g. "Sound"
  Auid id;
  std::string description;
};

// Looked up by string_view, without building a string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class T>
using ByName = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

struct AuidHash {
  std::size_t operator()(const Auid& a) const noexcept { return std::hash<Auid>{}(a); }
};

// The baseline and extension model of the public tables, built once.
class Model {
 public:
  static const Model& get();

  const ClassDef* class_by_id(const Auid& id) const;
  const ClassDef* class_by_name(std::string_view name) const;
  const TypeDef* type_by_id(const Auid& id) const;
  const TypeDef* type_by_name(std::string_view name) const;
  const PropertyDef* property_by_id(const Auid& id) const;
  const PropertyDef* property_by_pid(std::uint16_t pid) const;  // fixed pids only
  const Definition* definition(const Auid& id) const;
  const Definition* definition(DefinitionGroup group, std::string_view name) const;  // full or short name
  const ClassDef* root() const { return root_; }

  const std::deque<TypeDef>& types() const { return types_; }

 private:
  Model();
  std::deque<ClassDef> classes_;
  std::deque<TypeDef> types_;
  std::deque<PropertyDef> properties_;
  std::deque<Definition> definitions_;
  std::unordered_map<Auid, const ClassDef*, AuidHash> class_by_id_;
  ByName<const ClassDef*> class_by_name_;
  std::unordered_map<Auid, const TypeDef*, AuidHash> type_by_id_;
  ByName<const TypeDef*> type_by_name_;
  std::unordered_map<Auid, const PropertyDef*, AuidHash> property_by_id_;
  std::unordered_map<std::uint16_t, const PropertyDef*> property_by_pid_;
  std::unordered_map<Auid, const Definition*, AuidHash> definition_by_id_;
  const ClassDef* root_ = nullptr;
};

// Well-known identifiers.
namespace ids {
Auid from_text(std::string_view text);  // for constants; text known to be valid
extern const Auid root_class;
extern const Auid data_sound, data_picture, data_timecode, data_descriptive_metadata;
extern const Auid data_legacy_sound, data_legacy_picture, data_legacy_timecode;
extern const Auid op_edit_protocol;
}  // namespace ids

// Pids of the properties the library itself reads or writes.
namespace pids {
inline constexpr std::uint16_t meta_dictionary = 0x0001, header = 0x0002;
inline constexpr std::uint16_t class_definitions = 0x0003, type_definitions = 0x0004;
inline constexpr std::uint16_t meta_identification = 0x0005;
inline constexpr std::uint16_t def_identification = 0x1B01;
inline constexpr std::uint16_t content = 0x3B03, dictionary = 0x3B04;
inline constexpr std::uint16_t mobs = 0x1901, essence_data = 0x1902;
inline constexpr std::uint16_t mob_id = 0x4401, mob_slots = 0x4403;
inline constexpr std::uint16_t slot_id = 0x4801;
inline constexpr std::uint16_t parameter_definition = 0x4C01;
}  // namespace pids

// The model one file uses: the public tables plus what the file's own
// MetaDictionary declares (classes, properties and types the tables lack,
// and the file-local pids of extension properties).
class FileModel {
 public:
  FileModel() : model_(Model::get()) {}

  const Model& builtin() const { return model_; }

  const ClassDef* class_by_id(const Auid& id) const;
  const ClassDef* class_by_name(std::string_view name) const;
  const TypeDef* type_by_id(const Auid& id) const;
  const TypeDef* type_by_name(std::string_view name) const;
  // The property a stored pid stands for in this file, or nullptr.
  const PropertyDef* property_by_pid(std::uint16_t pid) const;
  // The property of that name on the class or one of its ancestors.
  const PropertyDef* property(const ClassDef* cls, std::string_view name) const;
  // The pid this file uses for the property; 0 when it has none yet.
  std::uint16_t pid_of(const PropertyDef* property) const;
  // Gives an extension property a file-local pid, from 0xFFFF downwards.
  std::uint16_t assign_pid(const PropertyDef* property);
  bool is_a(const ClassDef* cls, const ClassDef* base) const;
  // The unique-identifier property of a class or its ancestors (set keys).
  const PropertyDef* unique_property(const ClassDef* cls) const;

  // Declarations read from a file's MetaDictionary.
  ClassDef* add_class(ClassDef def);
  PropertyDef* add_property(PropertyDef def);
  TypeDef* add_type(TypeDef def);
  void add_property_to_class(const ClassDef* owner, const PropertyDef* property);
  void map_pid(std::uint16_t pid, const PropertyDef* property);
  ClassDef* mutable_class(const ClassDef* cls);  // file-declared classes only

 private:
  const Model& model_;
  std::deque<ClassDef> classes_;
  std::deque<PropertyDef> properties_;
  std::deque<TypeDef> types_;
  std::unordered_map<Auid, const ClassDef*, AuidHash> class_by_id_;
  ByName<const ClassDef*> class_by_name_;
  std::unordered_map<Auid, const TypeDef*, AuidHash> type_by_id_;
  ByName<const TypeDef*> type_by_name_;
  std::unordered_map<const ClassDef*, std::vector<const PropertyDef*>> extra_properties_;
  std::unordered_map<std::uint16_t, const PropertyDef*> pid_map_;
  std::unordered_map<const PropertyDef*, std::uint16_t> pid_of_;
  std::uint16_t next_dynamic_pid_ = 0xFFFF;
  mutable std::unordered_map<const ClassDef*, ByName<const PropertyDef*>> by_name_cache_;
  const PropertyDef* lookup_property(const ClassDef* cls, std::string_view name) const;
  struct Recent {
    const ClassDef* cls = nullptr;
    std::string name;
    const PropertyDef* property = nullptr;
  };
  mutable std::array<Recent, 64> recent_;
};

}  // namespace velmora::aaf::internal
