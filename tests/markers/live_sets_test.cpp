// Locators of real Live Sets, and locators written into sets that are saved,
// loaded again and validated.
#include <gmock/gmock.h>
#include <pugixml.hpp>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/live_set/test_util.hpp"
#include "velmora/live_set/live_set.hpp"
#include "velmora/markers/markers.hpp"
#include "velmora/validate/validate.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// This is the folder of real Live Sets whose files the cases below name.
const fs::path kCorpus = testing::corpus_als_dir();

using testing::TempDir;

std::vector<std::string> names(const std::vector<AlsLocator>& locators) {
  std::vector<std::string> out;
  for (const AlsLocator& l : locators) out.push_back(l.name);
  return out;
}

// Each case is a corpus set and the number of locators it holds. Comparing multisets of (time,
// name) with every Locator under Locators/Locators shows that none is dropped or invented and that
// duplicates are counted.
TEST(CorpusLocators, EveryLocatorOfEverySetReadsInTimeOrder) {
  struct Case {
    const char* file;
    std::size_t count;
  } cases[] = {
      {"L08.1.4_dawtool_live8-patch-markers-noauto.als", 2}, {"L09.7.1_dawtool_live9-patch-markers-noauto.als", 3},
      {"L10.1.3_abletoolz_skeleton.als", 11},                {"L10.1.7_dawtool_automation-intense.als", 9},
      {"L10.1.7_dawtool_example-120.als", 15},               {"L10.1.7_ununu_a.als", 0},
      {"L11.3.21_alex7kom_Project.als", 0},                  {"L12.0b16_dawtool_L12-automation.als", 6},
      {"L12.2_owenbush_Broom_Bap.als", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const pugi::xml_document doc = load_als(kCorpus / c.file);
    const std::vector<AlsLocator> locators = read_als_locators(doc.document_element());
    EXPECT_EQ(locators.size(), c.count);
    EXPECT_TRUE(std::is_sorted(locators.begin(), locators.end(),
                               [](const AlsLocator& a, const AlsLocator& b) { return a.beats < b.beats; }));
    // Each one is a Locator of the file, with its own time and name.
    std::multiset<std::pair<double, std::string>> in_file;
    for (const pugi::xpath_node l : doc.select_nodes("//Locators/Locators/Locator")) {
      in_file.emplace(std::stod(l.node().child("Time").attribute("Value").value()),
                      l.node().child("Name").attribute("Value").value());
    }
    std::multiset<std::pair<double, std::string>> read;
    for (const AlsLocator& l : locators) read.emplace(l.beats, l.name);
    EXPECT_EQ(read, in_file);
  }
  // Repeated names such as "Hook" and "Verse" are kept, each in its time order.
  const pugi::xml_document broom = load_als(kCorpus / "L12.2_owenbush_Broom_Bap.als");
  EXPECT_THAT(names(read_als_locators(broom.document_element())),
              ::testing::ElementsAre("Intro", "Hook", "Verse", "Hook", "Verse", "Hook", "End"));
}

// At 120 BPM a second is two beats: 12 s gives 24, 7/2 gives 7, and 1/3 gives 2/3, written as
// 0.6666666667. Unnamed markers are named by their place after sorting. The 1/3 s marker is
// second, hence "Marker 2". The two 12 s markers keep their input order.
TEST(LocatorFile, WrittenLocatorsReadBackEqualAndPassTheValidator) {
  const TempDir dir;
  const std::vector<TimelineMarker> markers{
      {Rational(12), "Bridge"},   {Rational(0), "Start"}, {Rational::of(1, 3), ""},
      {Rational(12), "Bridge 2"}, {Rational::of(7, 2), "Ünïcödé – 你好"},
  };
  const std::vector<AlsLocator> expected{
      {0.0, "Start", ""},     {0.6666666667, "Marker 2", ""}, {7.0, "Ünïcödé – 你好", ""},
      {24.0, "Bridge", ""},   {24.0, "Bridge 2", ""},
  };
  for (const char* file : {"L12.0b16_dawtool_L12-automation.als", "L11.3.21_alex7kom_Project.als",
                           "L10.1.7_dawtool_example-120.als"}) {
    SCOPED_TRACE(file);
    const fs::path saved = dir.path() / file;
    {
      pugi::xml_document doc = load_als(kCorpus / file);
      // The return value is the number of locators written, one per marker.
      ASSERT_EQ(write_als_locators(doc.document_element(), markers, 120.0), markers.size());
      save_als(doc.document_element(), saved);
    }
    // Live numbers its own locators from 0 and so repeats ids of other
    // pointees; the new ones leave no pointee problem, and add no other.
    const std::vector<std::string> before = validate_als(kCorpus / file);
    for (const std::string& problem : validate_als(saved)) {
      EXPECT_THAT(before, ::testing::Contains(problem));
      EXPECT_THAT(problem, ::testing::Not(::testing::HasSubstr("Pointee")));
    }
    const pugi::xml_document doc = load_als(saved);
    EXPECT_EQ(read_als_locators(doc.document_element()), expected);
    // The counter stands right behind the last id handed out.
    const auto [next, counter] = next_pointee_id(doc.document_element());
    ASSERT_TRUE(counter);
    EXPECT_EQ(std::to_string(next), counter.attribute("Value").value());
  }
}

// With replace false the set keeps its own locators. At 88 BPM, 30 s is 30 × 88 / 60 = 44 beats,
// and "Outro" is read back in its time order among them.
TEST(LocatorFile, AddingWithoutReplaceKeepsTheSetsLocators) {
  const TempDir dir;
  const fs::path original = kCorpus / "L12.2_owenbush_Broom_Bap.als";
  const fs::path saved = dir.path() / "Added.als";
  {
    pugi::xml_document doc = load_als(original);
    ASSERT_EQ(write_als_locators(doc.document_element(), {{Rational(30), "Outro"}}, 88.0, false), 1u);
    save_als(doc.document_element(), saved);
  }
  // The set's own locators keep their repeated ids; the new locator adds no
  // problem of its own.
  EXPECT_EQ(validate_als(saved), validate_als(original));
  const pugi::xml_document doc = load_als(saved);
  EXPECT_THAT(names(read_als_locators(doc.document_element())),
              ::testing::ElementsAre("Intro", "Hook", "Verse", "Outro", "Hook", "Verse", "Hook", "End"));
}

}  // namespace
}  // namespace velmora
