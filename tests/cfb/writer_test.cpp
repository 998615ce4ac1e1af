// Files the writer makes, read back by our reader and by two independent
// readers (python3-olefile and gsf).
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "test_util.hpp"

namespace velmora::cfb {
namespace {

using namespace test;

constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kEnd = 0xFFFFFFFE;
constexpr std::uint32_t kFatMark = 0xFFFFFFFD;

// The header class id of 4096-byte AAF files.
constexpr Clsid kAafClsid{0x01, 0x02, 0x01, 0x0d, 0x00, 0x02, 0x00, 0x00,
                          0x06, 0x0e, 0x2b, 0x34, 0x03, 0x02, 0x01, 0x01};

Clsid numbered_clsid(std::uint8_t n) {
  Clsid c{};
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>(n + i);
  return c;
}

// Deterministic bytes that differ at every offset of a sector.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return bytes;
}

// A tree with storages at several depths, class ids, non-ASCII names and
// streams on both sides of the 4096-byte mini-stream cutoff.
struct Sample {
  fs::path path;
  std::uint16_t version;
  Clsid header_clsid;
  std::vector<std::string> lines;  // the listing every reader must give, sorted
  std::map<std::string, std::vector<std::uint8_t>> contents;
};

const std::vector<std::size_t> kStreamSizes{0, 1, 63, 64, 65, 4095, 4096, 4097, 100000, (std::size_t{1} << 20) + 3};

Sample write_sample(const fs::path& path, std::uint16_t version, const Clsid& header_clsid) {
  Sample s{path, version, header_clsid, {}, {}};
  auto w = Writer::create(path, header_clsid, version);
  w->set_clsid(w->root(), numbered_clsid(0x10));
  const auto storage = [&](EntryId parent, const std::string& parent_path, const std::string& name, std::uint8_t n) {
    const std::string shown = parent_path.empty() ? name : parent_path + "/" + name;
    s.lines.push_back(fmt::format("storage\t{}\t0\t{}\t-", shown, clsid_text(numbered_clsid(n))));
    return std::pair{w->add_storage(parent, name, numbered_clsid(n)), shown};
  };
  std::uint32_t seed = 1;
  const auto stream = [&](EntryId parent, const std::string& parent_path, const std::string& name, std::size_t size) {
    const std::string shown = parent_path.empty() ? name : parent_path + "/" + name;
    std::vector<std::uint8_t> data = pattern(size, seed++);
    if (seed % 2) {
      w->add_stream(parent, name, data);
    } else {
      // In uneven pieces, some empty.
      auto out = w->begin_stream(parent, name);
      for (std::size_t at = 0, piece = 0; at < data.size(); piece = (piece * 7 + 1000) % 9001) {
        const std::size_t n = std::min(piece, data.size() - at);
        out->write(std::span(data).subspan(at, n));
        at += n;
      }
      out->close();
    }
    s.lines.push_back(fmt::format("stream\t{}\t{}\t\t{:08x}", shown, size, crc32_of(data)));
    s.contents[shown] = std::move(data);
  };
  const auto [header, header_path] = storage(w->root(), "", "Header-2", 0x20);
  for (const std::size_t size : kStreamSizes) stream(header, header_path, fmt::format("s{}", size), size);
  const auto [content, content_path] = storage(header, header_path, "Content-3b03", 0x30);
  const auto [mob, mob_path] = storage(content, content_path, "Mobs-1901{0}", 0x40);
  const auto [slot, slot_path] = storage(mob, mob_path, "Slots-4403{1}", 0x50);
  stream(content, content_path, "properties", 30);
  stream(mob, mob_path, "properties", 144);
  stream(slot, slot_path, "properties", 5000);
  stream(slot, slot_path, "Slots-4403 index", 12);
  storage(slot, slot_path, "Empty storage", 0x60);
  const auto [accented, accented_path] = storage(w->root(), "", "Média-花", 0x70);
  stream(accented, accented_path, "Données", 10);
  stream(w->root(), "", "referenced properties", 27);
  stream(w->root(), "", "A name of thirty-one characters", 300);
  w->close();
  std::sort(s.lines.begin(), s.lines.end());
  return s;
}

// What gsf lists: "kind<TAB>path<TAB>size" for every entry but the root.
std::vector<std::string> gsf_listing(const fs::path& file) {
  const RunResult result = run({"/usr/bin/gsf", "list", file.string()});
  EXPECT_EQ(result.status, 0) << result.output;
  std::vector<std::string> lines;
  std::istringstream in(result.output);
  std::string line;
  std::getline(in, line);  // the file name
  // "d|f  [date time]  size path"; the date is left out when it is zero.
  const std::regex row(R"(^([df])\s+(?:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\s+)?(\d+) (.*)$)");
  while (std::getline(in, line)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, row)) << line;
    if (m.empty() || m[3] == "*root*") continue;
    lines.push_back(fmt::format("{}\t{}\t{}", m[1] == "d" ? "storage" : "stream", m[3].str(), m[2].str()));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> without_clsid_and_crc(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
    out.push_back(f[0] + "\t" + f[1] + "\t" + f[2]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CfbWriter, FilesOpenInEveryReaderWithBothSectorSizes) {
  if (const auto why = test_support::host_tools_missing()) GTEST_SKIP() << *why;
  TempDir dir;
  std::vector<Sample> samples;
  for (const std::uint16_t version : {3, 4})
    for (const Clsid& clsid : {Clsid{}, kAafClsid})
      samples.push_back(write_sample(dir / fmt::format("v{}-{}.cfb", version, clsid[0]), version, clsid));
  std::vector<fs::path> paths;
  for (const Sample& s : samples) paths.push_back(s.path);
  const auto olefile = list_with_olefile(paths);

  for (const Sample& s : samples) {
    SCOPED_TRACE(s.path.filename().string());
    const auto reader = Reader::open(s.path);
    EXPECT_EQ(reader->major_version(), s.version);
    EXPECT_EQ(reader->sector_size(), s.version == 3 ? 512u : 4096u);
    EXPECT_EQ(reader->header_clsid(), s.header_clsid);
    const Listing ours = list_with_reader(*reader);
    EXPECT_EQ(ours.root_clsid, clsid_text(numbered_clsid(0x10)));
    EXPECT_EQ(ours.lines, s.lines);

    const Listing& theirs = olefile.at(s.path.string());
    ASSERT_FALSE(theirs.failed) << theirs.failure;
    // olefile flags every header class id other than zero, which AAF files
    // must carry; it reports nothing else.
    EXPECT_EQ(theirs.issues, s.header_clsid == Clsid{} ? std::vector<std::string>{}
                                                       : std::vector<std::string>{"incorrect CLSID in OLE header"});
    EXPECT_EQ(theirs.root_clsid, ours.root_clsid);
    EXPECT_EQ(theirs.lines, s.lines);

    // gsf shows a storage without children as an empty file.
    std::vector<std::string> for_gsf = without_clsid_and_crc(s.lines);
    for (std::string& line : for_gsf)
      if (line.ends_with("/Empty storage\t0")) line.replace(0, 7, "stream");
    std::sort(for_gsf.begin(), for_gsf.end());
    EXPECT_EQ(gsf_listing(s.path), for_gsf);
    for (const char* name : {"Header-2/s4095", "Header-2/s4096", "Header-2/s4097", "Header-2/s1048579",
                             "Header-2/Content-3b03/Mobs-1901{0}/Slots-4403{1}/properties"}) {
      const RunResult cat = run({"/usr/bin/gsf", "cat", s.path.string(), name});
      EXPECT_EQ(cat.status, 0) << name;
      const auto& expected = s.contents.at(name);
      EXPECT_TRUE(cat.output == std::string(expected.begin(), expected.end())) << name;
    }
  }
}

// The header and tables as the format wants them, read without our reader.
TEST(CfbWriter, LaysOutHeaderAndTablesAsTheFormatWants) {
  TempDir dir;
  for (const std::uint16_t version : {3, 4}) {
    SCOPED_TRACE(version);
    const fs::path path = dir / "layout.cfb";
    const Sample s = write_sample(path, version, kAafClsid);
    const RawFile raw(path);
    const std::uint32_t ss = version == 3 ? 512 : 4096;
    EXPECT_EQ(raw.sector_size, ss);
    EXPECT_TRUE(std::equal(kAafClsid.begin(), kAafClsid.end(), raw.header.begin() + 8));
    EXPECT_EQ(raw.header32(24) & 0xFFFF, 0x3Eu);
    EXPECT_EQ(raw.header32(24) >> 16, version);
    EXPECT_EQ(raw.header32(52), 0u);     // transaction signature
    EXPECT_EQ(raw.header32(56), 4096u);  // mini stream cutoff
    EXPECT_EQ(raw.header32(68), kEnd);   // first DIFAT sector: none
    EXPECT_EQ(raw.header32(72), 0u);
    EXPECT_EQ(raw.header32(40), version == 3 ? 0u : raw.directory_sectors.size());
    EXPECT_EQ(raw.header32(64), raw.minifat_sectors.size());

    // The file is a whole number of sectors and holds every sector in use.
    EXPECT_EQ(raw.file_size % ss, 0u);
    const std::uint64_t file_sectors = raw.file_size / ss - 1;
    for (std::uint64_t i = 0; i < raw.fat.size(); ++i) {
      if (raw.fat[i] == kFree) continue;
      EXPECT_LT(i, file_sectors);
      EXPECT_TRUE(raw.fat[i] == kEnd || raw.fat[i] == kFatMark || raw.fat[i] < file_sectors) << i;
    }
    for (const std::uint32_t f : raw.fat_sectors) EXPECT_EQ(raw.fat.at(f), kFatMark);

    // Streams below 4096 bytes live in the mini stream, the others in sectors;
    // empty streams start at ENDOFCHAIN. Version 3 leaves the high half of
    // sizes zero.
    const auto reader = Reader::open(path);
    const Entry* header = reader->child(reader->root().id, "Header-2");
    ASSERT_NE(header, nullptr);
    for (const std::size_t size : kStreamSizes) {
      const Entry* e = reader->child(header->id, fmt::format("s{}", size));
      ASSERT_NE(e, nullptr);
      const auto& rec = raw.entries.at(e->id);
      const std::uint32_t start = RawFile::entry32(rec, 116);
      EXPECT_EQ(RawFile::entry32(rec, 120), size);
      EXPECT_EQ(RawFile::entry32(rec, 124), 0u);
      if (size == 0) {
        EXPECT_EQ(start, kEnd);
      } else if (size < 4096) {
        EXPECT_LT(start, raw.minifat.size()) << size;
      } else {
        EXPECT_EQ(raw.chain(start).size(), (size + ss - 1) / ss) << size;
      }
    }
    // The directory's last sector is padded with empty, unlinked entries.
    if (version == 4) {
      const auto& unused = raw.entries.back();
      EXPECT_TRUE(std::all_of(unused.begin(), unused.begin() + 68, [](std::uint8_t b) { return b == 0; }));
      for (const std::size_t link : {68, 72, 76}) EXPECT_EQ(RawFile::entry32(unused, link), kFree);
      EXPECT_TRUE(std::all_of(unused.begin() + 80, unused.end(), [](std::uint8_t b) { return b == 0; }));
    }
  }
}

// Checks one storage's sibling tree: in order it is sorted by length, then
// upper-cased name; as a red-black tree it has a black root, no red node with
// a red child and the same number of black nodes on every path. Returns the
// names in tree order.
std::vector<std::u16string> check_tree(const RawFile& raw, std::uint32_t storage) {
  std::vector<std::u16string> names;
  const auto name_of = [&](std::uint32_t id) {
    const auto& rec = raw.entries.at(id);
    std::u16string n;
    for (std::size_t i = 0; 2 * i + 2 < static_cast<std::size_t>(rec[64] | (rec[65] << 8)); ++i)
      n += static_cast<char16_t>(rec[2 * i] | (rec[2 * i + 1] << 8));
    return n;
  };
  const auto walk = [&](auto& self, std::uint32_t id, bool parent_red) -> int {
    if (id == kFree) return 1;
    const auto& rec = raw.entries.at(id);
    const bool red = rec[67] == 0;
    EXPECT_FALSE(red && parent_red) << "red node " << id << " has a red parent";
    const int left = self(self, RawFile::entry32(rec, 68), red);
    names.push_back(name_of(id));
    const int right = self(self, RawFile::entry32(rec, 72), red);
    EXPECT_EQ(left, right) << "black heights differ below " << id;
    return left + (red ? 0 : 1);
  };
  const std::uint32_t top = RawFile::entry32(raw.entries.at(storage), 76);
  if (top != kFree) {
    EXPECT_EQ(raw.entries.at(top)[67], 1) << "the tree's root is red";
  }
  walk(walk, top, false);
  return names;
}

TEST(CfbWriter, SiblingTreesAreOrderedRedBlackTrees) {
  TempDir dir;
  const fs::path path = dir / "tree.cfb";
  // Names whose order by length then upper case differs from plain order.
  const std::vector<std::string> pool{"b", "A", "aa", "Zz", "properties", "Slots-4403{a}", "slots-4403{B}", "x1",
                                      "Header-2", "MetaDictionary-1", "é", "É2", "_", "~", "Mobs-1901{10}"};
  const std::vector<std::size_t> counts{1, 2, 3, 4, 7, 8, 15, 16, 100};
  {
    auto w = Writer::create(path, Clsid{}, 3);
    for (const std::size_t count : counts) {
      const EntryId storage = w->add_storage(w->root(), fmt::format("n{}", count), Clsid{});
      for (std::size_t i = 0; i < count; ++i) {
        const std::string name = i < pool.size() ? pool[i] : fmt::format("e{}", i * 37 % 101);
        w->add_storage(storage, name, Clsid{});
      }
    }
    w->close();
  }
  const RawFile raw(path);
  const auto reader = Reader::open(path);
  check_tree(raw, 0);
  for (const std::size_t count : counts) {
    SCOPED_TRACE(count);
    const Entry* storage = reader->child(reader->root().id, fmt::format("n{}", count));
    ASSERT_NE(storage, nullptr);
    const std::vector<std::u16string> names = check_tree(raw, storage->id);
    ASSERT_EQ(names.size(), count);
    const auto upper = [](std::u16string n) {
      for (char16_t& c : n)
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c = static_cast<char16_t>(c - 0x20);
      return n;
    };
    for (std::size_t i = 1; i < names.size(); ++i) {
      const auto& a = names[i - 1];
      const auto& b = names[i];
      EXPECT_TRUE(a.size() < b.size() || (a.size() == b.size() && upper(a) < upper(b))) << i;
    }
    // The reader gives the children in tree order.
    const auto children = reader->children(storage->id);
    ASSERT_EQ(children.size(), count);
    EXPECT_EQ(reader->entry(children.front()).name, count == 1 ? "b" : "A");
  }
}

// Sibling names are unique ignoring case in storages of every size: a few
// children, and more than a few, whose names are remembered another way.
TEST(CfbWriter, RefusesASiblingNameTakenInAnyStorageSize) {
  TempDir dir;
  auto w = Writer::create(dir / "siblings.cfb", Clsid{}, 4);
  for (const std::size_t count : {1u, 15u, 16u, 17u, 40u}) {
    SCOPED_TRACE(count);
    const EntryId storage = w->add_storage(w->root(), fmt::format("s{}", count), Clsid{});
    for (std::size_t i = 0; i < count; ++i) w->add_storage(storage, fmt::format("child{}", i), Clsid{});
    for (const std::size_t taken : {std::size_t{0}, count / 2, count - 1})
      EXPECT_THROW(w->add_storage(storage, fmt::format("CHILD{}", taken), Clsid{}), InvalidRequest) << taken;
    EXPECT_THROW(w->add_stream(storage, "Child0", {}), InvalidRequest);
    // The same names elsewhere, and a new one here, are fine.
    EXPECT_NO_THROW(w->add_storage(w->root(), fmt::format("child{}", count), Clsid{}));
    EXPECT_NO_THROW(w->add_storage(storage, fmt::format("child{}", count), Clsid{}));
    EXPECT_THROW(w->add_storage(storage, fmt::format("Child{}", count), Clsid{}), InvalidRequest);
  }
  w->close();
}

// Large storages filled in turn keep their names apart, also names made
// after the first 65,536 (kept another way again).
TEST(CfbWriter, LargeStoragesFilledInTurnKeepTheirOwnNames) {
  TempDir dir;
  auto w = Writer::create(dir / "turns.cfb", Clsid{}, 4);
  const EntryId a = w->add_storage(w->root(), "a", Clsid{});
  const EntryId b = w->add_storage(w->root(), "b", Clsid{});
  for (int i = 0; i < 40; ++i) {
    w->add_stream(a, fmt::format("n{}", i), {});
    if (i % 2 == 0) w->add_stream(b, fmt::format("n{}", i), {});
  }
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    EXPECT_THROW(w->add_stream(a, fmt::format("N{}", i), {}), InvalidRequest);
    if (i % 2 == 0) {
      EXPECT_THROW(w->add_stream(b, fmt::format("N{}", i), {}), InvalidRequest);
    } else {
      EXPECT_NO_THROW(w->add_stream(b, fmt::format("n{}", i), {}));
    }
  }
  const EntryId many = w->add_storage(w->root(), "many", Clsid{});
  constexpr int kNames = 66000;
  for (int i = 0; i < kNames; ++i) w->add_stream(many, fmt::format("m{}", i), {});
  for (const int taken : {0, 40000, kNames - 1}) {
    SCOPED_TRACE(taken);
    EXPECT_THROW(w->add_stream(many, fmt::format("M{}", taken), {}), InvalidRequest);
    EXPECT_NO_THROW(w->add_stream(a, fmt::format("m{}", taken), {}));
  }
  w->close();
  const auto reader = Reader::open(dir / "turns.cfb");
  EXPECT_EQ(reader->children(a).size(), 43u);
  EXPECT_EQ(reader->children(b).size(), 40u);
  EXPECT_EQ(reader->children(many).size(), std::size_t{kNames});
}

std::vector<char> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Entries named by a Name made once and by their text give the same bytes:
// names differing in case and length, a stream large enough for sectors of
// its own, and more class ids than are found without the map.
TEST(CfbWriter, NamesMadeOnceWriteTheSameFileAsTheirText) {
  TempDir dir;
  const std::vector<std::string> texts{"properties", "Components{0}", "components{1}", "b", "A", "é", "Slots-4403{a}"};
  const auto write = [&](const fs::path& path, bool by_name) {
    auto w = Writer::create(path, kAafClsid, 4);
    std::vector<Writer::Name> names;
    for (const std::string& t : texts) names.push_back(w->name(t));
    for (std::uint8_t s = 0; s < 100; ++s) {
      const std::size_t pick = s % texts.size();
      const std::string storage_name = fmt::format("s{}", s);
      const EntryId storage = w->add_storage(w->root(), storage_name, numbered_clsid(s));
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i == pick) continue;
        const auto bytes = pattern(i == 1 && s % 10 == 0 ? 5000 : 20 + i * s, s);
        if (by_name) {
          if (i % 2) w->add_stream(storage, names[i], bytes);
          else w->add_storage(storage, names[i], numbered_clsid(static_cast<std::uint8_t>(s + i)));
        } else {
          if (i % 2) w->add_stream(storage, texts[i], bytes);
          else w->add_storage(storage, texts[i], numbered_clsid(static_cast<std::uint8_t>(s + i)));
        }
      }
    }
    w->close();
  };
  write(dir / "text.cfb", false);
  write(dir / "names.cfb", true);
  EXPECT_EQ(file_bytes(dir / "names.cfb"), file_bytes(dir / "text.cfb"));
  const auto reader = Reader::open(dir / "names.cfb");
  const Entry* s10 = reader->child(reader->root().id, "s10");
  ASSERT_NE(s10, nullptr);
  EXPECT_EQ(reader->entry(s10->id).clsid, numbered_clsid(10));
  const Entry* big = reader->child(s10->id, "Components{0}");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(reader->read_stream(big->id), pattern(5000, 10));
}

TEST(CfbWriter, NamesMadeOnceAreCheckedAsText) {
  TempDir dir;
  auto w = Writer::create(dir / "names.cfb", Clsid{}, 4);
  EXPECT_THROW(w->name(""), InvalidRequest);
  EXPECT_THROW(w->name("a/b"), InvalidRequest);
  EXPECT_THROW(w->name(std::string(32, 'x')), InvalidRequest);
  const Writer::Name child = w->name("Child");
  const Writer::Name upper = w->name("CHILD");
  // A refused text is refused again; names made after it, hundreds of them,
  // are each one name, found again by their text.
  EXPECT_THROW(w->name("a/b"), InvalidRequest);
  std::vector<std::uint32_t> many;
  for (int i = 0; i < 300; ++i) many.push_back(w->name(fmt::format("n{}", i)).id);
  EXPECT_EQ(std::set<std::uint32_t>(many.begin(), many.end()).size(), many.size());
  for (int i = 0; i < 300; ++i) EXPECT_EQ(w->name(fmt::format("n{}", i)).id, many[static_cast<std::size_t>(i)]);
  EXPECT_EQ(w->name("Child").id, child.id);
  EXPECT_NE(upper.id, child.id);
  const EntryId storage = w->add_storage(w->root(), child, Clsid{});
  w->add_stream(storage, child, std::vector<std::uint8_t>(3, 1));
  try {
    w->add_storage(w->root(), upper, Clsid{});
    ADD_FAILURE() << "a name taken ignoring case was accepted";
  } catch (const InvalidRequest& e) {
    EXPECT_NE(std::string(e.what()).find("\"CHILD\""), std::string::npos) << e.what();
  }
  EXPECT_THROW(w->add_stream(storage, Writer::Name{upper.id + 1000}, {}), InvalidRequest);
  EXPECT_THROW(w->add_stream(storage, Writer::Name{upper.id + 1000}, std::vector<std::uint8_t>(5000)), InvalidRequest);
  w->close();
  const auto reader = Reader::open(dir / "names.cfb");
  EXPECT_EQ(reader->children(reader->root().id).size(), 1u);
}

TEST(CfbWriter, AFileOfTheRootAloneOpens) {
  TempDir dir;
  Writer::create(dir / "empty.cfb", Clsid{}, 4)->close();
  const auto reader = Reader::open(dir / "empty.cfb");
  EXPECT_TRUE(reader->children(reader->root().id).empty());
}

TEST(CfbWriter, RefusesBadNamesAndMisuse) {
  TempDir dir;
  const fs::path path = dir / "misuse.cfb";
  auto w = Writer::create(path, Clsid{}, 4);
  const EntryId storage = w->add_storage(w->root(), "S", Clsid{});
  w->add_storage(storage, std::string(31, 'x'), Clsid{});
  for (const std::string& name : {std::string(32, 'y'), std::string(), std::string("a/b"), std::string("a\\b"),
                                 std::string("a:b"), std::string("a!b"), std::string("bad\xff"), std::string("s")}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(w->add_storage(w->root(), name, Clsid{}), InvalidRequest);
  }
  EXPECT_NO_THROW(w->add_storage(storage, "s", Clsid{}));  // the same name in another storage
  const std::uint8_t byte = 1;
  w->add_stream(storage, "data", std::span(&byte, 1));
  EXPECT_THROW(w->add_storage(99, "x", Clsid{}), InvalidRequest);
  auto open = w->begin_stream(w->root(), "open");
  EXPECT_THROW(w->begin_stream(w->root(), "second"), std::logic_error);
  EXPECT_THROW(w->close(), std::logic_error);
  open->close();
  w->close();
  EXPECT_THROW(w->add_storage(w->root(), "late", Clsid{}), std::logic_error);
  EXPECT_THROW(Writer::create(dir / "v5.cfb", Clsid{}, 5), InvalidRequest);
  EXPECT_THROW(Writer::create(dir / "no such folder" / "x.cfb", Clsid{}), Error);

  const auto reader = Reader::open(path);
  const Entry* s = reader->child(reader->root().id, "S");
  ASSERT_NE(s, nullptr);
  const Entry* data = reader->child(s->id, "data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(reader->read_stream(data->id), std::vector<std::uint8_t>{1});
  EXPECT_THROW(reader->read_stream(s->id), InvalidRequest);
  EXPECT_THROW(reader->entry(9999), std::out_of_range);
  EXPECT_TRUE(reader->children(data->id).empty());
}

#ifndef _WIN32
// Caps the size of files this process may write, as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // fail the write instead of ending the process
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};
#endif

// A write that fails, in a stream or in close(), throws; the writer refuses
// to go on, and the incomplete file does not stay behind.
#ifndef _WIN32
TEST(CfbWriter, FailedWritesThrowAndLeaveNoFile) {
  TempDir dir;
  const fs::path path = dir / "full-disk.cfb";
  struct Case {
    const char* what;
    std::size_t stream_size;
    bool fails_in_stream;
  };
  for (const Case& c : {Case{"while writing a stream", (std::size_t{1} << 20) + 1, true},
                        Case{"while writing the tables", 60 * 1024, false}}) {
    SCOPED_TRACE(c.what);
    {
      FileSizeLimit limit(64 * 1024);
      auto w = Writer::create(path, kAafClsid);
      const std::vector<std::uint8_t> data(c.stream_size, 9);
      if (c.fails_in_stream) {
        EXPECT_THROW(w->add_stream(w->root(), "Data-2702", data), Error);
        EXPECT_THROW(w->add_stream(w->root(), "more", data), Error);
      } else {
        w->add_stream(w->root(), "Data-2702", data);
      }
      try {
        w->close();
        ADD_FAILURE() << "close succeeded";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("full-disk.cfb"), std::string::npos) << e.what();
      }
      EXPECT_THROW(w->close(), Error);
      EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(path));
  }
}
#endif

TEST(CfbWriter, IncompleteFilesAreRemoved) {
  TempDir dir;
  const fs::path path = dir / "incomplete.cfb";
  {  // a stream left open loses its data
    auto w = Writer::create(path, kAafClsid);
    {
      auto out = w->begin_stream(w->root(), "Data-2702");
      out->write(std::vector<std::uint8_t>(5000, 1));
    }
    EXPECT_THROW(w->close(), Error);
  }
  EXPECT_FALSE(fs::exists(path));
  {  // the writer is dropped, as when an exception unwinds past it
    auto w = Writer::create(path, kAafClsid);
    w->add_stream(w->root(), "properties", std::vector<std::uint8_t>(10, 1));
  }
  EXPECT_FALSE(fs::exists(path));
  // A finished file replaces what was at its path.
  write_file(path, std::vector<std::uint8_t>(100000, 0xAB));
  {
    auto w = Writer::create(path, kAafClsid);
    w->close();
  }
  const auto reader = Reader::open(path);
  EXPECT_TRUE(reader->children(reader->root().id).empty());
  EXPECT_EQ(fs::file_size(path), 3u * 4096);  // header, directory, FAT
}

}  // namespace
}  // namespace velmora::cfb
