// Files built storage by storage, below the object layer, to hold what no
// sane producer writes: loops in the declared model, references to storages
// that are not there, tags the table lacks. Each must end in Corrupt, never
// in a hang or a crash.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/aaf/aaf.hpp"
#include "platform/aaf/model.hpp"
#include "platform/aaf/stored.hpp"
#include "platform/cfb/cfb.hpp"
#include "tests/support/support.hpp"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::aaf::internal;
using aaf::Auid;
using aaf::Bytes;

namespace {

// One storage: its class, properties stream, streams and child storages.
struct Raw {
  // Storage name; set elements get theirs from add_set, and the root's is never used because write
  // starts at the writer's root.
  std::string name;
  // The class identifier that write passes as the storage's CLSID.
  Auid clsid;
  std::vector<StoredProperty> props;
  // Extra streams written beside "properties", such as set indexes, each as a name and its bytes.
  std::vector<std::pair<std::string, Bytes>> streams;
  std::vector<Raw> children;
};

// Dereferences the model's lookup unchecked, so only class names the model declares may be passed.
Auid class_id(const char* name) { return Model::get().class_by_name(name)->id; }
Bytes bytes_of(const Auid& a) { return Bytes(a.bytes.begin(), a.bytes.end()); }

StoredProperty data(std::uint16_t pid, Bytes value) { return {pid, Form::data, std::move(value)}; }
// Text is stored as UTF-16 data; strong below stores the target storage's name the same way.
StoredProperty text(std::uint16_t pid, const std::string& s) { return data(pid, utf8_to_utf16(s)); }
StoredProperty strong(std::uint16_t pid, const std::string& child) {
  return {pid, Form::strong_ref, utf8_to_utf16(child)};
}
// The encoded value holds a tag into the "referenced properties" table, the pid of the key
// property, and the target's AUID as the key.
StoredProperty weak(std::uint16_t pid, std::uint16_t tag, std::uint16_t key_pid, const Auid& key) {
  return {pid, Form::weak_ref, encode_weak_reference({tag, key_pid, bytes_of(key)})};
}

// A strong-reference set in `owner`, keyed by AUIDs under `key_pid`.
void add_set(Raw& owner, std::uint16_t pid, const std::string& base, std::uint16_t key_pid, std::vector<Raw> elements,
             const std::vector<Bytes>& keys) {
  // The set property's value is the base name; the index stream name and the element storage names
  // are derived from it.
  owner.props.push_back({pid, Form::strong_set, utf8_to_utf16(base)});
  owner.streams.emplace_back(index_name(base),
                             encode_set_index(key_pid, static_cast<std::uint8_t>(keys.empty() ? 16 : keys[0].size()), keys));
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // Elements are renamed by position, so any name set on them beforehand is discarded.
    elements[i].name = element_name(base, static_cast<std::uint32_t>(i));
    owner.children.push_back(std::move(elements[i]));
  }
}

// Writes depth first: each child storage with its whole subtree, then this storage's streams, then
// its encoded properties stream.
void write(cfb::Writer& w, cfb::EntryId at, const Raw& node) {
  for (const Raw& c : node.children) write(w, w.add_storage(at, c.name, c.clsid.bytes), c);
  for (const auto& [name, data] : node.streams) w.add_stream(at, name, data);
  w.add_stream(at, "properties", encode_properties(node.props));
}

// A file with the given MetaDictionary declarations and one mob.
struct Builder {
  // When set, save writes an empty storage where the weak-reference table stream belongs, and open
  // must reject it.
  bool table_as_storage = false;  // "referenced properties" a storage, not a stream
  std::vector<Raw> classes, types;
  Raw mob{"", class_id("CompositionMob"), {}, {}, {}};
  // Property paths from the root, indexed by tag: tag 0 goes through 0x0001 (MetaDictionary-1) to
  // 0x0003 (ClassDefinitions-3), tag 1 to 0x0004 (TypeDefinitions-4), matching the storages save
  // builds.
  std::vector<std::vector<std::uint16_t>> paths = {{0x0001, 0x0003}, {0x0001, 0x0004}};

  // Appends the MobID to mob.props on every call, so each Builder should be saved once.
  void save(const fs::path& path) {
    Raw root{"", ids::root_class, {strong(0x0001, "MetaDictionary-1"), strong(0x0002, "Header-2")}, {}, {}};
    if (table_as_storage) {
      root.children.push_back(Raw{"referenced properties", Auid{}, {}, {}, {}});
    } else {
      root.streams.emplace_back("referenced properties", encode_referenced_properties(paths));
    }
    Raw md{"MetaDictionary-1", class_id("MetaDictionary"), {}, {}, {}};
    std::vector<Bytes> class_keys, type_keys;
    // Set keys are taken from each element's first property, so every class and type Raw must list
    // its Identification first.
    for (const Raw& c : classes) class_keys.push_back(c.props.front().value);
    for (const Raw& t : types) type_keys.push_back(t.props.front().value);
    add_set(md, 0x0003, "ClassDefinitions-3", 0x0005, classes, class_keys);
    add_set(md, 0x0004, "TypeDefinitions-4", 0x0005, types, type_keys);
    Raw content{"Content-3b03", class_id("ContentStorage"), {}, {}, {}};
    // The one mob's ID, 32 bytes of 0x11, which also keys the Mobs set.
    Bytes mob_id(32, 0x11);
    mob.props.push_back(data(0x4401, mob_id));
    add_set(content, 0x1901, "Mobs-1901", 0x4401, {mob}, {mob_id});
    Raw header{"Header-2", class_id("Header"), {strong(0x3B03, "Content-3b03")}, {}, {content}};
    root.children.push_back(md);
    root.children.push_back(header);
    auto w = cfb::Writer::create(path, Auid::parse("0d010201-0200-0000-060e-2b3403020101").bytes, 4);
    write(*w, w->root(), root);
    w->close();
  }
};

// A ClassDefinition: Identification, Name, ParentClass (tag 0), IsConcrete,
// and property definitions.
Raw class_def(const Auid& id, const std::string& name, const Auid& parent, std::vector<Raw> properties = {}) {
  // ParentClass resolves in ClassDefinitions through paths[0]; IsConcrete is the single byte 1.
  Raw c{"", class_id("ClassDefinition"),
        {data(0x0005, bytes_of(id)), text(0x0006, name), weak(0x0008, 0, 0x0005, parent), data(0x000A, {1})},
        {},
        {}};
  std::vector<Bytes> keys;
  for (const Raw& p : properties) keys.push_back(p.props.front().value);
  // A class with no property definitions gets no Properties set at all.
  if (!properties.empty()) add_set(c, 0x0009, "Properties-9", 0x0005, properties, keys);
  return c;
}

Raw property_def(const Auid& id, const std::string& name, const Auid& type, std::uint16_t pid) {
  // The local pid, little-endian: 0xFFFF gives {0xFF, 0xFF}, 0xFFFE gives {0xFE, 0xFF}; it must
  // match the pid under which the mob stores the value.
  Bytes local{static_cast<std::uint8_t>(pid), static_cast<std::uint8_t>(pid >> 8)};
  return Raw{"", class_id("PropertyDefinition"),
             {data(0x0005, bytes_of(id)), text(0x0006, name), data(0x000B, bytes_of(type)), data(0x000C, {1}),
              data(0x000D, local)},
             {},
             {}};
}

class Hostile : public testing::Test {
 protected:
  // dir_ is declared before path_, so it is built first and path_ can be formed from it.
  test_support::TempDir dir_;
  fs::path path_ = dir_ / "hostile.aaf";
};

// Builder's plain output opens and reads, so each failure below comes from what that test adds.
TEST_F(Hostile, SoundMinimalFileReads) {
  Builder b;
  b.mob.props.push_back(text(0x4402, "Comp"));
  b.save(path_);
  aaf::File f = aaf::File::open(path_);
  ASSERT_EQ(f.mobs().size(), 1u);
  EXPECT_EQ(f.mobs()[0].get<std::string>("Name"), "Comp");
  EXPECT_TRUE(f.mob(f.mobs()[0].get<aaf::MobId>("MobID").value()));
}

TEST_F(Hostile, ClassHierarchyLoopIsCorrupt) {
  // X names Y as parent and Y names X, so walking parents never reaches a root class.
  const Auid x = Auid::generate(), y = Auid::generate();
  Builder b;
  b.classes = {class_def(x, "X", y), class_def(y, "Y", x)};
  b.save(path_);
  // The loop is caught at open, while the declared classes are loaded.
  EXPECT_THROW(aaf::File::open(path_), aaf::Corrupt);
}

TEST_F(Hostile, TypesThatContainThemselvesAreCorrupt) {
  // A rename of itself and a record holding itself, each the type of a
  // property of an unknown class that the one mob has.
  for (const char* kind : {"TypeDefinitionRename", "TypeDefinitionRecord"}) {
    const Auid cls = Auid::generate(), prop = Auid::generate(), type = Auid::generate();
    Builder b;
    b.classes = {class_def(cls, "Odd", class_id("CompositionMob"), {property_def(prop, "Loop", type, 0xFFFF)})};
    Raw t{"", class_id(kind), {data(0x0005, bytes_of(type)), text(0x0006, "LoopType")}, {}, {}};
    if (std::string(kind) == "TypeDefinitionRename") {
      // Tag 1 looks the renamed type up in TypeDefinitions, under the rename's own AUID.
      t.props.push_back(weak(0x001E, 1, 0x0005, type));
    } else {
      t.props.push_back({0x001C, Form::weak_vector, utf8_to_utf16("MemberTypes-1c")});
      // A weak-reference vector of one member whose key is the record itself.
      t.streams.emplace_back("MemberTypes-1c index", encode_weak_index({1, 0x0005, {bytes_of(type)}}, 16));
      t.props.push_back(data(0x001D, utf8_to_utf16("self")));
    }
    b.types = {t};
    b.mob.clsid = cls;
    // Eight zero bytes under the extension's local pid 0xFFFF, giving the mob a value whose type
    // must be resolved.
    b.mob.props.push_back(data(0xFFFF, Bytes(8, 0)));
    b.save(path_);
    // Open succeeds and the class resolves; only reading the value walks the self-containing type.
    aaf::File f = aaf::File::open(path_);
    const aaf::Object odd = f.mobs().at(0);
    EXPECT_EQ(odd.class_name(), "Odd");
    EXPECT_TRUE(odd.is_a("Mob"));
    EXPECT_THROW(odd.value("Loop"), aaf::Corrupt) << kind;
  }
}

TEST_F(Hostile, RecordsOfRecordsOfAbsurdSizeAreCorruptAndQuick) {
  // Twenty levels of records of 50 members each: 50^20 bytes a value.
  const Auid cls = Auid::generate(), prop = Auid::generate();
  std::vector<Auid> levels(20);
  for (Auid& a : levels) a = Auid::generate();
  Builder b;
  b.classes = {class_def(cls, "Big", class_id("CompositionMob"), {property_def(prop, "Huge", levels[0], 0xFFFE)})};
  for (std::size_t i = 0; i < levels.size(); ++i) {
    // Each level's 50 members are the next level, and the last level's are aafUInt8, so one value
    // would span 50^20 bytes while only 50 are stored.
    const Auid member = i + 1 < levels.size() ? levels[i + 1] : Model::get().type_by_name("aafUInt8")->id;
    Raw t{"", class_id("TypeDefinitionRecord"), {data(0x0005, bytes_of(levels[i])), text(0x0006, "Level")}, {}, {}};
    t.props.push_back({0x001C, Form::weak_vector, utf8_to_utf16("MemberTypes-1c")});
    WeakIndex members{1, 0x0005, {}};
    Bytes names;
    for (int m = 0; m < 50; ++m) {
      members.keys.push_back(bytes_of(member));
      std::string member_name = "m";
      member_name += std::to_string(m);
      const Bytes name = utf8_to_utf16(member_name);
      names.insert(names.end(), name.begin(), name.end());
    }
    t.streams.emplace_back("MemberTypes-1c index", encode_weak_index(members, 16));
    t.props.push_back(data(0x001D, names));
    b.types.push_back(t);
  }
  b.mob.clsid = cls;
  b.mob.props.push_back(data(0xFFFE, Bytes(50, 0)));
  b.save(path_);
  aaf::File f = aaf::File::open(path_);
  // Must throw instead of computing or allocating the declared size.
  EXPECT_THROW(f.mobs().at(0).value("Huge"), aaf::Corrupt);
}

TEST_F(Hostile, ReferenceToMissingStorageIsCorrupt) {
  Builder b;
  // Names a child storage that save never writes.
  b.mob.props.push_back(strong(0x4403, "Slots-4403"));
  b.save(path_);
  // Open still succeeds; the missing storage is met only when Slots is followed.
  aaf::File f = aaf::File::open(path_);
  EXPECT_THROW(f.mobs().at(0).objects("Slots"), aaf::Corrupt);
}

TEST_F(Hostile, StreamsThatAreStoragesAreCorrupt) {
  // Found by fuzz_aaf: the table of weak-reference targets as a storage.
  Builder b;
  b.table_as_storage = true;
  b.save(path_);
  EXPECT_THROW(aaf::File::open(path_), aaf::Corrupt);
}

TEST_F(Hostile, WeakReferenceWithUnknownTagIsCorrupt) {
  Builder b;
  // Tag 9 lies past the two entries of paths.
  b.mob.props.push_back({0x0201, Form::weak_ref, encode_weak_reference({9, 0x1B01, Bytes(16, 1)})});
  b.save(path_);
  aaf::File f = aaf::File::open(path_);
  // Name is not the bad property, yet asking for it throws, so the bad reference is caught among
  // the mob's properties as a whole.
  EXPECT_THROW(f.mobs().at(0).has("Name"), aaf::Corrupt);
}

TEST_F(Hostile, CompoundFileWithoutAafObjectsIsNotAaf) {
  {
    // A compound file with a single stream and no AAF root or objects.
    auto w = cfb::Writer::create(path_, cfb::Clsid{}, 3);
    const std::uint8_t text[] = {'h', 'i'};
    w->add_stream(w->root(), "WordDocument", text);
    w->close();
  }
  // A different error from Corrupt: the file is not taken for an AAF file at all.
  EXPECT_THROW(aaf::File::open(path_), aaf::NotAafFile);
}

}  // namespace
