// Reading the compound files written by Media Composer, Pro Tools, Premiere,
// Resolve and pyaaf2, checked against python3-olefile and the pyaaf2 dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "test_util.hpp"
#include "tests/support/dump.hpp"

namespace velmora::cfb {
namespace {

using namespace test;

const fs::path kAafDir = test_support::corpus_path("aaf");
const fs::path kBroken = kAafDir / "real" / "broken" / "one_clip.aaf";

std::vector<fs::path> corpus_files() {
  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(kAafDir))
    if (item.path().extension() == ".aaf" && item.path() != kBroken) files.push_back(item.path());
  std::sort(files.begin(), files.end());
  return files;
}

// A class id from its GUID text form, in stored byte order.
Clsid auid(const std::string& text) {
  std::string hex;
  std::copy_if(text.begin(), text.end(), std::back_inserter(hex), [](char c) { return c != '-'; });
  Clsid c{};
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  std::reverse(c.begin(), c.begin() + 4);
  std::reverse(c.begin() + 4, c.begin() + 6);
  std::reverse(c.begin() + 6, c.begin() + 8);
  return c;
}

TEST(CfbCorpus, EveryFileListsAsOlefileListsIt) {
  if (const auto why = test_support::host_tools_missing()) GTEST_SKIP() << *why;
  const std::vector<fs::path> files = corpus_files();
  ASSERT_EQ(files.size(), 46u);
  const auto expected = list_with_olefile(files);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const auto reader = Reader::open(file);
    const Listing ours = list_with_reader(*reader);
    const Listing& theirs = expected.at(file.string());
    ASSERT_FALSE(theirs.failed) << theirs.failure;
    EXPECT_EQ(ours.root_clsid, theirs.root_clsid);
    EXPECT_EQ(ours.lines, theirs.lines);
    EXPECT_GT(ours.lines.size(), 100u);
  }
}

TEST(CfbCorpus, HeaderAndRootAsObserved) {
  // Producers mark 512-byte and 4096-byte files with different header class
  // ids; the root storage carries the AAF root class. pyaaf2 writes its
  // 512-byte files as version 4.
  const Clsid small = auid("42464141-000d-4d4f-060e-2b34010101ff");
  const Clsid large = auid("0d010201-0200-0000-060e-2b3403020101");
  const Clsid root_class = auid("b3b398a5-1c90-11d4-8053-080036210804");
  for (const fs::path& file : corpus_files()) {
    SCOPED_TRACE(file.string());
    const auto reader = Reader::open(file);
    const bool is_small = reader->sector_size() == 512;
    EXPECT_TRUE(is_small || reader->sector_size() == 4096);
    EXPECT_EQ(reader->major_version(), is_small && file.parent_path().filename() == "real" ? 3 : 4);
    EXPECT_EQ(reader->header_clsid(), is_small ? small : large);
    EXPECT_EQ(reader->root().type, EntryType::root);
    EXPECT_EQ(reader->root().clsid, root_class);
    std::vector<std::string> names;
    for (const EntryId id : reader->children(reader->root().id)) names.push_back(reader->entry(id).name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Header-2", "MetaDictionary-1", "properties", "referenced properties"}));
    const Entry* header = reader->child(reader->root().id, "Header-2");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->type, EntryType::storage);
    EXPECT_EQ(reader->child(reader->root().id, "header-2"), nullptr);  // names match exactly
    EXPECT_EQ(reader->child(header->id, "no such entry"), nullptr);
  }
}

// The pyaaf2 dumps give each embedded essence stream's size and first bytes.
TEST(CfbCorpus, EssenceStreamsMatchTheDumps) {
  int checked = 0;
  for (const fs::path& file : corpus_files()) {
    SCOPED_TRACE(file.string());
    std::multiset<std::pair<std::uint64_t, std::string>> expected, found;
    for (const auto& essence : test_support::dumped_essences(test_support::dump_path(file))) {
      expected.emplace(essence.size, essence.first_hex);
    }
    if (expected.empty()) continue;
    const auto reader = Reader::open(file);
    std::vector<EntryId> pending{reader->root().id};
    while (!pending.empty()) {
      const EntryId id = pending.back();
      pending.pop_back();
      for (const EntryId child : reader->children(id)) {
        const Entry& e = reader->entry(child);
        if (e.type == EntryType::storage) pending.push_back(child);
        if (e.type != EntryType::stream || e.name != "Data-2702") continue;
        auto stream = reader->open_stream(child);
        std::vector<std::uint8_t> first(std::min<std::uint64_t>(12, e.size));
        stream->read(first);
        std::string hex;
        for (const std::uint8_t b : first) hex += fmt::format("{:02x}", b);
        found.emplace(e.size, hex);
      }
    }
    EXPECT_EQ(found, expected);
    checked += static_cast<int>(expected.size());
  }
  EXPECT_EQ(checked, 10);
}

// The file ranges a stream gives for the kernel's copy hold exactly the
// stream's bytes from the current position: every stream in whole sectors of
// every corpus file (editors' files among them keep streams in several runs),
// from its start and from a position inside a sector; mini streams give none.
TEST(CfbCorpus, ExtentsHoldTheStreamsBytes) {
  int runs = 0, checked = 0;
  for (const fs::path& file : corpus_files()) {
    SCOPED_TRACE(file.string());
    const auto reader = Reader::open(file);
    std::ifstream raw(file, std::ios::binary);
    std::vector<EntryId> pending{reader->root().id};
    while (!pending.empty()) {
      const EntryId id = pending.back();
      pending.pop_back();
      for (const EntryId child : reader->children(id)) {
        if (reader->type(child) != EntryType::stream) {
          pending.push_back(child);
          continue;
        }
        const std::vector<std::uint8_t> whole = reader->read_stream(child);
        auto stream = reader->open_stream(child);
        if (whole.size() < 4096) {
          EXPECT_TRUE(stream->extents().empty());
          continue;
        }
        for (const std::uint64_t from : {std::uint64_t{0}, std::uint64_t{reader->sector_size() + 7}}) {
          stream->seek(from);
          std::vector<std::uint8_t> got;
          const std::vector<Extent> extents = stream->extents();
          for (const Extent& e : extents) {
            std::vector<std::uint8_t> piece(e.length);
            raw.seekg(static_cast<std::streamoff>(e.offset));
            raw.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(e.length));
            got.insert(got.end(), piece.begin(), piece.end());
          }
          EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + static_cast<std::ptrdiff_t>(from),
                                 whole.end()) && got.size() == whole.size() - from);
          runs += static_cast<int>(extents.size());
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 20);
  EXPECT_GT(runs, checked);  // some streams lie in more than one run
}

// Seeking and reading in chunks of every size gives the same bytes as reading
// the whole stream, in regular and mini streams of both sector sizes.
TEST(CfbCorpus, SeeksAndChunkedReadsAgreeWithWholeReads) {
  for (const char* name : {"real/PT_PCM_Internal.aaf", "real/PR_AIFF_Internal.aaf", "generated/full_4096.aaf",
                           "real/MC_Fades.aaf"}) {
    SCOPED_TRACE(name);
    const auto reader = Reader::open(kAafDir / name);
    std::vector<EntryId> streams, pending{reader->root().id};
    while (!pending.empty()) {
      const EntryId id = pending.back();
      pending.pop_back();
      for (const EntryId child : reader->children(id))
        (reader->entry(child).type == EntryType::stream ? streams : pending).push_back(child);
    }
    // The largest stream and a small one.
    std::sort(streams.begin(), streams.end(),
              [&](EntryId a, EntryId b) { return reader->entry(a).size > reader->entry(b).size; });
    for (const EntryId id : {streams.front(), streams[streams.size() / 2]}) {
      const std::vector<std::uint8_t> whole = reader->read_stream(id);
      ASSERT_EQ(whole.size(), reader->entry(id).size);
      auto stream = reader->open_stream(id);
      for (const std::uint64_t at : {whole.size() / 3, std::uint64_t{1}, whole.size() - 1, std::min(whole.size() / 2 + 61, whole.size())}) {
        stream->seek(at);
        EXPECT_EQ(stream->tell(), at);
        std::vector<std::uint8_t> got(777);
        const std::size_t n = stream->read(got);
        ASSERT_EQ(n, std::min<std::uint64_t>(777, whole.size() - at));
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), whole.begin() + static_cast<std::ptrdiff_t>(at)));
      }
      stream->seek(whole.size() + 10);
      std::vector<std::uint8_t> none(10);
      EXPECT_EQ(stream->read(none), 0u);
    }
  }
}

TEST(CfbCorpus, TruncatedFileIsRefusedAsTruncated) {
  try {
    Reader::open(kBroken);
    FAIL() << "opened a truncated file";
  } catch (const Truncated& e) {
    EXPECT_NE(std::string(e.what()).find("one_clip.aaf"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace velmora::cfb
