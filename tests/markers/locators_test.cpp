/*
 * These tests drive the locator helpers on small hand-built sets. They cover finding the Locators
 * container, reading and sorting locators, working out the next free pointee id, and writing
 * locators with ids, names and beat times. Written sets are compared as exact raw text or by
 * reading them back. The tests check that a failed write, whether refused with an error or
 * returning 0, leaves the set text as it was.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/live_set/test_util.hpp"
#include "velmora/markers/markers.hpp"

namespace velmora {
namespace {

// Raw output with no indent makes the expected strings byte-exact, and they begin with the XML
// declaration.
std::string text_of(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw);
  return out.str();
}

std::string locator(const std::string& id, const std::string& inside) {
  return "<Locator Id=\"" + id + "\">" + inside + "</Locator>";
}

// A set with the two-level container Live writes.
pugi::xml_document live_set(const std::string& next_pointee_id, const std::string& locators,
                                             const std::string& other = "") {
  // The counter and any other elements come before the container, inside LiveSet.
  return testing::xml("<Ableton><LiveSet>" + next_pointee_id + other + "<Locators><Locators>" + locators +
                   "</Locators></Locators></LiveSet></Ableton>");
}

// An inner Locators element wins over the outer one. With a single level, the outer element is the
// container and its Locator reads with an empty name. A root element named Locators is not
// searched.
TEST(LocatorsContainer, InnerElseOuterElseNone) {
  const auto nested = testing::xml("<Ableton><LiveSet><Locators><Locators Inner=\"1\"/></Locators></LiveSet></Ableton>");
  EXPECT_STREQ(locators_container(nested.document_element()).attribute("Inner").value(), "1");
  const auto single = testing::xml(
      R"(<Ableton><LiveSet><Locators Outer="1"><Locator Id="3"><Time Value="2"/></Locator></Locators></LiveSet></Ableton>)");
  EXPECT_STREQ(locators_container(single.document_element()).attribute("Outer").value(), "1");
  ASSERT_EQ(read_als_locators(single.document_element()).size(), 1u);
  EXPECT_EQ(read_als_locators(single.document_element())[0], (AlsLocator{2.0, "", ""}));
  const auto none = testing::xml("<Locators><LiveSet/></Locators>");  // the root itself does not count
  EXPECT_FALSE(locators_container(none.document_element()));
  EXPECT_TRUE(read_als_locators(none.document_element()).empty());
}

// The sort is stable, so the two 8-beat locators keep their order. Locators with no Time, a word,
// "nan" or a Time without Value are skipped. " 1e0 " with spaces still reads as 1, a Name without
// Value gives "", the Annotation fills the third field, and <Other/> is ignored.
TEST(ReadAlsLocators, SortsStablyAndSkipsUnplaceableLocators) {
  const auto doc = live_set("", locator("1", R"(<Time Value="8"/><Name Value="first eight"/>)") +
                                    locator("2", R"(<Time Value="2"/><Name Value="two"/><Annotation Value="note"/>)") +
                                    locator("3", R"(<Time Value="8"/><Name Value="second eight"/>)") +
                                    locator("4", R"(<Name Value="no time"/>)") +
                                    locator("5", R"(<Time Value="soon"/><Name Value="word"/>)") +
                                    locator("6", R"(<Time Value="nan"/><Name Value="nan"/>)") +
                                    locator("7", R"(<Time/><Name Value="no value"/>)") +
                                    locator("8", R"(<Time Value=" 1e0 "/><Name/>)") + "<Other/>");
  EXPECT_EQ(read_als_locators(doc.document_element()),
            (std::vector<AlsLocator>{{1.0, "", ""}, {2.0, "two", "note"}, {8.0, "first eight", ""},
                                     {8.0, "second eight", ""}}));
}

// The result is the greatest of 1, each Id plus one and the counter's value. For example, counter
// 30 with ids 5, 12 and 40 gives 41, and counter 50 gives 50. Empty or non-numeric counters, " +7
// " aside, ids like "12.5", "x" and "-90" are ignored. The counter element is returned whenever it
// exists, even without a usable Value.
TEST(NextPointeeId, GreatestOfOneEveryIdPlusOneAndTheCounter) {
  struct Case {
    std::string counter;
    std::string ids;
    std::int64_t next;
  } cases[] = {
      {"", "", 1},
      {R"(<NextPointeeId Value="30"/>)", R"(<A Id="5"/><B Id="12"><C Id="40"/></B>)", 41},
      {R"(<NextPointeeId Value="50"/>)", R"(<A Id="5"/><B Id="12"><C Id="40"/></B>)", 50},
      {R"(<NextPointeeId Value=""/>)", R"(<A Id="5"/><B Id="12"><C Id="40"/></B>)", 41},
      {R"(<NextPointeeId Value="abc"/>)", R"(<A Id="5"/><B Id="12"><C Id="40"/></B>)", 41},
      {R"(<NextPointeeId/>)", R"(<A Id=" +7 "/><B Id="12.5"/><C Id="x"/><D Id="-90"/>)", 8},
      // Ids that do not fit 64 bits (or whose successor does not) are ignored, never wrapped.
      {R"(<NextPointeeId Value="99999999999999999999"/>)",
       R"(<A Id="18446744073709551621"/><B Id="9223372036854775807"/><C Id="6"/>)", 7},
      {"", R"(<A Id="9223372036854775806"/>)", std::numeric_limits<std::int64_t>::max()},
  };
  for (const Case& c : cases) {
    const auto doc = testing::xml("<Ableton><LiveSet>" + c.counter + c.ids + "</LiveSet></Ableton>");
    const auto [next, counter] = next_pointee_id(doc.document_element());
    EXPECT_EQ(next, c.next) << c.counter << c.ids;
    EXPECT_EQ(bool(counter), !c.counter.empty());
  }
  // The root's own Id counts.
  EXPECT_EQ(next_pointee_id(testing::xml(R"(<Ableton Id="9"/>)").document_element()).first, 10);
}

// Ids 5 and 12 and the counter give max(30, 13) = 30, so the locators, in time order, get 30 and
// 31 and the counter becomes 32. At 120 BPM, 2 s and 10 s are 4 and 20 beats. The unnamed locator
// sorts second, hence "Marker 2". Each new Locator carries LomId 0, an empty Annotation and
// IsSongStart false.
TEST(WriteAlsLocators, NumbersAndNamesNewLocatorsInTimeOrder) {
  const auto doc = live_set(R"(<NextPointeeId Value="30"/>)",
                            locator("40", R"(<Time Value="1"/><Name Value="old"/>)"), R"(<A Id="5"/><B Id="12"/>)");
  const pugi::xml_node root = doc.document_element();
  const std::vector<TimelineMarker> markers{{Rational(10), ""}, {Rational(2), "Intro"}};
  EXPECT_EQ(write_als_locators(root, markers, 120.0), 2u);
  // The replaced locator's id 40 no longer counts; the counter (30) does.
  EXPECT_EQ(text_of(doc),
            "<?xml version=\"1.0\"?><Ableton><LiveSet><NextPointeeId Value=\"32\"/><A Id=\"5\"/><B Id=\"12\"/>"
            "<Locators><Locators>"
            "<Locator Id=\"30\"><LomId Value=\"0\"/><Time Value=\"4\"/><Name Value=\"Intro\"/>"
            "<Annotation Value=\"\"/><IsSongStart Value=\"false\"/></Locator>"
            "<Locator Id=\"31\"><LomId Value=\"0\"/><Time Value=\"20\"/><Name Value=\"Marker 2\"/>"
            "<Annotation Value=\"\"/><IsSongStart Value=\"false\"/></Locator>"
            "</Locators></Locators></LiveSet></Ableton>");
}

// Here nested id 40 beats the counter 30, so ids 41 and 42 are used and the counter becomes 43.
TEST(WriteAlsLocators, IdsFollowEveryIdInTheSet) {
  const auto doc = live_set(R"(<NextPointeeId Value="30"/>)", "", R"(<A Id="5"/><B Id="12"><C Id="40"/></B>)");
  const pugi::xml_node root = doc.document_element();
  EXPECT_EQ(write_als_locators(root, {{Rational(10), ""}, {Rational(2), "Intro"}}, 120), 2u);
  EXPECT_EQ(read_als_locators(root), (std::vector<AlsLocator>{{4.0, "Intro", ""}, {20.0, "Marker 2", ""}}));
  EXPECT_STREQ(root.first_element_by_path("LiveSet/Locators/Locators/Locator").attribute("Id").value(), "41");
  EXPECT_STREQ(root.first_element_by_path("LiveSet/NextPointeeId").attribute("Value").value(), "43");
}

TEST(WriteAlsLocators, ExactTimesAndTheLimitedTempo) {
  struct Case {
    Rational sec;
    double bpm;
    const char* time;
  } cases[] = {
      {Rational::of(1, 3), 120.0, "0.6666666667"},
      {Rational(1), 100.0, "1.666666667"},
      {Rational(0), 120.0, "0"},
      {Rational::of(-1, 2), 120.0, "-1"},
      // A tempo that a double cannot hold exactly.
      {Rational(600000000), 90.1, "901000000"},
  };
  for (const Case& c : cases) {
    const auto doc = live_set("", "");
    ASSERT_EQ(write_als_locators(doc.document_element(), {{c.sec, "m"}}, c.bpm), 1u);
    EXPECT_STREQ(doc.document_element().first_element_by_path("LiveSet/Locators/Locators/Locator/Time")
                     .attribute("Value").value(),
                 c.time) << c.sec.str();
  }
}

// At 60 BPM seconds equal beats. The stable sort gives {1 ""}, {1 "a"}, {3 "c"}, {3 ""}, so the
// unnamed ones are the first and fourth.
TEST(WriteAlsLocators, SameTimeMarkersKeepTheirOrderAndUnnamedOnesTheirPlace) {
  const auto doc = live_set("", "");
  const pugi::xml_node root = doc.document_element();
  const std::vector<TimelineMarker> markers{
      {Rational(3), "c"}, {Rational(1), ""}, {Rational(3), ""}, {Rational(1), "a"}};
  EXPECT_EQ(write_als_locators(root, markers, 60.0), 4u);
  EXPECT_EQ(read_als_locators(root), (std::vector<AlsLocator>{
                                         {1.0, "Marker 1", ""}, {1.0, "a", ""}, {3.0, "c", ""}, {3.0, "Marker 4", ""}}));
}

// Without replace, id 7 still counts, so max(3, 8) = 8 goes to the new locator, which is appended
// after the old one. The counter becomes 9.
TEST(WriteAlsLocators, KeepsOldLocatorsWithoutReplace) {
  const auto doc = live_set(R"(<NextPointeeId Value="3"/>)", locator("7", R"(<Time Value="9"/><Name Value="old"/>)"));
  const pugi::xml_node root = doc.document_element();
  EXPECT_EQ(write_als_locators(root, {{Rational(1), "new"}}, 60.0, false), 1u);
  const pugi::xml_node container = locators_container(root);
  EXPECT_STREQ(container.first_child().attribute("Id").value(), "7");
  EXPECT_STREQ(container.last_child().attribute("Id").value(), "8");
  EXPECT_STREQ(root.first_element_by_path("LiveSet/NextPointeeId").attribute("Value").value(), "9");
  EXPECT_EQ(read_als_locators(root), (std::vector<AlsLocator>{{1.0, "new", ""}, {9.0, "old", ""}}));
}

// The removed ids 7 and 8 no longer count, so the AudioTrack id 5 sets the counter to max(3, 6) =
// 6.
TEST(WriteAlsLocators, EmptyListWithReplaceClearsAndStillWritesTheCounter) {
  const auto doc = live_set(R"(<NextPointeeId Value="3"/>)",
                            locator("7", R"(<Time Value="9"/>)") + locator("8", R"(<Time Value="10"/>)"),
                            R"(<AudioTrack Id="5"/>)");
  const pugi::xml_node root = doc.document_element();
  EXPECT_EQ(write_als_locators(root, {}, 120.0), 0u);
  EXPECT_TRUE(read_als_locators(root).empty());
  EXPECT_STREQ(root.first_element_by_path("LiveSet/NextPointeeId").attribute("Value").value(), "6");
}

// A set without a Locators container writes nothing and returns 0. A NaN or infinite tempo raises
// Error.
TEST(WriteAlsLocators, LeavesTheSetUnchangedWhenItCannotWrite) {
  const std::vector<TimelineMarker> markers{{Rational(1), "m"}};
  {
    const auto doc = testing::xml(R"(<Ableton><LiveSet><NextPointeeId Value="3"/></LiveSet></Ableton>)");
    const std::string before = text_of(doc);
    EXPECT_EQ(write_als_locators(doc.document_element(), markers, 120.0), 0u);
    EXPECT_EQ(text_of(doc), before);
  }
  {
    const auto doc = live_set(R"(<NextPointeeId Value="3"/>)", locator("7", R"(<Time Value="9"/>)"));
    const std::string before = text_of(doc);
    EXPECT_THROW(write_als_locators(doc.document_element(), markers, std::numeric_limits<double>::quiet_NaN()),
                 Error);
    EXPECT_THROW(write_als_locators(doc.document_element(), markers, std::numeric_limits<double>::infinity()),
                 Error);
    EXPECT_EQ(text_of(doc), before);
  }
  {
    // The counter already stands at the last 64-bit id: no room for two more.
    const auto doc = live_set(R"(<NextPointeeId Value="9223372036854775806"/>)", locator("7", R"(<Time Value="9"/>)"));
    const std::string before = text_of(doc);
    EXPECT_THROW(write_als_locators(doc.document_element(), {{Rational(1), "a"}, {Rational(2), "b"}}, 120.0), Error);
    EXPECT_EQ(text_of(doc), before);
    // A single locator takes id 9223372036854775806, and the counter moves to the int64 maximum
    // without wrapping.
    EXPECT_EQ(write_als_locators(doc.document_element(), {{Rational(1), "a"}}, 120.0), 1u);
    EXPECT_STREQ(doc.document_element().first_element_by_path("LiveSet/NextPointeeId").attribute("Value").value(),
                 "9223372036854775807");
  }
}

}  // namespace
}  // namespace velmora
