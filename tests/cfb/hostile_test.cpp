// Damaged and hostile files: each is refused with the right error type and a
// sentence naming the file, never with a crash, a loop or a huge allocation.
#include <gtest/gtest.h>

#include <functional>

#include "test_util.hpp"

namespace velmora::cfb {
namespace {

using namespace test;

// FAT marker for a free sector; a chain that reaches it is damaged.
constexpr std::uint32_t kFree = 0xFFFFFFFF;
// FAT marker that ends a chain; also written over the header's first directory sector to leave no
// directory.
constexpr std::uint32_t kEnd = 0xFFFFFFFE;

// The three outcomes a damage may be refused with, matched against the caught exception type.
enum class Kind { not_compound, truncated, corrupt };

// The entries of the base file, by directory index.
struct Ids {
  // Filled separately for each version, since the two base files are written apart.
  EntryId big = 0, small = 0, b = 0, c1 = 0, c2 = 0, c3 = 0;
};

// A small file with a regular stream of several sectors, a mini stream and a
// storage with three children.
Ids write_base(const fs::path& path, std::uint16_t version) {
  {
    // Inner scope: the writer closes before the file is reopened for reading.
    auto w = Writer::create(path, Clsid{}, version);
    const EntryId a = w->add_storage(w->root(), "A", Clsid{1});
    // Both sizes pass the 4096-byte mini cutoff and span several sectors: 5000/512 is ten sectors,
    // 20000/4096 is five. This gives the chain damages a chain[2] to work with.
    w->add_stream(a, "big", std::vector<std::uint8_t>(version == 3 ? 5000 : 20000, 1));
    // 200 bytes stay in the mini stream, as four 64-byte mini sectors.
    w->add_stream(a, "small", std::vector<std::uint8_t>(200, 2));
    const EntryId b = w->add_storage(w->root(), "B", Clsid{});
    for (const char* name : {"c1", "c2", "c3"}) w->add_stream(b, name, std::vector<std::uint8_t>(10, 3));
    w->close();
  }
  const auto reader = Reader::open(path);
  const EntryId root = reader->root().id;
  const EntryId a = reader->child(root, "A")->id;
  Ids ids;
  ids.big = reader->child(a, "big")->id;
  ids.small = reader->child(a, "small")->id;
  ids.b = reader->child(root, "B")->id;
  ids.c1 = reader->child(ids.b, "c1")->id;
  ids.c2 = reader->child(ids.b, "c2")->id;
  ids.c3 = reader->child(ids.b, "c3")->id;
  return ids;
}

// One damage: a label for the trace, which base file it starts from, the error it must give, and
// the edit to make.
struct Damage {
  const char* what;
  std::uint16_t version;
  Kind expected;
  std::function<void(const fs::path&, const RawFile&, const Ids&)> apply;
};

// Reads the start sector field at entry offset 116.
std::uint32_t entry_start(const RawFile& raw, EntryId id) { return RawFile::entry32(raw.entries.at(id), 116); }

// Built once. Each apply gets the damaged copy, the base's RawFile layout and the base's ids.
// Offsets from the undamaged base still hold because the copy matches it byte for byte until apply
// runs.
const std::vector<Damage>& damages() {
  static const std::vector<Damage> list{
      {"empty file", 3, Kind::not_compound, [](const fs::path& f, const RawFile&, const Ids&) { fs::resize_file(f, 0); }},
      {"other signature", 3, Kind::not_compound,
       [](const fs::path& f, const RawFile&, const Ids&) { patch32(f, 4, 0x12345678); }},
      {"cut inside the header", 4, Kind::truncated,
       [](const fs::path& f, const RawFile&, const Ids&) { fs::resize_file(f, 300); }},
      {"cut inside the header sector", 4, Kind::truncated,
       [](const fs::path& f, const RawFile&, const Ids&) { fs::resize_file(f, 3000); }},
      {"last sector cut", 4, Kind::truncated,
       [](const fs::path& f, const RawFile& raw, const Ids&) { fs::resize_file(f, raw.file_size - 4096); }},
      {"byte order", 3, Kind::corrupt, [](const fs::path& f, const RawFile&, const Ids&) { patch32(f, 28, 0x0009FEFF); }},
      {"version 5", 3, Kind::corrupt, [](const fs::path& f, const RawFile&, const Ids&) { patch32(f, 24, 0x0005003E); }},
      {"sector shift 10", 3, Kind::corrupt,
       [](const fs::path& f, const RawFile&, const Ids&) { patch32(f, 28, 0x000AFFFE); }},
      {"mini sector shift 7", 3, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids&) { patch32(f, 32, raw.header32(32) + 1); }},
      {"no FAT", 3, Kind::corrupt, [](const fs::path& f, const RawFile&, const Ids&) { patch32(f, 44, 0); }},
      {"more FAT sectors than listed", 3, Kind::corrupt,
       [](const fs::path& f, const RawFile&, const Ids&) { patch32(f, 44, 200); }},
      {"absurd FAT sector count", 4, Kind::corrupt,
       [](const fs::path& f, const RawFile&, const Ids&) { patch32(f, 44, 0xFFFFFFF0); }},
      {"FAT sector past the end", 3, Kind::truncated,
       [](const fs::path& f, const RawFile&, const Ids&) { patch32(f, 76, 100000); }},
      {"FAT sector listed twice", 3, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids&) {
         // The header claims two FAT sectors, and its second DIFAT slot at 80 repeats the first at
         // 76.
         patch32(f, 44, 2);
         patch32(f, 80, raw.fat_sectors[0]);
       }},
      {"no directory", 3, Kind::corrupt, [](const fs::path& f, const RawFile&, const Ids&) { patch32(f, 48, kEnd); }},
      {"directory chain loops", 3, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids&) {
         // The last directory sector's FAT link goes back to the first directory sector.
         patch32(f, raw.fat_entry_offset(raw.directory_sectors.back()), raw.directory_sectors.front());
       }},
      {"directory chain past the end", 3, Kind::truncated,
       [](const fs::path& f, const RawFile& raw, const Ids&) {
         // The FAT's last index lies past the end of this small file.
         patch32(f, raw.fat_entry_offset(raw.directory_sectors.back()), static_cast<std::uint32_t>(raw.fat.size() - 1));
       }},
      {"root entry of the wrong type", 3, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids&) { patch32(f, raw.entry_offset(0) + 64, 0x0001'0016); }},
      {"sibling link loops", 3, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids& ids) { patch32(f, raw.entry_offset(ids.c3) + 72, ids.c2); }},
      {"sibling link to itself", 4, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids& ids) { patch32(f, raw.entry_offset(ids.c1) + 68, ids.c1); }},
      {"child link to an ancestor", 3, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids& ids) {
         // B's child link takes the root's child value, so B's subtree leads back into the tree
         // that holds B.
         patch32(f, raw.entry_offset(ids.b) + 76, RawFile::entry32(raw.entries[0], 76));
       }},
      {"link past the directory", 3, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids& ids) { patch32(f, raw.entry_offset(ids.c1) + 68, 5000); }},
      {"link to an unused entry", 4, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids& ids) {
         // The directory's last slot, the one expected to be unused, is used as c1's left sibling.
         patch32(f, raw.entry_offset(ids.c1) + 68, static_cast<std::uint32_t>(raw.entries.size() - 1));
       }},
      {"second root entry", 3, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids& ids) { patch32(f, raw.entry_offset(ids.c2) + 64, 0x0105'0006); }},
      {"name length over 64 bytes", 3, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids& ids) { patch32(f, raw.entry_offset(ids.c2) + 64, 0x0102'0046); }},
      {"stream chain loops", 3, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids& ids) {
         // The big stream's chain of sectors, read from the undamaged FAT.
         const auto chain = raw.chain(entry_start(raw, ids.big));
         // The third sector links back to the second, so following the chain never reaches its
         // end.
         patch32(f, raw.fat_entry_offset(chain[2]), chain[1]);
       }},
      {"stream chain runs into the FAT", 4, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids& ids) {
         // The stream's start sector is set to a sector that holds the FAT.
         patch32(f, raw.entry_offset(ids.big) + 116, raw.fat_sectors[0]);
       }},
      {"stream chain past the end", 3, Kind::truncated,
       [](const fs::path& f, const RawFile& raw, const Ids& ids) {
         const auto chain = raw.chain(entry_start(raw, ids.big));
         // Sector n starts at byte (n+1)*512. The assertion makes sure the last FAT index really
         // lies past the end of the file.
         ASSERT_GE(raw.fat.size() - 1, raw.file_size / 512);
         // The chain's second link now points past the file, which must be reported as Truncated,
         // not Corrupt.
         patch32(f, raw.fat_entry_offset(chain[1]), static_cast<std::uint32_t>(raw.fat.size() - 1));
       }},
      {"stream start past the FAT", 4, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids& ids) { patch32(f, raw.entry_offset(ids.big) + 116, 0xFFFFFF00); }},
      {"stream chain meets FREESECT", 3, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids& ids) {
         // The first link of the chain is marked free.
         patch32(f, raw.fat_entry_offset(entry_start(raw, ids.big)), kFree);
       }},
      {"stream chain shorter than its size", 3, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids& ids) {
         // The chain ends after one sector while the entry's size needs ten.
         patch32(f, raw.fat_entry_offset(entry_start(raw, ids.big)), kEnd);
       }},
      {"stream of a terabyte", 4, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids& ids) {
         // The 64-bit size at offset 120 says 2^40 bytes. The reader must refuse this without
         // allocating for it.
         patch64(f, raw.entry_offset(ids.big) + 120, std::uint64_t{1} << 40);
       }},
      {"stream of 4 GiB at 512-byte sectors", 3, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids& ids) { patch32(f, raw.entry_offset(ids.big) + 120, 0xFFFFFF00); }},
      {"mini chain loops", 3, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids& ids) {
         // Version 3 puts the 200-byte stream in the mini stream. first + 1 assumes the writer
         // laid its mini sectors out one after another.
         const std::uint32_t first = entry_start(raw, ids.small);
         // The second mini sector links back to the first.
         patch32(f, raw.minifat_entry_offset(first + 1), first);
       }},
      {"mini sector outside the mini stream", 4, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids& ids) {
         // Three past the mini FAT's last index.
         patch32(f, raw.entry_offset(ids.small) + 116, static_cast<std::uint32_t>(raw.minifat.size() + 3));
       }},
      {"mini stream larger than its chain", 3, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids&) { patch32(f, raw.entry_offset(0) + 120, 0x7FFFFFFF); }},
      {"two streams share mini sectors", 3, Kind::corrupt,
       [](const fs::path& f, const RawFile& raw, const Ids& ids) {
         // c2 starts on c1's first mini sector.
         patch32(f, raw.entry_offset(ids.c2) + 116, entry_start(raw, ids.c1));
       }},
  };
  return list;
}

// Each damage is applied to a fresh copy of its base file. The test then checks that the right
// exception type is thrown. For truncated and damaged files it also checks that the message names
// the file.
TEST(CfbHostile, EachDamageGivesItsErrorType) {
  TempDir dir;
  const fs::path base3 = dir / "base3.cfb", base4 = dir / "base4.cfb";
  const Ids ids3 = write_base(base3, 3), ids4 = write_base(base4, 4);
  const RawFile raw3(base3), raw4(base4);
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.what);
    const fs::path file = dir / "damaged.cfb";
    // Removed first: MinGW's copy_file refuses overwrite_existing.
    fs::remove(file);
    fs::copy_file(d.version == 3 ? base3 : base4, file);
    // Damage applies to the copy, using the base's layout and ids.
    d.apply(file, d.version == 3 ? raw3 : raw4, d.version == 3 ? ids3 : ids4);
    try {
      const auto reader = Reader::open(file);
      // Whatever opened must read without fault.
      const Ids& ids = d.version == 3 ? ids3 : ids4;
      // A damage that only shows when a stream is read must throw here.
      for (const EntryId id : {ids.big, ids.small}) (void)reader->read_stream(id);
      // Reached only if both streams read without error.
      ADD_FAILURE() << "opened";
    } catch (const NotCompoundFile& e) {
      EXPECT_EQ(d.expected, Kind::not_compound) << e.what();
    } catch (const Truncated& e) {
      EXPECT_EQ(d.expected, Kind::truncated) << e.what();
      // Only the file name is checked, not the temp folder around it.
      EXPECT_NE(std::string(e.what()).find("'damaged.cfb' is truncated"), std::string::npos) << e.what();
    } catch (const Corrupt& e) {
      EXPECT_EQ(d.expected, Kind::corrupt) << e.what();
      EXPECT_NE(std::string(e.what()).find("'damaged.cfb' is damaged"), std::string::npos) << e.what();
    }
  }
}

// A stream that was checked when the file was opened still fails cleanly if
// the file shrinks under the reader.
TEST(CfbHostile, FileShrinkingAfterOpenGivesTruncated) {
  // Version 4, so the header sector alone is 4096 bytes.
  TempDir dir;
  const fs::path file = dir / "shrinks.cfb";
  const Ids ids = write_base(file, 4);
  const auto reader = Reader::open(file);
  auto stream = reader->open_stream(ids.big);
  // Only the header sector remains, after the big stream was opened and checked.
  fs::resize_file(file, 4096);
  std::vector<std::uint8_t> out(100);
  // Both the stream that was already open and a mini stream read through the reader must give
  // Truncated.
  EXPECT_THROW(stream->read(out), Truncated);
  EXPECT_THROW(reader->read_stream(ids.small), Truncated);
}

// Lookups find names exactly even where a writer left siblings out of name
// order or gave two of them names equal but for case.
TEST(CfbHostile, NamesAreFoundExactlyWhateverTheSiblingOrder) {
  // The writer built the sibling tree for c1, c2 and c3. The patched names below no longer fit
  // that tree's order.
  TempDir dir;
  const fs::path file = dir / "unordered.cfb";
  const Ids ids = write_base(file, 3);
  const RawFile raw(file);
  // Two UTF-16 code units written over the start of a name: "c1" becomes
  // "c9" (now after "c2" in tree order) and "c3" becomes "C2".
  patch32(file, raw.entry_offset(ids.c1), 'c' | ('9' << 16));
  patch32(file, raw.entry_offset(ids.c3), 'C' | ('2' << 16));
  const auto reader = Reader::open(file);
  const struct {
    const char* name;
    std::optional<EntryId> found;
  } cases[] = {{"c9", ids.c1}, {"c2", ids.c2}, {"C2", ids.c3}, {"c1", std::nullopt}, {"c3", std::nullopt},
               {"C9", std::nullopt}, {"c", std::nullopt}, {"c22", std::nullopt}};
  // Each name is looked up three ways: by UTF-8, by UTF-16 units and through child. All three must
  // agree.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reader->find_child(ids.b, c.name), c.found);
    const std::string text = c.name;
    // Each ASCII char widens to one UTF-16 unit.
    const std::u16string units(text.begin(), text.end());  // ASCII
    EXPECT_EQ(reader->find_child(ids.b, std::u16string_view(units)), c.found);
    const Entry* e = reader->child(ids.b, c.name);
    EXPECT_EQ(e ? std::optional<EntryId>(e->id) : std::nullopt, c.found);
    if (e) {
      // The listed name must be the name as patched, case and all.
      EXPECT_EQ(e->name, c.name);
    }
  }
  // children keeps the order of the entries as stored, whatever their names now say.
  EXPECT_EQ(reader->children(ids.b), (std::vector<EntryId>{ids.c1, ids.c2, ids.c3}));  // tree order
  // By UTF-16 units: no name is longer than 31 of them, and a stream has no children.
  EXPECT_EQ(reader->find_child(ids.b, std::u16string(32, u'c')), std::nullopt);
  EXPECT_EQ(reader->find_child(ids.small, std::u16string_view(u"c2")), std::nullopt);
}

// A path that does not exist must give a general Error, not a refusal of the file's format.
TEST(CfbHostile, MissingFileIsAPlainError) {
  try {
    Reader::open("/nonexistent/file.aaf");
    FAIL();
  } catch (const NotCompoundFile&) {
    FAIL() << "a missing file is not a damaged one";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace velmora::cfb
