// Streams of hundreds of megabytes and files over 2 GiB: written and read in
// chunks with little memory, with DIFAT sectors and the range-lock sector.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fmt/format.h>

#include "test_util.hpp"

namespace velmora::cfb {
namespace {

using namespace test;

constexpr std::uint64_t kMiB = 1 << 20;

void store_le64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::uint64_t peak_rss() { return test_support::peak_memory(); }

// Writes `size` pseudo-random bytes in uneven chunks; returns their CRC-32.
std::uint32_t write_pattern(StreamWriter& out, std::uint64_t size) {
  std::vector<std::uint8_t> chunk(kMiB + 4097);
  std::uint64_t x = 0x9E3779B97F4A7C15u;
  uLong crc = ::crc32(0, nullptr, 0);
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - done));
    for (std::size_t i = 0; i < n; i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      for (std::size_t k = 0; k < 8 && i + k < n; ++k) chunk[i + k] = static_cast<std::uint8_t>(x >> (8 * k));
    }
    out.write(std::span(chunk).first(n));
    crc = ::crc32(crc, chunk.data(), static_cast<uInt>(n));
    done += n;
  }
  return static_cast<std::uint32_t>(crc);
}

std::uint32_t read_crc(StreamReader& in) {
  std::vector<std::uint8_t> chunk(3 * kMiB + 5);
  uLong crc = ::crc32(0, nullptr, 0);
  for (std::size_t n; (n = in.read(chunk)) > 0;) crc = ::crc32(crc, chunk.data(), static_cast<uInt>(n));
  return static_cast<std::uint32_t>(crc);
}

// Writes a big essence-like stream followed by small streams, so that the
// mini stream, directory and tables come after it.
struct BigFile {
  std::uint32_t crc;
  std::vector<std::string> lines;
};
BigFile write_big(const fs::path& path, std::uint16_t version, std::uint64_t size) {
  auto w = Writer::create(path, Clsid{}, version);
  const EntryId essence = w->add_storage(w->root(), "EssenceData-1902{0}", Clsid{});
  auto out = w->begin_stream(essence, "Data-2702");
  const std::uint32_t crc = write_pattern(*out, size);
  out->close();
  const std::vector<std::uint8_t> small(100, 7);
  w->add_stream(essence, "properties", small);
  w->add_stream(w->root(), "properties", small);
  w->close();
  return {crc,
          {"storage\tEssenceData-1902{0}\t0\t\t-",
           fmt::format("stream\tEssenceData-1902{{0}}/Data-2702\t{}\t\t{:08x}", size, crc),
           fmt::format("stream\tEssenceData-1902{{0}}/properties\t100\t\t{:08x}", crc32_of(small)),
           fmt::format("stream\tproperties\t100\t\t{:08x}", crc32_of(small))}};
}

TEST(CfbLarge, StreamOf300MiBNeedsDifatAndLittleMemory) {
  if (const auto why = test_support::host_tools_missing()) GTEST_SKIP() << *why;
  TempDir dir;
  const fs::path path = dir / "big.cfb";
  const std::uint64_t size = 300 * kMiB + 123;
  const std::uint64_t rss_before = peak_rss();
  // 512-byte sectors: 300 MiB needs about 4800 FAT sectors, far beyond the
  // header's 109 slots.
  const BigFile written = write_big(path, 3, size);
  {
    const auto reader = Reader::open(path);
    const Entry* essence = reader->child(reader->root().id, "EssenceData-1902{0}");
    ASSERT_NE(essence, nullptr);
    const Entry* data = reader->child(essence->id, "Data-2702");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->size, size);
    auto in = reader->open_stream(data->id);
    EXPECT_EQ(read_crc(*in), written.crc);
  }
  const std::uint64_t grown = peak_rss() - rss_before;
  EXPECT_LT(grown, 32 * kMiB) << "peak memory grew by " << grown / kMiB << " MiB";
  std::cout << fmt::format("[ MEASURE  ] 300 MiB stream written and read back; peak memory grew by {:.1f} MiB\n",
                           static_cast<double>(grown) / static_cast<double>(kMiB));

  const RawFile raw(path);
  const std::uint32_t fat_count = raw.header32(44);
  EXPECT_GT(fat_count, 109u);
  EXPECT_EQ(raw.header32(72), (fat_count - 109 + 126) / 127);
  EXPECT_EQ(raw.difat_sectors.size(), raw.header32(72));
  for (const std::uint32_t d : raw.difat_sectors) EXPECT_EQ(raw.fat.at(d), 0xFFFFFFFCu);

  // python3-olefile needs most of a minute for this file (its FAT grows by
  // copying); the next test shows it a smaller file with a DIFAT.
  const RunResult gsf = run({"/usr/bin/gsf", "list", path.string()});
  EXPECT_EQ(gsf.status, 0);
  EXPECT_NE(gsf.output.find(fmt::format("{} EssenceData-1902{{0}}/Data-2702", size)), std::string::npos) << gsf.output;
}

TEST(CfbLarge, DifatFilesOpenInOlefile) {
  if (const auto why = test_support::host_tools_missing()) GTEST_SKIP() << *why;
  TempDir dir;
  const fs::path path = dir / "difat.cfb";
  // 20 MiB at 512-byte sectors: 320 FAT sectors, two DIFAT sectors.
  const BigFile written = write_big(path, 3, 20 * kMiB + 1);
  EXPECT_EQ(RawFile(path).header32(72), 2u);
  const Listing theirs = list_with_olefile({path}).at(path.string());
  ASSERT_FALSE(theirs.failed) << theirs.failure;
  EXPECT_TRUE(theirs.issues.empty());
  EXPECT_EQ(theirs.lines, written.lines);
}

TEST(CfbLarge, FileOver2GiBLeavesTheRangeLockSectorFree) {
  if (const auto why = test_support::host_tools_missing()) GTEST_SKIP() << *why;
  TempDir dir;
  const fs::path path = dir / "huge.cfb";
  // Each 8-byte word holds its own offset, so a sector read from the wrong
  // place shows; cheaper than a checksum over 2 GiB.
  const std::uint64_t size = 2053 * kMiB;
  {
    auto w = Writer::create(path, Clsid{}, 4);
    auto out = w->begin_stream(w->root(), "Data-2702");
    std::vector<std::uint8_t> chunk(kMiB);
    for (std::uint64_t at = 0; at < size; at += chunk.size()) {
      for (std::size_t i = 0; i < chunk.size(); i += 8) store_le64(chunk.data() + i, at + i);
      out->write(chunk);
    }
    out->close();
    w->add_stream(w->root(), "properties", std::vector<std::uint8_t>(100, 7));
    w->close();
  }
  const RawFile raw(path);
  EXPECT_GT(raw.file_size, 0x80000000u);
  // The sector holding file offset 0x7FFFFF00 is 0x7FFFFF00 / 4096 - 1.
  const std::uint32_t range_lock = 0x7FFFFF00 / 4096 - 1;
  EXPECT_EQ(raw.fat.at(range_lock), 0xFFFFFFFFu);
  EXPECT_EQ(raw.fat.at(range_lock - 1), range_lock + 1);  // the stream's chain steps over it
  EXPECT_GT(raw.header32(72), 0u);                         // 4096-byte sectors need a DIFAT here too

  const auto reader = Reader::open(path);
  const Entry* data = reader->child(reader->root().id, "Data-2702");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->size, size);
  auto in = reader->open_stream(data->id);
  std::vector<std::uint8_t> chunk(kMiB + 8);
  std::uint64_t wrong = 0;
  for (std::uint64_t at = 0; const std::size_t n = in->read(chunk); at += n)
    for (std::size_t i = 0; i < n; i += 8) wrong += load_le64(chunk.data() + i) != at + i;
  EXPECT_EQ(wrong, 0u);
  // Across the range-lock sector, from a seek.
  const std::uint64_t across = std::uint64_t{range_lock} * 4096 - 8 * 4096 - 16;
  in->seek(across);
  ASSERT_EQ(in->read(chunk), chunk.size());
  EXPECT_EQ(load_le64(chunk.data()), across);
  EXPECT_EQ(load_le64(chunk.data() + chunk.size() - 8), across + chunk.size() - 8);

  // python3-olefile takes many seconds over a FAT this long; gsf is quick.
  const RunResult gsf = run({"/usr/bin/gsf", "list", path.string()});
  EXPECT_EQ(gsf.status, 0);
  EXPECT_NE(gsf.output.find(fmt::format("{} Data-2702", size)), std::string::npos) << gsf.output;
}

// More small streams than one megabyte of mini FAT describes (262,144 mini
// sectors): the table is written in pieces, which must join into one chain.
TEST(CfbLarge, MiniFatLargerThanAWritePieceReadsBack) {
  if (const auto why = test_support::host_tools_missing()) GTEST_SKIP() << *why;
  constexpr int kStreams = 4200;  // of 64 mini sectors each: 1.03 MiB of mini FAT
  for (const std::uint16_t version : {std::uint16_t{3}, std::uint16_t{4}}) {
    TempDir dir;
    const fs::path path = dir / fmt::format("mini{}.cfb", version);
    std::vector<std::string> expected;
    {
      auto w = Writer::create(path, Clsid{}, version);
      std::vector<std::uint8_t> bytes(4095);
      for (int n = 0; n < kStreams; ++n) {
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(n * 31 + i * 7 + (i >> 8));
        const std::string name = fmt::format("s{}", n);
        w->add_stream(w->root(), name, bytes);
        expected.push_back(fmt::format("stream\t{}\t4095\t\t{:08x}", name, crc32_of(bytes)));
      }
      w->close();
    }
    std::sort(expected.begin(), expected.end());
    const RawFile raw(path);
    EXPECT_EQ(raw.minifat.size() >= std::size_t{kStreams} * 64, true);
    EXPECT_GT(std::uint64_t{raw.minifat_sectors.size()} * raw.sector_size, kMiB) << version;
    const Listing theirs = list_with_olefile({path}).at(path.string());
    ASSERT_FALSE(theirs.failed) << theirs.failure;
    EXPECT_TRUE(theirs.issues.empty());
    EXPECT_EQ(theirs.lines, expected) << version;
    const auto reader = Reader::open(path);
    EXPECT_EQ(list_with_reader(*reader).lines, expected) << version;
  }
}

}  // namespace
}  // namespace velmora::cfb
