// Directories of a film reel's size: every entry keeps its own class id,
// however many distinct ids the file holds, and a stream's class id is read
// as stored even though streams rarely have one.
#include <gtest/gtest.h>

#include <fmt/format.h>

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

}  // namespace
}  // namespace velmora::cfb
