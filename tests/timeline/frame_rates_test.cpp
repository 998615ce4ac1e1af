#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "velmora/timeline/timeline.hpp"

namespace velmora {
namespace {

// Each key of the one frame-rate table names its own rate by the general
// key rule ("23.976" is 24 NTSC, "29.97df" 30 NTSC drop-frame): a row whose
// key and rate disagree would give one export another rate than it names.
TEST(FrameRates, EachKeyNamesItsOwnRate) {
  for (const FrameRate& row : FRAME_RATES) {
    SCOPED_TRACE(std::string(row.key));
    EXPECT_EQ(rate_of_key(row.key), row.rate);
  }
}

// Every text the user may type, read as the rate it names, written down
// from what editors call these rates: timebase, NTSC, drop-frame counting,
// and whether the AAF export offers it.
TEST(FrameRateChoice, EveryRowOfTheTable) {
  struct Case {
    std::string key;
    TimecodeRate rate;
    Rational fps;
    bool aaf;
  };
  const std::vector<Case> cases = {
      {"23.976", {24, true, false}, Rational::of(24000, 1001), true},
      {"24", {24, false, false}, Rational(24), true},
      {"25", {25, false, false}, Rational(25), true},
      {"29.97df", {30, true, true}, Rational::of(30000, 1001), true},
      {"30", {30, false, false}, Rational(30), true},
      {"50", {50, false, false}, Rational(50), false},
      {"59.94", {60, true, false}, Rational::of(60000, 1001), false},
      {"60", {60, false, false}, Rational(60), true},
      {"120", {120, false, false}, Rational(120), true},
  };
  ASSERT_EQ(cases.size(), FRAME_RATES.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::optional<FrameRateChoice> choice = frame_rate_choice(c.key);
    ASSERT_TRUE(choice);
    ASSERT_NE(choice->chosen_row(), nullptr);
    EXPECT_EQ(choice->kind, FrameRateChoice::Kind::row);
    EXPECT_EQ(choice->row.rate, c.rate);
    EXPECT_EQ(choice->row.rate.fps(), c.fps);
    EXPECT_EQ(choice->row.aaf, c.aaf);
    EXPECT_EQ(choice->key(), c.key);
    EXPECT_FALSE(choice->as_imported());
    EXPECT_FALSE(choice->is_none());
  }
}

TEST(FrameRateChoice, NoneAndAsImported) {
  const std::optional<FrameRateChoice> none = frame_rate_choice("none");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, FrameRateChoice::none());
  EXPECT_TRUE(none->is_none());
  EXPECT_EQ(none->chosen_row(), nullptr);
  EXPECT_EQ(none->key(), "none");

  const std::optional<FrameRateChoice> as_imported = frame_rate_choice("");
  ASSERT_TRUE(as_imported);
  EXPECT_EQ(*as_imported, FrameRateChoice{});
  EXPECT_TRUE(as_imported->as_imported());
  EXPECT_EQ(as_imported->chosen_row(), nullptr);
  EXPECT_EQ(as_imported->key(), "");
}

// Text that names no choice, however near a key it comes: other spellings,
// blanks, letter case, a drop-frame suffix on a rate that does not count so.
TEST(FrameRateChoice, OtherTextNamesNone) {
  for (const char* text : {"29.97", "24.0", "23.98", "59.94df", "30df", "25 ", " 25", "None", "NONE", "df", "fps",
                           "48", "0", "-24", "24fps"}) {
    EXPECT_EQ(frame_rate_choice(text), std::nullopt) << "'" << text << "'";
  }
}

// The list the command line offers is exactly what the choice reads.
TEST(FrameRateChoice, TheKeysAreTheTableThenNone) {
  const std::vector<std::string> keys = frame_rate_keys();
  EXPECT_EQ(keys, (std::vector<std::string>{"23.976", "24", "25", "29.97df", "30", "50", "59.94", "60", "120", "none"}));
  for (const std::string& key : keys) EXPECT_TRUE(frame_rate_choice(key)) << key;
}

}  // namespace
}  // namespace velmora
