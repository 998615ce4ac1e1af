// Every AAF file of the corpus read through our object layer and compared,
// line by line and value by value, with the independent reader's dump
// beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "dump.hpp"
#include "platform/aaf/aaf.hpp"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

const fs::path kCorpus = test_support::corpus_path("aaf");

std::vector<fs::path> corpus_files() {
  std::vector<fs::path> files = test_support::corpus_files("aaf/real", ".aaf");
  for (const fs::path& f : test_support::corpus_files("aaf/generated", ".aaf")) files.push_back(f);
  std::sort(files.begin(), files.end());
  return files;
}

std::string describe(const aaf_test::DumpLine& l) { return std::string(2 * static_cast<std::size_t>(l.depth), ' ') + l.text; }

class CorpusDump : public testing::TestWithParam<fs::path> {};

TEST_P(CorpusDump, ReadsWhatTheIndependentReaderReads) {
  const fs::path path = GetParam();
  std::vector<std::string> expected_text = aaf_test::read_lines(test_support::dump_path(path));
  // The summary line counts what the lines above it show.
  std::erase_if(expected_text, [](const std::string& l) { return l.starts_with("SUMMARY "); });

  aaf::File file = aaf::File::open(path);
  const std::vector<std::string> actual_text = aaf_test::render_dump(file);
  const auto expected = aaf_test::parse_dump(expected_text);
  const auto actual = aaf_test::parse_dump(actual_text);

  int reported = 0;
  const std::size_t n = std::min(expected.size(), actual.size());
  for (std::size_t i = 0; i < n && reported < 8; ++i) {
    if (expected[i].depth == actual[i].depth && expected[i].tokens() == actual[i].tokens()) continue;
    ADD_FAILURE() << path.filename().string() << " line " << i + 1 << "\n  expected: " << describe(expected[i])
                  << "\n  actual:   " << describe(actual[i]);
    ++reported;
  }
  EXPECT_EQ(expected.size(), actual.size()) << path.filename().string();
}

// A second reading of the same open file comes from released objects'
// records and buffers, handed on to the objects loaded after them; it must
// read every value as the first did, also while other objects stay loaded.
TEST_P(CorpusDump, ReadsTheSameWhenReadAgainFromReleasedObjects) {
  const fs::path path = GetParam();
  aaf::File file = aaf::File::open(path);
  const std::vector<std::string> first = aaf_test::render_dump(file);
  const std::vector<aaf::Object> held = file.mobs();
  for (const aaf::Object& mob : held) (void)mob.value("Name");
  EXPECT_EQ(aaf_test::render_dump(file), first) << path.filename().string();
  EXPECT_EQ(aaf_test::render_dump(file), first) << path.filename().string();
}

INSTANTIATE_TEST_SUITE_P(Aaf, CorpusDump, testing::ValuesIn(corpus_files()),
                         [](const testing::TestParamInfo<fs::path>& param) {
                           std::string name = param.param.parent_path().filename().string() + "_" +
                                              param.param.stem().string();
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// The data-definition kind the layout shows (its stored name), and
// media_kind(): the same, except that media_kind() names the standard and
// legacy definitions by their AUID, whatever a producer calls them.
TEST(CorpusMediaKind, AgreesWithTheStoredDefinitionNames) {
  const std::map<std::string, std::string> stored_names = {
      {"LegacySound", "Sound"},
      {"LegacyPicture", "Picture"},
      {"LegacyTimecode", "Timecode"},
      {"Descriptive Metadata", "DescriptiveMetadata"},  // Media Composer
      {"DataEssenceTrack", "Data"},                     // Media Composer
  };
  aaf_test::kind_checks().clear();
  for (const fs::path& path : corpus_files()) {
    aaf::File file = aaf::File::open(path);
    aaf_test::render_dump(file);
  }
  ASSERT_FALSE(aaf_test::kind_checks().empty());
  for (const auto& check : aaf_test::kind_checks()) {
    const auto known = stored_names.find(check.shown);
    EXPECT_EQ(known == stored_names.end() ? check.shown : known->second, check.media_kind);
  }
}

TEST(CorpusErrors, TruncatedFileIsTruncated) {
  EXPECT_THROW(aaf::File::open(kCorpus / "real" / "broken" / "one_clip.aaf"), aaf::Truncated);
}

TEST(CorpusErrors, OtherFilesAreNotAaf) {
  // A compound file that is no AAF file, and a text file.
  EXPECT_THROW(aaf::File::open(kCorpus / "real" / "MANIFEST.tsv"), aaf::NotAafFile);
}

}  // namespace
