// AAF files as typed objects. Open a file read-only and walk its objects by
// class and property names (the names of the public AAF object model), or
// create a new file, build objects the same way and save it.
//
//   aaf::File f = aaf::File::open(path);          // closed when f goes away
//   for (const aaf::Object& mob : f.mobs())
//     if (mob.class_name() == "CompositionMob")
//       for (const aaf::Object& slot : mob.objects("Slots"))
//         auto rate = slot.get<aaf::StoredRational>("EditRate");
//
// Reading is lenient where the model allows absence: an absent optional
// property, or a property name the object's class does not have, reads as
// empty (nullopt, a null Object, an empty list). Damaged files raise
// NotAafFile, Truncated or Corrupt; asking for a value in a type it cannot
// be read as, and misuse of the writing side, raise Error. A File and its
// Objects are used from one thread at a time; separate files may be used on
// separate threads.
#pragma once

#include "velmora_aaf_export.h"

#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/cfb/cfb.hpp"

namespace velmora::aaf {

// ---------------------------------------------------------------------------
// Errors. Each carries a sentence for the user.

class VELMORA_AAF_EXPORT Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class VELMORA_AAF_EXPORT NotAafFile : public Error {  // no compound file, or not an AAF one
 public:
  using Error::Error;
};
class VELMORA_AAF_EXPORT Truncated : public Error {  // the file ends before its data does
 public:
  using Error::Error;
};
class VELMORA_AAF_EXPORT Corrupt : public Error {  // inconsistent structure, cycles, impossible sizes
 public:
  using Error::Error;
};

// ---------------------------------------------------------------------------
// Identifiers. Both compare and hash as the bytes stored in the file.

// A 16-byte AUID in stored order (first three fields little-endian).
struct VELMORA_AAF_EXPORT Auid {
  std::array<std::uint8_t, 16> bytes{};
  // From "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (any letter case); throws Error.
  static Auid parse(std::string_view text);
  static Auid generate();  // random (version 4)
  std::string str() const;  // lower-case text form
  bool is_nil() const;
  friend auto operator<=>(const Auid&, const Auid&) = default;
};

// A 32-byte MobID (SMPTE UMID), opaque.
struct VELMORA_AAF_EXPORT MobId {
  std::array<std::uint8_t, 32> bytes{};
  static MobId generate();  // the SMPTE label with a random material number
  // "urn:smpte:umid:" and eight dot-separated groups of 8 hex digits: the
  // label, length and instance bytes, then the material number in AUID order.
  std::string str() const;
  static MobId parse(std::string_view text);  // the str() form; throws Error
  bool is_zero() const;
  friend auto operator<=>(const MobId&, const MobId&) = default;
};

// ---------------------------------------------------------------------------
// Values, as stored.

// Numerator and denominator as stored: not reduced, denominator may be 0.
struct VELMORA_AAF_EXPORT StoredRational {
  std::int32_t num = 0;
  std::int32_t den = 1;
  friend bool operator==(const StoredRational&, const StoredRational&) = default;
};

struct VELMORA_AAF_EXPORT TimeStamp {
  std::int16_t year = 0;
  std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint8_t fraction = 0;  // hundredths of a second
  static TimeStamp now();     // local time, fraction 0
  friend bool operator==(const TimeStamp&, const TimeStamp&) = default;
};

// An element of an enumeration type: its value and name ("" when the value
// is not one of the type's elements).
struct VELMORA_AAF_EXPORT Enumerated {
  std::int64_t value = 0;
  std::string name;
  friend bool operator==(const Enumerated&, const Enumerated&) = default;
};

using Bytes = std::vector<std::uint8_t>;
struct Field;

// A decoded property value. Integers of every width are int64; enumerations
// are Enumerated, extendible enumerations Auid, Boolean bool; arrays and sets
// are lists (byte arrays are Bytes, string arrays lists of strings); records
// other than Rational, TimeStamp, AUID and MobID are lists of named fields.
class VELMORA_AAF_EXPORT Value {
 public:
  using List = std::vector<Value>;
  using Record = std::vector<Field>;
  using Variant = std::variant<std::monostate, bool, std::int64_t, StoredRational, std::string, Auid, MobId,
                               TimeStamp, Enumerated, Bytes, List, Record>;

  Value() = default;
  // Values convert implicitly from what they hold.
  Value(bool v);  // NOLINT
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Value(T v);                 // NOLINT
  Value(const char* v);       // NOLINT
  Value(std::string v);       // NOLINT
  Value(std::string_view v);  // NOLINT
  Value(StoredRational v);    // NOLINT
  Value(Auid v);              // NOLINT
  Value(MobId v);             // NOLINT
  Value(TimeStamp v);         // NOLINT
  Value(Enumerated v);        // NOLINT
  Value(Bytes v);             // NOLINT
  Value(List v);              // NOLINT
  Value(Record v);            // NOLINT

  const Variant& variant() const { return v_; }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&v_); }
  bool empty() const { return std::holds_alternative<std::monostate>(v_); }
  friend VELMORA_AAF_EXPORT bool operator==(const Value&, const Value&);

 private:
  Variant v_;
};

struct VELMORA_AAF_EXPORT Field {
  std::string name;
  Value value;
  friend bool operator==(const Field&, const Field&) = default;
};

// Defined here, where Field is complete.
inline Value::Value(bool v) : v_(v) {}
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
inline Value::Value(T v) : v_(static_cast<std::int64_t>(v)) {}
inline Value::Value(const char* v) : v_(std::string(v)) {}
inline Value::Value(std::string v) : v_(std::move(v)) {}
inline Value::Value(std::string_view v) : v_(std::string(v)) {}
inline Value::Value(StoredRational v) : v_(v) {}
inline Value::Value(Auid v) : v_(v) {}
inline Value::Value(MobId v) : v_(v) {}
inline Value::Value(TimeStamp v) : v_(v) {}
inline Value::Value(Enumerated v) : v_(std::move(v)) {}
inline Value::Value(Bytes v) : v_(std::move(v)) {}
inline Value::Value(List v) : v_(std::move(v)) {}
inline Value::Value(Record v) : v_(std::move(v)) {}

// ---------------------------------------------------------------------------
// Objects.

// Data streams (essence data) are read chunk by chunk through the
// compound-file layer's reader interface; damage reads as this layer's errors.
using StreamReader = cfb::StreamReader;

namespace internal {
struct FileImpl;
struct Node;
}  // namespace internal

// A handle to one object of an open or new file; cheap to copy. A
// default-constructed Object is null. Handles stay safe after the file is
// closed: reading what was not read before then raises Error (an object of a
// read file that no handle held was released, and counts as not read).
class VELMORA_AAF_EXPORT Object {
 public:
  Object() = default;
  // Handles are counted, so that an object of a read file that no handle
  // refers to any more can be released; copying one is still cheap.
  Object(const Object& other);
  Object(Object&& other) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();
  explicit operator bool() const { return node_ != nullptr; }
  friend bool operator==(const Object& a, const Object& b) { return a.node_ == b.node_; }

  // The class name ("SourceClip"; for a class the model lacks, the name the
  // file's MetaDictionary gives it), and whether it is that class or derives
  // from it ("Segment", "Mob").
  std::string class_name() const;
  Auid class_id() const;
  bool is_a(std::string_view class_name) const;

  // --- Reading
  bool has(std::string_view property) const;
  // The names of the stored properties, in stored order.
  std::vector<std::string> property_names() const;
  // The decoded value of a data property (Indirect values decoded by their
  // stored type), or the key of a weak reference (Auid or MobId).
  std::optional<Value> value(std::string_view property) const;
  // The value converted to T: bool, std::int64_t, StoredRational (also from
  // an integer), std::string (also an enumeration's element name), Auid,
  // MobId, TimeStamp, Bytes, std::vector<std::int64_t>. Throws Error when
  // the stored value cannot be read as T.
  template <class T>
  std::optional<T> get(std::string_view property) const;
  // The lenient read of an optional detail: the value as T (any type get
  // takes, Value for the decoded value as it is, or std::optional of either
  // with nullopt as the fallback), or `fallback` when the property is absent
  // or cannot be read as T (a value of another type, damaged data). Only
  // this layer's errors become the fallback: running out of memory and
  // programming errors still throw.
  template <class T>
  T get_or(std::string_view property, T fallback) const;
  // The type an Indirect value is stored as (see File::type_name).
  std::optional<Auid> value_type(std::string_view property) const;
  // The child of a strong reference or the target of a weak reference; null
  // when absent or when the target is not in the file.
  Object object(std::string_view property) const;
  // The elements of a vector or set (strong or weak), in stored order; a
  // weak reference whose target is missing gives a null Object in its place.
  std::vector<Object> objects(std::string_view property) const;
  // What a stored property holds: a value (data), one object (a strong or
  // weak reference), a list of objects (vectors and sets), or a data stream;
  // nullopt when absent. Lets a caller visit properties without trying.
  enum class Holds { value, object, objects, stream };
  std::optional<Holds> holds(std::string_view property) const;
  // A data stream (EssenceData "Data"); nullptr when absent.
  std::unique_ptr<StreamReader> stream(std::string_view property) const;
  // The media kind of a component by its DataDefinition: "Sound", "Picture",
  // "Timecode", "DescriptiveMetadata", ... for the standard definitions
  // (the legacy Sound, Picture and Timecode ones included), else the
  // definition's stored name; nullopt without a DataDefinition.
  std::optional<std::string> media_kind() const;
  // A mob of this object's file by its MobID (a SourceClip's SourceID); null
  // when the file has none of that id.
  Object mob(const MobId& id) const;
  // The value of the TaggedValue named `name` in a list of tagged values
  // ("UserComments", "TimelineMobAttributeList", ...), or nullopt.
  std::optional<Value> tagged_value(std::string_view list, std::string_view name) const;

  // --- Writing (objects of a file made with File::create)
  // Sets a data property from a value of a matching kind (enumerations also
  // by element name, extendible enumerations by Auid or element name). A
  // weak reference is set from its target's key (Auid or MobId) or name
  // ("Sound", "Mono Audio Gain", "Rational"), or from the target Object.
  void set(std::string_view property, const Value& value);
  // An Indirect value stored as the named type ("aafInt32", "Rational",
  // "aafString"...). Without a type name, an Indirect value is stored as
  // aafString, Rational, Boolean, AUID or aafInt32/aafInt64 by its kind.
  void set(std::string_view property, const Value& value, std::string_view type_name);
  // Strong reference: `child` becomes this object's child (a new object that
  // belongs to no other). Weak reference: a reference to `child`.
  void set(std::string_view property, const Object& child);
  // Appends to a vector; inserts into a set, replacing the element of equal
  // key (OperationGroup Parameters are keyed by their Definition).
  void append(std::string_view property, const Object& child);
  void remove(std::string_view property);
  void set_stream(std::string_view property, Bytes data);
  // Sets the TaggedValue of that name in a list, or appends a new one.
  void set_tagged_value(std::string_view list, std::string_view name, const Value& value,
                        std::string_view type_name = {});

 private:
  friend struct internal::FileImpl;
  friend class File;
  Object(std::shared_ptr<internal::FileImpl> file, internal::Node* node);
  std::shared_ptr<internal::FileImpl> file_;
  internal::Node* node_ = nullptr;
};

namespace internal {
template <class T>
struct Read {
  using type = T;
};
template <class T>
struct Read<std::optional<T>> {
  using type = T;
};
}  // namespace internal

template <class T>
T Object::get_or(std::string_view property, T fallback) const {
  using Read = typename internal::Read<T>::type;
  try {
    std::optional<Read> v;
    if constexpr (std::is_same_v<Read, Value>) {
      v = value(property);
    } else {
      v = get<Read>(property);
    }
    if (v) return T(std::move(*v));
  } catch (const Error&) {
    // Absent, of another type or unreadable: the caller's default.
  }
  return fallback;
}

// The Dictionary's sets of definitions.
enum class DefinitionKind { data, container, codec, operation, parameter, interpolation, tagged_value, klv_data, plugin };

struct VELMORA_AAF_EXPORT CreateOptions {
  std::uint32_t sector_size = 4096;  // or 512
  // The file's Identification: the product that writes it, as the caller
  // names itself (this layer knows no product).
  std::string company_name;
  std::string product_name;
  std::string product_version;  // "1.2": also gives ProductVersion 1.2.0.0
};

// The tape and timecode slots File::create_tape_slots gives a SourceMob.
struct VELMORA_AAF_EXPORT TapeSlots {
  Object tape_slot;
  Object timecode_slot;
};

class VELMORA_AAF_EXPORT File {
 public:
  // Opens an AAF file read-only. Throws NotAafFile, Truncated or Corrupt, and
  // Error when the file cannot be read at all.
  static File open(const std::filesystem::path& path);
  // Starts a new file; nothing is written before close(). The file has a
  // Header, an Identification, a ContentStorage and a Dictionary.
  static File create(const std::filesystem::path& path, const CreateOptions& options = {});

  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  ~File();  // closes a read file; a new file not closed is discarded unwritten

  // The path the file was opened or created with.
  const std::filesystem::path& path() const;

  // A read file: releases it. A new file: completes what the library owns,
  // checks it, writes it beside the target and renames it over the target,
  // so that a failure (an Error) leaves the target as it was. Owned:
  //  - Header fields, the Identification, LastModified, the ContentStorage
  //    (with an EssenceData set) and the MetaDictionary, which declares every
  //    class, property and type the file uses; extension properties get
  //    file-local pids from 0xFFFF down;
  //  - mobs: MobID and times (set by make()); slots: the next free SlotID
  //    when appended without one, SlotName "" and Origin 0 when unset;
  //  - components: a DataDefinition when unset (Timecode and events by their
  //    class, else the enclosing or the first enclosed component's);
  //    Sequence Length = its components minus its transitions (sequences of
  //    events keep theirs); SourceClip StartTime 0, and a clip referencing
  //    nothing gets the zero SourceID and slot 0;
  //  - standard data, container and interpolation definitions referenced.
  // Refused: a missing required property, a reference that does not
  // resolve, two slots of one mob with the same id.
  void close();

  bool writable() const;
  std::uint32_t sector_size() const;

  Object header() const;
  Object content() const;
  Object dictionary() const;
  Object meta_dictionary() const;  // what the file declares of the model
  std::vector<Object> mobs() const;  // in stored order
  Object mob(const MobId& id) const;
  std::vector<Object> essence_data() const;

  // A definition of the Dictionary by its Identification or its name. By
  // name: the stored name, else a standard definition's name, full
  // ("DataDef_Sound") or short ("Sound"); a new file registers a standard
  // data, container or interpolation definition on first use.
  Object find_definition(DefinitionKind kind, const Auid& id) const;
  Object find_definition(DefinitionKind kind, std::string_view name) const;
  // The name of a type ("Rational", "aafInt32"), "" when unknown.
  std::string type_name(const Auid& type) const;

  // --- Writing
  // A new object of a concrete class ("SourceClip"). Mobs get a fresh MobID
  // and their times.
  Object make(std::string_view class_name);
  void add_mob(const Object& mob);
  // Puts a definition into its Dictionary set, replacing one of the same
  // Identification; returns it.
  Object register_definition(const Object& definition);
  // Makes `source_mob` a tape: names it, gives it a TapeDescriptor, a tape
  // slot of `media_kind` at `edit_rate` (12 hours long) and a timecode slot
  // at `timecode_fps` starting at 0.
  TapeSlots create_tape_slots(const Object& source_mob, std::string_view tape_name, StoredRational edit_rate,
                              int timecode_fps, std::string_view media_kind);

 private:
  explicit File(std::shared_ptr<internal::FileImpl> impl);
  Object wrap(internal::Node* node) const;
  std::shared_ptr<internal::FileImpl> impl_;
};

// A new ConstantValue or VaryingValue (`class_name`) for the
// ParameterDefinition named `definition` in the file's dictionary. A
// parameter names its definition by AUID rather than by reference, so
// Object::set cannot take the name. Throws Error when the dictionary has no
// such definition or the class is no Parameter.
VELMORA_AAF_EXPORT Object make_parameter(File& f, std::string_view class_name, std::string_view definition);

}  // namespace velmora::aaf

template <>
struct std::hash<velmora::aaf::Auid> {
  std::size_t operator()(const velmora::aaf::Auid& a) const noexcept;
};
template <>
struct std::hash<velmora::aaf::MobId> {
  std::size_t operator()(const velmora::aaf::MobId& m) const noexcept;
};
