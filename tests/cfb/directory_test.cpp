// Directories of a film reel's size: every entry keeps its own class id,
// however many distinct ids the file holds, and a stream's class id is read
// as stored even though streams rarely have one. Small streams are read
// whether their mini sectors lie in one run, as writers lay them out, or
// scattered, as some editors leave them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <numeric>

#include "test_util.hpp"

namespace velmora::cfb {
namespace {

using namespace test;

// More storages, each of its own class, than 16 bits can number.
constexpr std::uint32_t kStorages = 140'000;

Clsid class_of(std::uint32_t n) {
  Clsid c{};
  for (int i = 0; i < 4; ++i) c[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  c[15] = 0xA5;  // never all zero
  return c;
}

TEST(CfbDirectory, EveryEntryKeepsItsClassId) {
  TempDir dir;
  const fs::path file = dir.path() / "classes.cfb";
  {
    auto w = Writer::create(file, Clsid{}, 4);
    for (std::uint32_t n = 0; n < kStorages; ++n) {
      const EntryId s = w->add_storage(w->root(), fmt::format("s{}", n), class_of(n));
      if (n % 20'000 == 0) {
        w->add_stream(s, "small", std::vector<std::uint8_t>(100, 1));
        w->add_stream(s, "big", std::vector<std::uint8_t>(5000, 2));
      }
    }
    w->close();
  }
  // The writer gives streams no class: two of them get one in the file.
  const Clsid small_class = class_of(0xFEDCBA98), big_class = class_of(7);
  {
    const auto reader = Reader::open(file);
    const EntryId s0 = *reader->find_child(reader->root().id, "s0");
    const RawFile raw(file);
    const auto patch_class = [&](EntryId id, const Clsid& c) {
      std::uint64_t lo = 0, hi = 0;
      for (int i = 7; i >= 0; --i) lo = (lo << 8) | c[static_cast<std::size_t>(i)];
      for (int i = 15; i >= 8; --i) hi = (hi << 8) | c[static_cast<std::size_t>(i)];
      patch64(file, raw.entry_offset(id) + 80, lo);
      patch64(file, raw.entry_offset(id) + 88, hi);
    };
    patch_class(*reader->find_child(s0, "small"), small_class);
    const EntryId s20k = *reader->find_child(reader->root().id, "s20000");
    patch_class(*reader->find_child(s20k, "big"), big_class);
  }

  const auto reader = Reader::open(file);
  const EntryId root = reader->root().id;
  std::uint32_t wrong = 0;
  for (std::uint32_t n = 0; n < kStorages; ++n) {
    const std::optional<EntryId> s = reader->find_child(root, fmt::format("s{}", n));
    ASSERT_TRUE(s) << n;
    wrong += reader->clsid(*s) != class_of(n) || reader->entry(*s).clsid != class_of(n);
  }
  EXPECT_EQ(wrong, 0u);
  for (std::uint32_t n = 0; n < kStorages; n += 20'000) {
    const EntryId s = *reader->find_child(root, fmt::format("s{}", n));
    const EntryId small = *reader->find_child(s, "small"), big = *reader->find_child(s, "big");
    EXPECT_EQ(reader->clsid(small), n == 0 ? small_class : Clsid{}) << n;
    EXPECT_EQ(reader->entry(small).clsid, n == 0 ? small_class : Clsid{}) << n;
    EXPECT_EQ(reader->clsid(big), n == 20'000 ? big_class : Clsid{}) << n;
    EXPECT_EQ(reader->size(small), 100u);
    EXPECT_EQ(reader->size(big), 5000u);
    EXPECT_EQ(reader->read_stream(big), std::vector<std::uint8_t>(5000, 2));
  }
}

std::vector<std::uint8_t> read_bytes(const fs::path& file, std::uint64_t offset, std::size_t n) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<std::uint8_t> out(n);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
  return out;
}
void write_bytes(const fs::path& file, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(CfbDirectory, SmallStreamsReadTheSameInOneRunOrScattered) {
  TempDir dir;
  for (const std::uint16_t version : {3, 4}) {
    const fs::path file = dir.path() / fmt::format("mini-v{}.cfb", version);
    std::vector<std::uint8_t> a(250), b(100, 9);
    std::iota(a.begin(), a.end(), std::uint8_t{1});
    {
      auto w = Writer::create(file, Clsid{}, version);
      w->add_stream(w->root(), "a", a);
      w->add_stream(w->root(), "b", b);
      w->close();
    }
    EntryId ida = 0;
    {
      const auto reader = Reader::open(file);
      ida = *reader->find_child(reader->root().id, "a");
      EXPECT_EQ(reader->read_stream(ida), a);
    }
    // The four mini sectors of "a" become s, s+2, s+1, s+3: the links are
    // swapped in the mini FAT and the middle two sectors' bytes in the mini
    // stream, so that the content stays the same.
    const RawFile raw(file);
    const std::uint32_t s = RawFile::entry32(raw.entries.at(ida), 116);
    ASSERT_EQ(raw.minifat.at(s), s + 1);
    ASSERT_EQ(raw.minifat.at(s + 2), s + 3);
    patch32(file, raw.minifat_entry_offset(s), s + 2);
    patch32(file, raw.minifat_entry_offset(s + 2), s + 1);
    patch32(file, raw.minifat_entry_offset(s + 1), s + 3);
    const std::vector<std::uint32_t> mini_stream = raw.chain(RawFile::entry32(raw.entries.at(0), 116));
    const auto mini_offset = [&](std::uint32_t unit) {
      return raw.sector_offset(mini_stream.at(unit * 64 / raw.sector_size)) + unit * 64 % raw.sector_size;
    };
    const std::vector<std::uint8_t> second = read_bytes(file, mini_offset(s + 1), 64);
    const std::vector<std::uint8_t> third = read_bytes(file, mini_offset(s + 2), 64);
    write_bytes(file, mini_offset(s + 1), third);
    write_bytes(file, mini_offset(s + 2), second);

    const auto reader = Reader::open(file);
    EXPECT_EQ(reader->read_stream(ida), a) << version;
    EXPECT_EQ(reader->read_stream(*reader->find_child(reader->root().id, "b")), b) << version;
    auto stream = reader->open_stream(ida);
    std::vector<std::uint8_t> chunked, chunk(70);
    for (std::size_t n; (n = stream->read(chunk)) > 0;) chunked.insert(chunked.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(chunked, a) << version;
  }
}

// A name with an unpaired surrogate (damaged, or written by a careless
// writer) is listed with U+FFFD in its place, and found again by that name.
TEST(CfbDirectory, NameWithUnpairedSurrogateIsFoundByItsListedName) {
  TempDir dir;
  const fs::path file = dir.path() / "surrogate.cfb";
  {
    auto w = Writer::create(file, Clsid{}, 3);
    const EntryId a = w->add_storage(w->root(), "A", Clsid{});
    w->add_stream(a, "properties", std::vector<std::uint8_t>(30, 4));
    w->add_stream(a, "x", std::vector<std::uint8_t>(5, 6));
    w->close();
  }
  EntryId stream = 0;
  {
    const auto reader = Reader::open(file);
    stream = *reader->find_child(*reader->find_child(reader->root().id, "A"), "properties");
  }
  // The 'i' of "properties" (unit 7) becomes a lone high surrogate.
  write_bytes(file, RawFile(file).entry_offset(stream) + 14, {0x00, 0xD8});

  const auto reader = Reader::open(file);
  const EntryId a = *reader->find_child(reader->root().id, "A");
  const std::string listed = "propert\xEF\xBF\xBD" "es";
  std::vector<std::string> names;
  for (const EntryId id : reader->children(a)) names.push_back(reader->entry(id).name);
  EXPECT_EQ(names, (std::vector<std::string>{"x", listed}));
  EXPECT_EQ(reader->find_child(a, listed), stream);
  ASSERT_NE(reader->child(a, listed), nullptr);
  EXPECT_EQ(reader->read_stream(stream), std::vector<std::uint8_t>(30, 4));
  EXPECT_FALSE(reader->find_child(a, "properties"));
  EXPECT_FALSE(reader->find_child(a, "propert\xEF\xBF\xBD" "e"));
  EXPECT_EQ(reader->find_child(a, "x"), reader->children(a).front());
}

// The name most entries share is matched before any hashing; which name
// that is changes while the directory is read. Names of the same length,
// stay distinct, and every lookup stays exact, case included.
TEST(CfbDirectory, SharedNamesAndTheirLookalikesAreFoundExactly) {
  TempDir dir;
  const fs::path file = dir.path() / "shared.cfb";
  constexpr std::uint8_t kObjects = 40;
  {
    auto w = Writer::create(file, Clsid{}, 4);
    for (std::uint8_t n = 0; n < kObjects; ++n) {
      const EntryId s = w->add_storage(w->root(), fmt::format("obj{}", n), Clsid{});
      // "early" is the most shared name at first, "properties" later.
      if (n < 5) w->add_stream(s, "early", std::vector<std::uint8_t>{n, 1});
      w->add_stream(s, "properties", std::vector<std::uint8_t>{n, 2});
      if (n % 3 == 0) w->add_stream(s, "qroperties", std::vector<std::uint8_t>{n, 3});
      if (n % 4 == 0) w->add_stream(s, "propertiez", std::vector<std::uint8_t>{n, 4});
    }
    w->close();
  }
  auto reader = Reader::open(file);
  struct Case {
    const char* name;
    std::uint8_t tag;
    bool (*present)(std::uint8_t);
  };
  const Case cases[] = {
      {"early", 1, [](std::uint8_t n) { return n < 5; }},
      {"properties", 2, [](std::uint8_t) { return true; }},
      {"qroperties", 3, [](std::uint8_t n) { return n % 3 == 0; }},
      {"propertiez", 4, [](std::uint8_t n) { return n % 4 == 0; }},
      {"propertiey", 0, [](std::uint8_t) { return false; }},
      {"PROPERTIES", 0, [](std::uint8_t) { return false; }},
  };
  for (std::uint8_t n = 0; n < kObjects; ++n) {
    const EntryId s = *reader->find_child(reader->root().id, fmt::format("obj{}", n));
    for (const Case& c : cases) {
      const std::optional<EntryId> e = reader->find_child(s, c.name);
      ASSERT_EQ(e.has_value(), c.present(n)) << c.name << " in obj" << int{n};
      if (e) {
        EXPECT_EQ(reader->read_stream(*e), (std::vector<std::uint8_t>{n, c.tag})) << c.name << " in obj" << int{n};
      }
    }
  }
}

}  // namespace
}  // namespace velmora::cfb
